#include "ServiceApi.h"

#include "LogTimestamp.h"
#include "MetricsText.h"
#include "RequestValues.h"
#include "SelfUsage.h"
#include "SettingsMembers.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace
{

using Reply = CenterRoutes::Reply;
using ordered_json = nlohmann::ordered_json;

constexpr char kServicesPath[] = "/api/v1/services";

Reply json(int status, const ordered_json& body)
{
    return { status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

Reply error(int status, const char* desc)
{
    return json(status, ordered_json { { "code", 1 }, { "desc", desc } });
}

Reply notAllowed(const char* allowed)
{
    Reply reply = error(405, "method not allowed");
    reply.headers = std::string("Allow: ") + allowed + "\r\n";
    return reply;
}

bool isGet(std::string_view method)
{
    return method == "GET" || method == "HEAD";
}

// Appends the UTF-8 of a UTF-16 text, escaped as nlohmann::json writes a string; a lone surrogate becomes U+FFFD.
// Written through a pointer into room made first: a stream formats a million lines a second with it.
void appendJsonText(std::string& out, const char16_t* text, std::size_t length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    // The most a unit takes: six bytes for an escaped control character.
    out.resize(start + length * 6);
    char* to = &out[start];
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *to++ = char(c);
            continue;
        }
        if (c >= 0xd800 && c <= 0xdfff) {
            if (c <= 0xdbff && i + 1 < length && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
                ++i;
            } else {
                c = 0xfffd;
            }
        }
        if (c < 0x80) {
            *to++ = '\\';
            switch (c) {
            case '"':
            case '\\':
                *to++ = char(c);
                break;
            case '\b':
                *to++ = 'b';
                break;
            case '\f':
                *to++ = 'f';
                break;
            case '\n':
                *to++ = 'n';
                break;
            case '\r':
                *to++ = 'r';
                break;
            case '\t':
                *to++ = 't';
                break;
            default:
                *to++ = 'u';
                *to++ = '0';
                *to++ = '0';
                *to++ = kHex[c >> 4];
                *to++ = kHex[c & 0xf];
            }
        } else if (c < 0x800) {
            *to++ = char(0xc0 | (c >> 6));
            *to++ = char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            *to++ = char(0xe0 | (c >> 12));
            *to++ = char(0x80 | ((c >> 6) & 0x3f));
            *to++ = char(0x80 | (c & 0x3f));
        } else {
            *to++ = char(0xf0 | (c >> 18));
            *to++ = char(0x80 | ((c >> 12) & 0x3f));
            *to++ = char(0x80 | ((c >> 6) & 0x3f));
            *to++ = char(0x80 | (c & 0x3f));
        }
    }
    out.resize(std::size_t(to - out.data()));
}

const char16_t* units(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

void appendText(std::string& out, const QString& text)
{
    out += '"';
    appendJsonText(out, units(text), std::size_t(text.size()));
    out += '"';
}

void appendMember(std::string& out, const char* name)
{
    out += ",\"";
    out += name;
    out += "\":";
}

void appendNumber(std::string& out, bool known, qint64 value)
{
    out += known ? std::to_string(value) : std::string("null");
}

// Written directly rather than built as a JSON value first: a thousand services are answered within milliseconds.
void appendService(std::string& out, const ServiceInfo& info, const ServiceStatus& status,
                   const ServiceControl::Usage& usage)
{
    out += "{\"id\":";
    appendText(out, info.id);
    appendMember(out, "name");
    appendText(out, info.name);
    appendMember(out, "bin");
    appendText(out, info.bin);
    appendMember(out, "args");
    appendText(out, info.args);
    appendMember(out, "encode");
    appendText(out, info.encode);
    appendMember(out, "autostart");
    out += info.autostart ? "true" : "false";
    appendMember(out, "autorestart");
    out += info.autorestart ? "true" : "false";
    // The members the file would hold, named and written as there; the environment's values never leave.
    nlohmann::json members = nlohmann::json::object();
    SettingsMembers::write(members, info.settings);
    members.erase("env");
    for (const auto& [name, value] : members.items()) {
        appendMember(out, name.c_str());
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    appendMember(out, "state");
    appendText(out, ServiceStatus::stateName(status.state));
    if (status.state == ServiceStatus::State::Blocked) {
        appendMember(out, "waitingFor");
        appendText(out, status.waitingFor);
    }
    appendMember(out, "pid");
    appendNumber(out, status.pid > 0, status.pid);
    appendMember(out, "uptimeMs");
    appendNumber(out, true, status.uptimeMs);
    appendMember(out, "restarts");
    appendNumber(out, true, status.restarts);
    appendMember(out, "lastExitCode");
    appendNumber(out, status.hasExited, status.lastExitCode);
    appendMember(out, "cpuPercent");
    out += usage.cpuPercent ? nlohmann::json(*usage.cpuPercent).dump() : std::string("null");
    appendMember(out, "residentBytes");
    appendNumber(out, usage.residentBytes.has_value(), usage.residentBytes.value_or(0));
    appendMember(out, "envNames");
    out += '[';
    for (auto it = info.settings.env.cbegin(); it != info.settings.env.cend(); ++it) {
        if (it != info.settings.env.cbegin())
            out += ',';
        appendText(out, it.key());
    }
    out += "]}";
}

// "/api/v1/services/<id>/<rest>": the id as given (braces and all) and what follows it.
bool splitServicePath(const std::string& path, std::string* id, std::string* rest)
{
    const std::string prefix = std::string(kServicesPath) + '/';
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos)
        return false;
    *id = path.substr(prefix.size(), slash - prefix.size());
    *rest = path.substr(slash + 1);
    return !id->empty();
}

// Absent: the default; a number of lines above the most is the most.
bool lineCount(const RequestValues& values, int* count)
{
    const std::string text = values.value("lines");
    if (text.empty()) {
        *count = ServiceApi::kDefaultLogLines;
        return true;
    }
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *count = std::min(std::stoi(text), ServiceApi::kMaxLogLines);
    return true;
}

// Absent: every line; else a line number, as an event's id gives it.
bool afterLine(const RequestValues& values, qint64* after)
{
    const std::string text = values.value("after");
    if (text.empty())
        return true;
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *after = std::stoll(text);
    return true;
}

} // namespace

ServiceApi::ServiceApi(ServiceControl* control)
    : m_control(control)
{
}

bool ServiceApi::isApiPath(const std::string& path)
{
    return path == "/metrics" || path == "/api" || path.compare(0, 5, "/api/") == 0;
}

ServiceApi::Request ServiceApi::handle(std::string_view method, const RequestValues& values) const
{
    Request request;
    const std::string& path = values.path();
    if (!m_control) {
        request.reply = error(503, "no supervisor");
        return request;
    }
    if (path == "/metrics" || path == kServicesPath) {
        if (!isGet(method))
            request.reply = notAllowed("GET, HEAD");
        else
            request.reply = path == kServicesPath ? services() : metrics();
        return request;
    }
    std::string given;
    std::string rest;
    if (!splitServicePath(path, &given, &rest)
        || !(rest == "start" || rest == "stop" || rest == "restart" || rest == "log" || rest == "log/stream")) {
        request.reply = error(404, "not found");
        return request;
    }
    const bool acts = rest == "start" || rest == "stop" || rest == "restart";
    if (acts != (method == "POST")) {
        request.reply = notAllowed(acts ? "POST" : "GET, HEAD");
        return request;
    }
    request.id = m_control->findId(QString::fromStdString(given));
    if (request.id.isEmpty()) {
        request.reply = actionReply(false);
        return request;
    }
    if (acts) {
        request.kind = Request::Act;
        request.action = rest == "start" ? ServiceControl::Action::Start
            : rest == "stop"             ? ServiceControl::Action::Stop
                                         : ServiceControl::Action::Restart;
    } else if (rest == "log/stream" && !afterLine(values, &request.after)) {
        request.reply = error(400, "after must be a line number");
    } else if (rest == "log/stream" && method == "GET") {
        request.kind = Request::Follow;
    } else if (rest == "log/stream") {
        request.reply = { 200, "text/event-stream", std::string() };
    } else if (lineCount(values, &request.lines)) {
        request.kind = Request::Log;
    } else {
        request.reply = error(400, "lines must be a number from 0 to 10000");
    }
    return request;
}

Reply ServiceApi::tooManyFollowers()
{
    return error(503, "too many streams");
}

Reply ServiceApi::unauthorized()
{
    Reply reply = error(401, "unauthorized");
    reply.headers = "WWW-Authenticate: Bearer\r\n";
    return reply;
}

Reply ServiceApi::actionReply(bool found)
{
    if (!found)
        return error(404, "no such service");
    return json(200, ordered_json { { "code", 0 }, { "desc", "ok" } });
}

std::string ServiceApi::eventStreamHead()
{
    // Delimited by the end of the connection, which either side may close at any time.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
           "X-Accel-Buffering: no\r\n\r\n";
}

void ServiceApi::appendLine(std::string& out, const char* time, std::size_t timeLength, const char16_t* text,
                            std::size_t length)
{
    out += "{\"time\":\"";
    out.append(time, timeLength);
    out += "\",\"text\":\"";
    appendJsonText(out, text, length);
    out += "\"}";
}

void ServiceApi::appendEvent(std::string& out, LogTimestamp& timestamp, qint64 msecsSinceEpoch, qint64 number,
                             const char16_t* text, std::size_t length)
{
    char time[LogTimestamp::kLength];
    timestamp.write(time, msecsSinceEpoch);
    if (number > 0) {
        out += "id: ";
        out += std::to_string(number);
        out += '\n';
    }
    out += "data: ";
    // The stamp's own trailing blank is the file's separator, not part of the time.
    appendLine(out, time, LogTimestamp::kLength - 1, text, length);
    out += "\n\n";
}

Reply ServiceApi::services() const
{
    const ServiceControl::Snapshot snapshot = m_control->snapshot();
    std::string body = "{\"services\":[";
    body.reserve(std::size_t(snapshot.order.size()) * 512);
    bool first = true;
    for (const QString& id : snapshot.order) {
        const auto info = snapshot.services.constFind(id);
        if (info == snapshot.services.constEnd())
            continue;
        if (!first)
            body += ',';
        first = false;
        appendService(body, *info, snapshot.statuses.value(id), snapshot.usage.value(id));
    }
    body += "]}";
    return { 200, "application/json", std::move(body) };
}

std::string ServiceApi::logHead(bool chunked, bool close)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (close)
        head += "Connection: close\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Content-Type: application/json\r\n";
    if (!close)
        head += "Keep-Alive: timeout=5\r\n";
    return head + "\r\n";
}

Reply ServiceApi::metrics() const
{
    const ServiceControl::Snapshot snapshot = m_control->snapshot();
    struct Row {
        MetricsText::Labels labels;
        ServiceStatus status;
        ServiceControl::Usage usage;
    };
    std::vector<Row> rows;
    for (const QString& id : snapshot.order) {
        const auto info = snapshot.services.constFind(id);
        if (info == snapshot.services.constEnd())
            continue;
        rows.push_back({ { { "id", id.toStdString() }, { "name", info->name.toStdString() } },
                         snapshot.statuses.value(id),
                         snapshot.usage.value(id) });
    }
    MetricsText text;
    const auto each = [&](const char* name, const char* type, const char* help, const auto& value) {
        text.family(name, type, help);
        for (const Row& row : rows)
            value(name, row);
    };
    each("tendwell_service_up", "gauge", "1 while the service's program runs (also while it is being stopped), else 0.",
         [&](const char* name, const Row& row) {
             const bool up = row.status.isUp();
             text.sample(name, row.labels, static_cast<long long>(up ? 1 : 0));
         });
    each("tendwell_service_ready", "gauge",
         "1 while the service's program runs and is ready (with a ready probe: once it has succeeded), else 0.",
         [&](const char* name, const Row& row) {
             const bool ready = row.status.state == ServiceStatus::State::Running;
             text.sample(name, row.labels, static_cast<long long>(ready ? 1 : 0));
         });
    each("tendwell_service_restarts_total", "counter", "Launches since the service was switched on, less the first.",
         [&](const char* name, const Row& row) {
             text.sample(name, row.labels, static_cast<long long>(row.status.restarts));
         });
    each("tendwell_service_cpu_seconds_total", "counter",
         "Processor time of the service's process tree, where it is measured.", [&](const char* name, const Row& row) {
             if (row.usage.cpuSeconds)
                 text.sample(name, row.labels, *row.usage.cpuSeconds);
         });
    each("tendwell_service_resident_bytes", "gauge",
         "Resident memory of the service's process tree, where it is measured.", [&](const char* name, const Row& row) {
             if (row.usage.residentBytes)
                 text.sample(name, row.labels, static_cast<long long>(*row.usage.residentBytes));
         });
    each("tendwell_service_output_lines_total", "counter", "Output lines read from the service since Tendwell started.",
         [&](const char* name, const Row& row) {
             text.sample(name, row.labels, static_cast<long long>(row.status.outputLines));
         });
    each("tendwell_service_last_exit_code", "gauge", "Exit code of the service's last run, once it has ended.",
         [&](const char* name, const Row& row) {
             if (row.status.hasExited)
                 text.sample(name, row.labels, static_cast<long long>(row.status.lastExitCode));
         });
    const SelfUsage self = SelfUsage::now();
    text.family("tendwell_process_resident_bytes", "gauge", "Resident memory of Tendwell itself.");
    if (self.residentBytes >= 0)
        text.sample("tendwell_process_resident_bytes", {}, static_cast<long long>(self.residentBytes));
    text.family("tendwell_process_threads", "gauge", "Threads of Tendwell itself.");
    if (self.threads >= 0)
        text.sample("tendwell_process_threads", {}, static_cast<long long>(self.threads));
    return { 200, "text/plain; version=0.0.4; charset=utf-8", text.text() };
}

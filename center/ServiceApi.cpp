/*
 * Answers the HTTP requests for services and metrics. handle looks at path and method and either
 * fills in a finished reply or sets a kind, such as Edit, Act or Log, with the data needed to
 * carry it out; it changes no service itself. The replies to such work come from editReply,
 * actionReply and reloadReply, and the pieces of log output from logHead, appendLine and
 * appendEvent. Full records are checked by parseService, and mergeService sends a patched record
 * through the same checks. services and metrics each work from a single snapshot.
 */
#include "ServiceApi.h"

#include "LogTimestamp.h"
#include "MetricsText.h"
#include "RequestValues.h"
#include "SelfUsage.h"
#include "SettingsMembers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace
{

using Reply = CenterRoutes::Reply;
using ordered_json = nlohmann::ordered_json;

constexpr char kServicesPath[] = "/api/v1/services";
constexpr char kReloadPath[] = "/api/v1/reload";

// The replace handler puts U+FFFD where a text is not valid UTF-8; the default handler would throw
// instead. The -1 keeps the JSON on one line.
Reply json(int status, const ordered_json& body)
{
    return { status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

// The code 1 in the body marks a failure beside the HTTP status; the replies to actions, edits and
// reloads carry 0 on success.
Reply error(int status, const char* desc)
{
    return json(status, ordered_json { { "code", 1 }, { "desc", desc } });
}

Reply notAllowed(const char* allowed)
{
    Reply reply = error(405, "method not allowed");
    // The headers are raw text, so each line has to bring its own line end.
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
    // The text is added after what out already holds. A surrogate pair takes four bytes for its
    // two units, well within the room made for them.
    const std::size_t start = out.size();
    // The most a unit takes: six bytes for an escaped control character.
    out.resize(start + length * 6);
    // The pointer stays valid because out is not resized again before the final cut.
    char* to = &out[start];
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        // Plain ASCII takes this short way; what needs an escape or more than one byte goes on
        // below.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *to++ = char(c);
            continue;
        }
        if (c >= 0xd800 && c <= 0xdfff) {
            if (c <= 0xdbff && i + 1 < length && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
                // U+1F600 comes as d83d de00: 0x3d shifted by ten is 0xf400, and adding 0x200 and
                // 0x10000 gives 0x1f600. The extra step of i passes the second half.
                c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
                ++i;
            } else {
                c = 0xfffd;
            }
        }
        // Only quotes, backslashes and control characters get here, as other ASCII has been
        // written above.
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
    // Cuts off the room that was not used.
    out.resize(std::size_t(to - out.data()));
}

// Gives a view into the QString's own buffer, so the text must outlive the pointer and stay
// unchanged meanwhile.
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

// Writes its comma first, so the object must already hold a member. The name is not escaped and
// must not need it.
void appendMember(std::string& out, const char* name)
{
    out += ",\"";
    out += name;
    out += "\":";
}

// Unknown becomes null, which a reader can tell from a real 0.
void appendNumber(std::string& out, bool known, qint64 value)
{
    out += known ? std::to_string(value) : std::string("null");
}

// Beside the check as the file holds it: the last probe of the current run (null before the first), the failures in
// a row and whether that made the run unhealthy.
void addHealthCourse(nlohmann::json& health, const ServiceStatus& status)
{
    // A check held as anything but an object has no place for these members and is left as it is.
    if (!health.is_object())
        return;
    nlohmann::json last;
    if (status.healthCheckedAt.isValid())
        last = { { "at", status.healthCheckedAt.toUTC().toString(Qt::ISODateWithMs).toStdString() },
                 { "ok", status.healthOk },
                 { "text", status.healthText.toStdString() } };
    // These three names are also listed in kHealthLiveMembers, which parseService takes out again;
    // a new one has to be added in both places.
    health["last"] = last;
    health["failuresInRow"] = status.healthFailuresInRow;
    health["unhealthy"] = status.unhealthy;
}

// Written directly rather than built as a JSON value first: a thousand services are answered within milliseconds.
void appendService(std::string& out, const ServiceInfo& info, const ServiceStatus& status,
                   const ServiceControl::Usage& usage)
{
    // The id is written by hand because it comes first; each later member goes through
    // appendMember with its leading comma.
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
    for (auto& [name, value] : members.items()) {
        appendMember(out, name.c_str());
        // The health member is extended in this local copy just before it is written, so the
        // settings themselves do not change.
        if (name == "health")
            addHealthCourse(value, status);
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    appendMember(out, "state");
    appendText(out, ServiceStatus::stateName(status.state));
    appendMember(out, "isReady");
    out += status.state == ServiceStatus::State::Running ? "true" : "false";
    // Why it failed, while it is "failed": until the next attempt.
    appendMember(out, "reason");
    // A service waiting for its next try counts as failed here too, so its reason stays visible in
    // between.
    const bool failed = status.state == ServiceStatus::State::Failed || status.state == ServiceStatus::State::Retrying;
    const QString reason = failed ? ServiceStatus::failureName(status.launchFailure) : QString();
    if (reason.isEmpty())
        out += "null";
    else
        appendText(out, reason);
    // The member waitingFor exists only in this state; in the others it is absent, not null.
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
    // An exit code of 0 is a real result, so null is needed to say that no run has ended yet.
    appendNumber(out, status.hasExited, status.lastExitCode);
    appendMember(out, "cpuPercent");
    out += usage.cpuPercent ? nlohmann::json(*usage.cpuPercent).dump() : std::string("null");
    appendMember(out, "cpuSeconds");
    out += usage.cpuSeconds ? nlohmann::json(*usage.cpuSeconds).dump() : std::string("null");
    appendMember(out, "residentBytes");
    appendNumber(out, usage.residentBytes.has_value(), usage.residentBytes.value_or(0));
    appendMember(out, "envNames");
    out += '[';
    // Lists the keys alone, as the environment was erased from the members above.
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
    // The first slash after the prefix ends the id, so "/api/v1/services/{a}/log/stream" gives
    // "{a}" and "log/stream".
    const std::size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos)
        return false;
    *id = path.substr(prefix.size(), slash - prefix.size());
    *rest = path.substr(slash + 1);
    // The two outputs are set before this test, so they mean something only when the result is
    // true.
    return !id->empty();
}

// "/api/v1/services/{id}" with nothing after the id.
bool isServicePath(const std::string& path, std::string* id)
{
    const std::string prefix = std::string(kServicesPath) + '/';
    if (path.compare(0, prefix.size(), prefix) != 0 || path.find('/', prefix.size()) != std::string::npos)
        return false;
    *id = path.substr(prefix.size());
    // The path "/api/v1/services/" passes the tests above with an empty id and is refused here.
    return !id->empty();
}

// The members a service object may have beside the optional ones SettingsMembers reads.
const char* const kRecordMembers[] = { "name", "bin", "args", "encode", "autostart", "autorestart" };
// What the API shows of a service's health beside the file's members: taken as given and left out of what is read.
const char* const kHealthLiveMembers[] = { "last", "failuresInRow", "unhealthy" };

// Only the members of a service's element, and never an id.
bool knownMembers(const nlohmann::json& object, std::string* problem)
{
    // Checks the names alone, not the values, and stops at the first one it refuses. An empty
    // object passes.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto known = [&it](const char* name) { return it.key() == name; };
        if (it.key() == "id") {
            *problem = "a service's id is Tendwell's to give; leave it out";
            return false;
        }
        if (std::none_of(std::begin(kRecordMembers), std::end(kRecordMembers), known)
            && !SettingsMembers::isMember(it.key())) {
            *problem = "unknown member \"" + it.key() + "\"";
            return false;
        }
    }
    return true;
}

// Absent: the default; a number of lines above the most is the most.
bool lineCount(const RequestValues& values, int* count)
{
    const std::string text = values.value("lines");
    if (text.empty()) {
        *count = ServiceApi::kDefaultLogLines;
        return true;
    }
    // Nine digits at most keep stoi within an int, as 999999999 still fits. Signs and blanks are
    // refused, since only digits may appear.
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
    // Eighteen digits always fit into 64 bits, so stoll cannot overflow.
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *after = std::stoll(text);
    return true;
}

} // namespace

// The control may be null: handle then answers 503 and goes no further.
ServiceApi::ServiceApi(ServiceControl* control)
    : m_control(control)
{
}

bool ServiceApi::isApiPath(const std::string& path)
{
    // The slash in the comparison keeps a path such as "/apis" out, while "/api" itself is matched
    // on its own.
    return path == "/metrics" || path == "/api" || path.compare(0, 5, "/api/") == 0;
}

ServiceApi::Request ServiceApi::handle(std::string_view method, const RequestValues& values,
                                       std::string_view body) const
{
    Request request;
    const std::string& path = values.path();
    // Comes first because the branches below use m_control without another test.
    if (!m_control) {
        request.reply = error(503, "no supervisor");
        return request;
    }
    // Must stand before the branch for the same path below, which would answer a POST with 405.
    if (path == kServicesPath && method == "POST") {
        request.edit = ServiceControl::Edit::Add;
        std::string problem;
        // The kind is set only when the record could be read; otherwise the request carries a
        // finished 400 reply.
        if (parseService(body, &request.record, &problem))
            request.kind = Request::Edit;
        else
            request.reply = error(400, problem.c_str());
        return request;
    }
    if (path == "/metrics" || path == kServicesPath) {
        // POST appears among the allowed methods for the service list because the branch above has
        // already handled it.
        if (!isGet(method))
            request.reply = notAllowed(path == kServicesPath ? "GET, HEAD, POST" : "GET, HEAD");
        else
            request.reply = path == kServicesPath ? services() : metrics();
        return request;
    }
    if (path == kReloadPath) {
        if (method != "POST")
            request.reply = notAllowed("POST");
        else
            request.kind = Request::Reload;
        return request;
    }
    std::string given;
    std::string rest;
    // Only a service itself takes them; elsewhere they find nothing, as before there were routes for them.
    if (method == "PUT" || method == "DELETE" || method == "PATCH") {
        // These methods need the bare path of a service: a PUT to "{id}/start" ends in the 404
        // below.
        if (isServicePath(path, &given))
            return editRequest(method, given, body);
        request.reply = error(404, "not found");
        return request;
    }
    // A GET for a service without anything after its id ends here too, as splitServicePath wants a
    // second slash.
    if (!splitServicePath(path, &given, &rest)
        || !(rest == "start" || rest == "stop" || rest == "restart" || rest == "log" || rest == "log/stream")) {
        request.reply = error(404, "not found");
        return request;
    }
    const bool acts = rest == "start" || rest == "stop" || rest == "restart";
    // One comparison covers both mistakes: start, stop or restart without POST, and a log asked
    // for with POST.
    if (acts != (method == "POST")) {
        request.reply = notAllowed(acts ? "POST" : "GET, HEAD");
        return request;
    }
    // The id as given in the path is exchanged for the one findId returns; an empty one means
    // there is no such service.
    request.id = m_control->findId(QString::fromStdString(given));
    if (request.id.isEmpty()) {
        request.reply = actionReply(false);
        return request;
    }
    // The order of this chain matters: a bad "after" is refused before the method is looked at, so
    // GET and HEAD get the same 400. The conditions also store the numbers they read, in after and
    // lines.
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
        // A HEAD request gets the type of the stream but no stream, as the kind Follow is not set
        // for it.
        request.reply = { 200, "text/event-stream", std::string() };
    } else if (lineCount(values, &request.lines)) {
        request.kind = Request::Log;
    } else {
        request.reply = error(400, "lines must be a number from 0 to 10000");
    }
    return request;
}

ServiceApi::Request ServiceApi::editRequest(std::string_view method, const std::string& given,
                                            std::string_view body) const
{
    Request request;
    // The service is looked up before the body is read, so an unknown id gives 404 even when the
    // body is faulty.
    request.id = m_control->findId(QString::fromStdString(given));
    if (request.id.isEmpty()) {
        request.reply = actionReply(false);
        return request;
    }
    std::string problem;
    if (method == "PATCH") {
        // The last argument turns exceptions off: broken JSON gives a discarded value, which is no
        // object and so ends in the 400 below.
        const nlohmann::json patch = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (!patch.is_object()) {
            request.reply = error(400, "the body must be a JSON object: the members to change");
            return request;
        }
        if (!knownMembers(patch, &problem)) {
            request.reply = error(400, problem.c_str());
            return request;
        }
        // Only the member names have been checked so far. The patch goes on as text, the form in
        // which mergeService takes it; the values are judged there, once joined with the current
        // record.
        request.kind = Request::Update;
        request.patch = std::string(body);
        return request;
    }
    request.edit = method == "PUT" ? ServiceControl::Edit::Replace : ServiceControl::Edit::Remove;
    // The body is read for a PUT alone; whatever a DELETE carries is ignored.
    if (request.edit == ServiceControl::Edit::Replace && !parseService(body, &request.record, &problem)) {
        request.reply = error(400, problem.c_str());
        return request;
    }
    request.kind = Request::Edit;
    return request;
}

// Turns a JSON body into a full record. On failure problem says why and record stays untouched, as
// the result is built in a local copy.
bool ServiceApi::parseService(std::string_view body, ServiceInfo* record, std::string* problem)
{
    const nlohmann::json object = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!object.is_object()) {
        *problem = "the body must be a JSON object: a service's members";
        return false;
    }
    if (!knownMembers(object, problem))
        return false;
    // An absent optional member takes the fallback. A required one must be there and not be empty,
    // and either kind must be a text if given.
    const auto text = [&](const char* name, const char* fallback, bool required, QString* out) {
        const auto it = object.find(name);
        if (it == object.end() && !required) {
            *out = QString::fromUtf8(fallback);
            return true;
        }
        if (it == object.end() || !it->is_string() || (required && it->get_ref<const std::string&>().empty())) {
            *problem = std::string("\"") + name + "\" must be " + (required ? "a text, not empty" : "a text");
            return false;
        }
        *out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    const auto flag = [&](const char* name, bool* out) {
        const auto it = object.find(name);
        // An absent flag keeps the default that ServiceInfo gives it.
        if (it == object.end())
            return true;
        if (!it->is_boolean()) {
            *problem = std::string("\"") + name + "\" must be true or false";
            return false;
        }
        *out = it->get<bool>();
        return true;
    };
    ServiceInfo parsed;
    // The chain stops at the first failure, so problem describes the first member found wrong.
    if (!text("name", "", true, &parsed.name) || !text("bin", "", true, &parsed.bin)
        || !text("args", "", false, &parsed.args) || !text("encode", "UTF-8", false, &parsed.encode)
        || !flag("autostart", &parsed.autostart) || !flag("autorestart", &parsed.autorestart))
        return false;
    // Checked after the fallback has been filled in, so a body without the member passes as UTF-8.
    // The comparison heeds case: "utf-8" is refused.
    if (parsed.encode != QLatin1String("UTF-8") && parsed.encode != QLatin1String("GBK")) {
        *problem = "\"encode\" must be \"UTF-8\" or \"GBK\"";
        return false;
    }
    // Read as the file's are, so that what is written is what a hand edit of the file would have meant.
    nlohmann::json members = object;
    const auto health = members.find("health");
    // Taken out of the copy, so a health object from the services reply can be sent back as it
    // came.
    if (health != members.end() && health->is_object()) {
        for (const char* live : kHealthLiveMembers)
            health->erase(live);
    }
    SettingsMembers::read(members, QString(), parsed.settings);
    *record = parsed;
    return true;
}

// Lays a patch over the current record written as JSON and reads the result like a full body, so a
// patched service obeys the same rules as a new one.
bool ServiceApi::mergeService(const ServiceInfo& current, const std::string& patch, ServiceInfo* record,
                              std::string* problem)
{
    nlohmann::json element { { "name", current.name.toStdString() }, { "bin", current.bin.toStdString() },
                             { "args", current.args.toStdString() }, { "encode", current.encode.toStdString() },
                             { "autostart", current.autostart },     { "autorestart", current.autorestart } };
    // Adds the optional settings, the environment included, to the same object; members the patch
    // does not name thus keep their values.
    SettingsMembers::write(element, current.settings);
    const nlohmann::json changes = nlohmann::json::parse(patch, nullptr, false);
    if (!changes.is_object()) {
        *problem = "the body must be a JSON object: the members to change";
        return false;
    }
    // null puts a member back to its default.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // An erased member is absent when parseService reads the element, which then applies the
        // default; a null for the required name or bin is therefore refused. Other values replace
        // the old one whole: a patch with a health object drops the health members it leaves out.
        if (it->is_null())
            element.erase(it.key());
        else
            element[it.key()] = it.value();
    }
    return parseService(element.dump(), record, problem);
}

// Maps the outcome to a status: 404 for no such service, 400 for an invalid record, 409 for a
// refusal and 200 for the rest, except that an addition gives 201 with the new id.
Reply ServiceApi::editReply(ServiceControl::Edit edit, const ServiceControl::EditResult& result)
{
    if (result.outcome == ServiceControl::EditResult::NotFound)
        return actionReply(false);
    if (result.outcome == ServiceControl::EditResult::Invalid)
        return error(400, result.reason.toStdString().c_str());
    if (result.outcome == ServiceControl::EditResult::Refused)
        return json(409, ordered_json { { "code", 1 }, { "desc", result.reason.toStdString() } });
    if (edit == ServiceControl::Edit::Add)
        return json(201, ordered_json { { "code", 0 }, { "desc", "ok" }, { "id", result.id.toStdString() } });
    return actionReply(true);
}

Reply ServiceApi::tooManyFollowers()
{
    return error(503, "too many streams");
}

Reply ServiceApi::unauthorized()
{
    Reply reply = error(401, "unauthorized");
    // HTTP asks that a 401 name the scheme by which the client can identify itself.
    reply.headers = "WWW-Authenticate: Bearer\r\n";
    return reply;
}

Reply ServiceApi::actionReply(bool found)
{
    if (!found)
        return error(404, "no such service");
    return json(200, ordered_json { { "code", 0 }, { "desc", "ok" } });
}

Reply ServiceApi::reloadReply(const ServiceManage::ConfigChanges& changes)
{
    // The lists of changes are used only when the file was loaded.
    if (!changes.loaded)
        return error(500, "etc/service.conf could not be read; nothing changed");
    const auto ids = [](const QStringList& list) {
        // Starts as an array, so a list without ids is written as [] and not as null.
        ordered_json array = ordered_json::array();
        for (const QString& id : list)
            array.push_back(id.toStdString());
        return array;
    };
    return json(200,
                ordered_json { { "code", 0 },
                               { "desc", "ok" },
                               { "added", ids(changes.added) },
                               { "removed", ids(changes.removed) },
                               { "changed", ids(changes.changed) } });
}

// The last header asks a reverse proxy that knows it to pass events on at once instead of
// collecting them.
std::string ServiceApi::eventStreamHead()
{
    // Delimited by the end of the connection, which either side may close at any time.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
           "X-Accel-Buffering: no\r\n\r\n";
}

// Only the text is escaped; the time is copied as it is and must hold nothing that JSON would need
// escaped.
void ServiceApi::appendLine(std::string& out, const char* time, std::size_t timeLength, const char16_t* text,
                            std::size_t length)
{
    out += "{\"time\":\"";
    out.append(time, timeLength);
    out += "\",\"text\":\"";
    appendJsonText(out, text, length);
    out += "\"}";
}

// Writes one server-sent event, such as "id: 42", a data line with the JSON and the blank line
// that ends it. Line breaks in the text are escaped by appendJsonText, so the data stays on one
// line.
void ServiceApi::appendEvent(std::string& out, LogTimestamp& timestamp, qint64 msecsSinceEpoch, qint64 number,
                             const char16_t* text, std::size_t length)
{
    char time[LogTimestamp::kLength];
    timestamp.write(time, msecsSinceEpoch);
    // A number of 0 or less gives an event without an id, so the client keeps the last one it saw.
    // These ids are what the "after" value takes.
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
    // One snapshot serves the whole reply, so the order, records, states and usage are not fetched
    // at different moments.
    const ServiceControl::Snapshot snapshot = m_control->snapshot();
    std::string body = "{\"services\":[";
    // Only a first guess of 512 bytes a service; a longer body grows as needed.
    body.reserve(std::size_t(snapshot.order.size()) * 512);
    bool first = true;
    for (const QString& id : snapshot.order) {
        const auto info = snapshot.services.constFind(id);
        // An id without a record is skipped before the comma is written, so the array stays valid.
        // A service without a status or usage gets a default-made one below.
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

// Without chunks the head gives no length, so the end of the connection alone can mark the end of
// the body; close should then be set. Keep-Alive is named only when the connection stays open.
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
    // What the metrics need of one service; its labels are built once and used again in each
    // family.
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
    // Writes the head of one family and then its sample for each service. The text format wants
    // the samples of a metric together, so the loop over the services lies inside the one over the
    // metrics.
    const auto each = [&](const char* name, const char* type, const char* help, const auto& value) {
        text.family(name, type, help);
        for (const Row& row : rows)
            value(name, row);
    };
    each("tendwell_service_up", "gauge", "1 while the service's program runs (also while it is being stopped), else 0.",
         [&](const char* name, const Row& row) {
             // Up and ready differ: a program still starting or being stopped can be up, while the
             // next family shows 1 in the state Running alone.
             const bool up = row.status.isUp();
             text.sample(name, row.labels, static_cast<long long>(up ? 1 : 0));
         });
    each("tendwell_service_ready", "gauge",
         "1 while the service's program runs and is ready (with a ready probe: once it has succeeded), else 0.",
         [&](const char* name, const Row& row) {
             const bool ready = row.status.state == ServiceStatus::State::Running;
             text.sample(name, row.labels, static_cast<long long>(ready ? 1 : 0));
         });
    each("tendwell_service_health_failures_total", "counter",
         "Failed health probes of the service since Tendwell started.", [&](const char* name, const Row& row) {
             text.sample(name, row.labels, static_cast<long long>(row.status.healthFailures));
         });
    each("tendwell_service_restarts_total", "counter", "Launches since the service was switched on, less the first.",
         [&](const char* name, const Row& row) {
             text.sample(name, row.labels, static_cast<long long>(row.status.restarts));
         });
    each("tendwell_service_cpu_seconds_total", "counter",
         "Processor time of the service's process tree, where it is measured.", [&](const char* name, const Row& row) {
             // A value that is not measured gives no sample. A 0 would pass for a real reading,
             // and in a counter it would look like a restart from zero.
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
             // No sample appears before the first run has ended, since 0 would read as a clean
             // exit.
             if (row.status.hasExited)
                 text.sample(name, row.labels, static_cast<long long>(row.status.lastExitCode));
         });
    const SelfUsage self = SelfUsage::now();
    text.family("tendwell_process_resident_bytes", "gauge", "Resident memory of Tendwell itself.");
    // These samples carry no labels, as they describe this process. An unknown value, -1, leaves
    // out the sample but keeps the head of the family.
    if (self.residentBytes >= 0)
        text.sample("tendwell_process_resident_bytes", {}, static_cast<long long>(self.residentBytes));
    text.family("tendwell_process_threads", "gauge", "Threads of Tendwell itself.");
    if (self.threads >= 0)
        text.sample("tendwell_process_threads", {}, static_cast<long long>(self.threads));
    return { 200, "text/plain; version=0.0.4; charset=utf-8", text.text() };
}

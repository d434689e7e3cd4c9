#include "CtlCommands.h"

#include "Console.h"
#include "CtlFailure.h"
#include "EventStreamParser.h"
#include "LogJoin.h"
#include "ReplyJson.h"
#include "ReplyOutcome.h"
#include "ServiceSelector.h"
#include "StatusTable.h"
#include "TerminalText.h"
#include "TopScreen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace
{

constexpr char kServices[] = "/api/v1/services";
constexpr std::chrono::milliseconds kKeepAliveInterval { 15000 };

nlohmann::json parseJson(const std::string& body, const std::string& what)
{
    return ReplyJson::parse(body, what);
}

std::string servicePath(const ServiceRef& service, const std::string& rest)
{
    return std::string(kServices) + "/" + ServiceSelector::pathSegment(service.id) + rest;
}

// A line of the log reply or of the stream, or nothing when it has no text.
std::optional<LogJoin::Line> lineOf(const nlohmann::json& line)
{
    if (!line.is_object() || !line.contains("text") || !line["text"].is_string())
        return std::nullopt;
    const auto time = line.find("time");
    return LogJoin::Line { time != line.end() && time->is_string() ? time->get<std::string>() : std::string(),
                           line["text"].get<std::string>() };
}

// The number of the reply's last line, when it tells one.
std::optional<std::int64_t> positionOf(const nlohmann::json& reply)
{
    const auto position = reply.is_object() ? reply.find("position") : reply.end();
    if (!reply.is_object() || position == reply.end() || !position->is_number_integer())
        return std::nullopt;
    return position->get<std::int64_t>();
}

// An event's id as a line number, or 0.
std::int64_t numberOf(const std::string& id)
{
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoll(id);
}

std::vector<LogJoin::Line> linesOf(const nlohmann::json& reply)
{
    const auto lines = reply.is_object() ? reply.find("lines") : reply.end();
    if (!reply.is_object() || lines == reply.end() || !lines->is_array())
        throw CtlFailure(kExitFailed, "the log is not the reply expected: no \"lines\" array");
    std::vector<LogJoin::Line> result;
    for (const nlohmann::json& line : *lines) {
        if (std::optional<LogJoin::Line> taken = lineOf(line))
            result.push_back(std::move(*taken));
    }
    return result;
}

// As the log files show it: the time, a blank, the text as the program printed it, but for what could take over the
// terminal; raw, the text exactly as it came. The time is the server's and always escaped.
void print(std::ostream& out, const LogJoin::Line& line, bool raw)
{
    if (!line.time.empty())
        out << TerminalText::printable(line.time) << ' ';
    out << (raw ? line.text : TerminalText::printableLine(line.text)) << '\n';
}

// A name in front of each line, padded to the widest so that the texts line up, and coloured per service.
std::vector<std::string> labelsOf(const std::vector<ServiceRef>& services, bool colour)
{
    static constexpr const char* kColours[] = { "36", "35", "34", "33", "32", "1;36", "1;35", "1;34" };
    std::size_t width = 0;
    std::vector<std::string> names;
    for (const ServiceRef& service : services) {
        names.push_back(TerminalText::shortened(TerminalText::printable(service.name), 40));
        width = std::max(width, TerminalText::displayWidth(names.back()));
    }
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string fill(width - TerminalText::displayWidth(names[i]), ' ');
        labels.push_back((colour ? TerminalText::coloured(names[i], kColours[i % std::size(kColours)]) : names[i])
                         + fill);
    }
    return labels;
}

void printLabelled(std::ostream& out, const LogJoin::Line& line, const std::string& label, bool raw)
{
    if (!line.time.empty())
        out << TerminalText::printable(line.time) << ' ';
    out << label << ' ' << (raw ? line.text : TerminalText::printableLine(line.text)) << '\n';
}

// A line and whose it is.
struct Labelled {
    LogJoin::Line line;
    std::size_t service = 0;
};

// The services' lines, each service's already in order, as one list by time: a line whose time ties goes after the
// lines of the services listed before its own, and a line without a time (its empty time sorts first) goes out as
// soon as its predecessor has.
std::vector<Labelled> interleave(const std::vector<std::vector<LogJoin::Line>>& perService)
{
    std::vector<std::size_t> next(perService.size(), 0);
    std::vector<Labelled> merged;
    for (;;) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < perService.size(); ++i) {
            if (next[i] < perService[i].size()
                && (!pick || perService[i][next[i]].time < perService[*pick][next[*pick]].time))
                pick = i;
        }
        if (!pick)
            return merged;
        merged.push_back({ perService[*pick][next[*pick]++], *pick });
    }
}

// "a, b,c" as its items, blanks around each dropped; an empty text holds none.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t first = item.find_first_not_of(" \t");
        items.push_back(first == std::string::npos ? std::string()
                                                   : item.substr(first, item.find_last_not_of(" \t") - first + 1));
        start = comma + 1;
    }
    return items;
}

} // namespace

CtlCommands::CtlCommands(const CtlOptions& options, const std::string& token, std::ostream& out, std::ostream& err)
    : m_options(options)
    , m_token(token)
    , m_client(options.host, options.port, token, options.timeout)
    , m_out(out)
    , m_err(err)
{
}

int CtlCommands::run()
{
    switch (m_options.verb) {
    case CtlOptions::Verb::Status:
        return status();
    case CtlOptions::Verb::Start:
        return act("start", "started");
    case CtlOptions::Verb::Stop:
        return act("stop", "stopped");
    case CtlOptions::Verb::Restart:
        return act("restart", "restarted");
    case CtlOptions::Verb::Tail:
        return tail();
    case CtlOptions::Verb::Logs:
        return logs();
    case CtlOptions::Verb::Top:
        return top();
    case CtlOptions::Verb::Metrics:
        return metrics();
    case CtlOptions::Verb::Reload:
        return reload();
    case CtlOptions::Verb::Add:
        return add();
    case CtlOptions::Verb::Remove:
        return remove();
    case CtlOptions::Verb::Enable:
        return change({ { "autostart", true } }, "autostart on");
    case CtlOptions::Verb::Disable:
        return change({ { "autostart", false } }, "autostart off");
    case CtlOptions::Verb::Edit: {
        // A value that reads as JSON is taken as such (a number, true, a list); any other is a text.
        nlohmann::json members = nlohmann::json::object();
        for (const auto& [member, value] : m_options.sets) {
            const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
            members[member] = parsed.is_discarded() ? nlohmann::json(value) : parsed;
        }
        // Names as well as ids, a list in JSON or split at commas; empty: none.
        if (const auto dependsOn = members.find("dependsOn"); dependsOn != members.end()) {
            std::vector<std::string> targets;
            if (dependsOn->is_array() && std::all_of(dependsOn->begin(), dependsOn->end(), [](const auto& item) {
                    return item.is_string();
                })) {
                targets = dependsOn->get<std::vector<std::string>>();
            } else {
                // The last one given, as the members keep it.
                const auto given = std::find_if(m_options.sets.rbegin(), m_options.sets.rend(),
                                                [](const auto& set) { return set.first == "dependsOn"; });
                targets = splitList(given->second);
            }
            *dependsOn = dependencyIds(targets);
        }
        return change(members, "edited");
    }
    case CtlOptions::Verb::Help:
    case CtlOptions::Verb::Version:
        break;
    }
    throw CtlFailure(kExitUsage, "nothing to ask Tendwell");
}

nlohmann::json CtlCommands::serviceList()
{
    const ApiReply reply = m_client.get(kServices, ApiClient::kMaxShortBody);
    ReplyOutcome::check(reply, "the list of services");
    return parseJson(reply.body, "the list of services");
}

std::vector<ServiceRef> CtlCommands::services()
{
    return ServiceSelector::fromReply(serviceList());
}

nlohmann::json CtlCommands::dependencyIds(const std::vector<std::string>& targets)
{
    nlohmann::json ids = nlohmann::json::array();
    if (targets.empty())
        return ids;
    if (std::find(targets.begin(), targets.end(), std::string()) != targets.end())
        throw CtlFailure(kExitUsage, "dependsOn: an empty name matches no service");
    for (const ServiceRef& service : ServiceSelector::selectEach(services(), targets, false))
        ids.push_back(service.id);
    return ids;
}

int CtlCommands::status()
{
    const ApiReply reply = m_client.get(kServices, ApiClient::kMaxShortBody);
    ReplyOutcome::check(reply, "the list of services");
    // Parsed for --json too, as a script takes nothing for JSON that is not.
    nlohmann::json list = parseJson(reply.body, "the list of services");
    const nlohmann::json every = list;
    if (!m_options.targets.empty()) {
        // The entries of the services named, in the order named, each as the reply gave it.
        nlohmann::json chosen = nlohmann::json::array();
        for (const ServiceRef& service :
             ServiceSelector::selectEach(ServiceSelector::fromReply(list), m_options.targets, false)) {
            for (const nlohmann::json& entry : list["services"]) {
                if (entry["id"] == service.id) {
                    chosen.push_back(entry);
                    break;
                }
            }
        }
        list["services"] = std::move(chosen);
        if (m_options.json)
            m_out << list.dump() << '\n';
    } else if (m_options.json) {
        m_out << reply.body;
    }
    if (!m_options.json)
        m_out << StatusTable::format(list, Console::wantsColour(), true, &every);
    // Named, a service's health check says how its last probe went.
    if (!m_options.json && !m_options.targets.empty())
        m_out << StatusTable::healthLines(list);
    m_out.flush();
    return kExitDone;
}

// Every service named is found before any is asked; then each is asked whatever the others answer, and the exit code
// is the worst of theirs. Nothing answering ends it at once: the next would fare no better.
int CtlCommands::act(const char* verb, const char* done)
{
    int exitCode = kExitDone;
    for (const ServiceRef& service : ServiceSelector::selectEach(services(), m_options.targets, true)) {
        const std::string name = TerminalText::printable(service.name);
        try {
            ReplyOutcome::check(m_client.post(servicePath(service, std::string("/") + verb)),
                                std::string(verb) + " " + name);
            m_out << name << ": " << done << '\n';
            m_out.flush();
        } catch (const CtlFailure& failure) {
            if (failure.exitCode() != kExitFailed)
                throw;
            m_out.flush();
            m_err << "tendwell-ctl: " << failure.what() << '\n';
            exitCode = std::max(exitCode, failure.exitCode());
        }
    }
    return exitCode;
}

void CtlCommands::printLines(const std::string& body)
{
    for (const LogJoin::Line& line : linesOf(parseJson(body, "the log")))
        print(m_out, line, m_options.raw);
}

int CtlCommands::tail()
{
    const ServiceRef service = ServiceSelector::select(services(), m_options.target, false).front();
    const std::string what = "the log of " + TerminalText::printable(service.name);
    const std::string logPath = servicePath(service, "/log?lines=" + std::to_string(m_options.lines));
    if (!m_options.follow) {
        if (m_options.lines > 0) {
            const ApiReply reply = m_client.get(logPath);
            ReplyOutcome::check(reply, what);
            printLines(reply.body);
        }
        m_out.flush();
        return kExitDone;
    }

    std::optional<LogJoin> join;
    EventStreamParser parser;
    const std::string streamWhat = "the log stream of " + TerminalText::printable(service.name);
    const auto opened = [&](const ApiReply& header) {
        // Anything else would never yield a line, and tail -f would wait for nothing.
        if (header.contentType.rfind("text/event-stream", 0) != 0)
            throw CtlFailure(kExitFailed,
                             streamWhat + " is not an event stream (its content type is \""
                                 + TerminalText::printable(header.contentType) + "\")");
        // Without lines to show, every streamed line is new.
        std::optional<std::int64_t> position;
        if (m_options.lines > 0) {
            const ApiReply reply = m_client.get(logPath);
            ReplyOutcome::check(reply, what);
            const nlohmann::json log = parseJson(reply.body, what);
            for (const LogJoin::Line& line : linesOf(log))
                print(m_out, line, m_options.raw);
            // None from an older Tendwell: what came in between is then shown twice rather than guessed at.
            position = positionOf(log);
        }
        join.emplace(position);
        m_out.flush();
    };
    const auto onData = [&](std::string_view bytes) {
        for (const EventStreamParser::Event& event : parser.feed(bytes)) {
            if (!event.type.empty())
                continue; // an event of a kind this client does not know
            std::optional<LogJoin::Line> line = lineOf(ReplyJson::parseOrDiscard(event.data));
            if (!line) {
                m_err << "tendwell-ctl: the log stream sent an event that is not a line: "
                      << TerminalText::printable(event.data.substr(0, 200)) << '\n';
                continue;
            }
            line->number = numberOf(event.id);
            if (join->isNew(*line))
                print(m_out, *line, m_options.raw);
        }
        m_out.flush();
    };
    // A quiet stream still sends a keep-alive every 15 s: silence past that and the timeout means it is gone.
    const ApiReply reply
        = m_client.follow(servicePath(service, "/log/stream"), opened, onData, kKeepAliveInterval + m_options.timeout);
    ReplyOutcome::check(reply, streamWhat);
    throw CtlFailure(kExitFailed, streamWhat + " ended: Tendwell closed it");
}

// One line saying what was done, then the ids of what changed, as the reply names them.
int CtlCommands::reload()
{
    const ApiReply reply = m_client.post("/api/v1/reload");
    ReplyOutcome::check(reply, "reload");
    const nlohmann::json changes = parseJson(reply.body, "reload");
    std::string line = "reloaded:";
    std::string ids;
    const char* separator = " ";
    for (const char* kind : { "added", "removed", "changed" }) {
        const auto found = changes.is_object() ? changes.find(kind) : changes.end();
        if (found == changes.end() || !found->is_array())
            throw CtlFailure(kExitFailed,
                             std::string("reload: the reply is not the one expected: no \"") + kind + "\" array");
        line += separator + std::to_string(found->size()) + " " + kind;
        separator = ", ";
        for (const nlohmann::json& id : *found)
            ids += std::string(kind) + " " + TerminalText::printable(id.is_string() ? id.get<std::string>() : id.dump())
                + "\n";
    }
    m_out << line << '\n' << ids;
    m_out.flush();
    return kExitDone;
}

// The arguments go as given (argv); args, the one line older readers split at blanks, is written beside them.
int CtlCommands::add()
{
    nlohmann::json service { { "name", m_options.name }, { "bin", m_options.command.front() } };
    const std::vector<std::string> arguments(m_options.command.begin() + 1, m_options.command.end());
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : " ") + argument;
    service["args"] = line;
    if (!arguments.empty())
        service["argv"] = arguments;
    service["autostart"] = m_options.autostart;
    service["autorestart"] = m_options.autorestart;
    if (!m_options.workdir.empty())
        service["workdir"] = m_options.workdir;
    if (!m_options.env.empty()) {
        service["env"] = nlohmann::json::object();
        for (const auto& [name, value] : m_options.env)
            service["env"][name] = value;
    }
    if (m_options.stopTimeout)
        service["stopTimeout"] = *m_options.stopTimeout;
    if (!m_options.stopSignal.empty())
        service["stopSignal"] = m_options.stopSignal;
    if (!m_options.dependsOn.empty())
        service["dependsOn"] = dependencyIds(m_options.dependsOn);
    const std::string what = "add " + TerminalText::printable(m_options.name);
    const ApiReply reply = m_client.postJson(kServices, service.dump());
    ReplyOutcome::check(reply, what);
    const nlohmann::json answer = parseJson(reply.body, what);
    const auto id = answer.is_object() ? answer.find("id") : answer.end();
    if (id == answer.end() || !id->is_string())
        throw CtlFailure(kExitFailed, what + ": the reply names no id");
    m_out << TerminalText::printable(id->get<std::string>()) << '\n';
    m_out.flush();
    return kExitDone;
}

// Tendwell stops it first.
int CtlCommands::remove()
{
    const ServiceRef service = ServiceSelector::select(services(), m_options.target, false).front();
    const std::string name = TerminalText::printable(service.name);
    ReplyOutcome::check(m_client.erase(servicePath(service, "")), "remove " + name);
    m_out << name << ": removed\n";
    m_out.flush();
    return kExitDone;
}

// Only the members given change: the others, env values included, stay as Tendwell holds them.
int CtlCommands::change(const nlohmann::json& members, const std::string& done)
{
    const ServiceRef service = ServiceSelector::select(services(), m_options.target, false).front();
    const std::string name = TerminalText::printable(service.name);
    ReplyOutcome::check(m_client.patch(servicePath(service, ""), members.dump()), "edit " + name);
    m_out << name << ": " << done << '\n';
    m_out.flush();
    return kExitDone;
}

int CtlCommands::metrics()
{
    const ApiReply reply = m_client.get("/metrics", ApiClient::kMaxShortBody);
    ReplyOutcome::check(reply, "the metrics");
    m_out << reply.body;
    m_out.flush();
    return kExitDone;
}

// The last lines of each service chosen, as one list by time, each line after its service's name.
int CtlCommands::logs()
{
    const std::vector<ServiceRef> chosen = ServiceSelector::selectEach(services(), m_options.targets, false);
    const std::vector<std::string> labels = labelsOf(chosen, Console::wantsColour());
    if (m_options.follow && chosen.empty())
        throw CtlFailure(kExitFailed, "logs -f: Tendwell has no service to follow");
    if (m_options.follow)
        return followLogs(chosen, labels);
    std::vector<std::vector<LogJoin::Line>> perService;
    if (m_options.lines > 0) {
        for (const ServiceRef& service : chosen) {
            const std::string what = "the log of " + TerminalText::printable(service.name);
            const ApiReply reply = m_client.get(servicePath(service, "/log?lines=" + std::to_string(m_options.lines)));
            ReplyOutcome::check(reply, what);
            perService.push_back(linesOf(parseJson(reply.body, what)));
        }
    }
    const std::vector<Labelled> merged = interleave(perService);
    // The last N of them all, as tail -n counts.
    const std::size_t skip = merged.size() > std::size_t(m_options.lines) ? merged.size() - m_options.lines : 0;
    for (std::size_t i = skip; i < merged.size(); ++i)
        printLabelled(m_out, merged[i].line, labels[merged[i].service], m_options.raw);
    m_out.flush();
    return kExitDone;
}

namespace
{

// What the threads that follow the services' streams share. The last lines of each come first, as one list by time;
// a streamed line waits until they are all shown, then goes out as it comes.
struct Following {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<LogJoin::Line>> lastLines;
    std::vector<std::vector<LogJoin::Line>> pending;
    std::size_t opened = 0;
    bool released = false;
    std::optional<CtlFailure> ended; // the first stream that ended or failed ends them all
};

} // namespace

// Each service's stream is opened before its last lines are read, as tail -f does, one thread and one connection per
// service. The first stream that ends ends the command; the other threads are left to the process's end.
int CtlCommands::followLogs(const std::vector<ServiceRef>& chosen, const std::vector<std::string>& labels)
{
    const auto shared = std::make_shared<Following>();
    shared->lastLines.resize(chosen.size());
    shared->pending.resize(chosen.size());
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        std::thread([shared, index, service = chosen[index], label = labels[index], options = m_options,
                     token = m_token, &out = m_out] {
            ApiClient client(options.host, options.port, token, options.timeout);
            const std::string name = TerminalText::printable(service.name);
            const std::string what = "the log of " + name;
            const std::string streamWhat = "the log stream of " + name;
            std::optional<LogJoin> join;
            EventStreamParser parser;
            const auto opened = [&](const ApiReply& header) {
                if (header.contentType.rfind("text/event-stream", 0) != 0)
                    throw CtlFailure(kExitFailed,
                                     streamWhat + " is not an event stream (its content type is \""
                                         + TerminalText::printable(header.contentType) + "\")");
                std::vector<LogJoin::Line> last;
                std::optional<std::int64_t> position;
                if (options.lines > 0) {
                    const ApiReply reply
                        = client.get(servicePath(service, "/log?lines=" + std::to_string(options.lines)));
                    ReplyOutcome::check(reply, what);
                    const nlohmann::json log = parseJson(reply.body, what);
                    last = linesOf(log);
                    position = positionOf(log);
                }
                join.emplace(position);
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->lastLines[index] = std::move(last);
                ++shared->opened;
                shared->changed.notify_all();
            };
            const auto onData = [&](std::string_view bytes) {
                std::vector<LogJoin::Line> lines;
                for (const EventStreamParser::Event& event : parser.feed(bytes)) {
                    if (!event.type.empty())
                        continue;
                    std::optional<LogJoin::Line> line = lineOf(ReplyJson::parseOrDiscard(event.data));
                    if (!line)
                        continue;
                    line->number = numberOf(event.id);
                    if (join->isNew(*line))
                        lines.push_back(std::move(*line));
                }
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (shared->ended)
                    return;
                if (!shared->released) {
                    auto& waiting = shared->pending[index];
                    waiting.insert(waiting.end(), lines.begin(), lines.end());
                    return;
                }
                for (const LogJoin::Line& line : lines)
                    printLabelled(out, line, label, options.raw);
                out.flush();
            };
            CtlFailure failure(kExitFailed, streamWhat + " ended: Tendwell closed it");
            try {
                const ApiReply reply = client.follow(servicePath(service, "/log/stream"), opened, onData,
                                                     kKeepAliveInterval + options.timeout);
                ReplyOutcome::check(reply, streamWhat);
            } catch (const CtlFailure& thrown) {
                failure = thrown;
            } catch (const std::exception& thrown) {
                failure = CtlFailure(kExitFailed, streamWhat + ": " + thrown.what());
            }
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->ended)
                shared->ended = failure;
            shared->changed.notify_all();
        }).detach();
    }

    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->ended || shared->opened == chosen.size(); });
    if (!shared->ended) {
        const std::vector<Labelled> last = interleave(shared->lastLines);
        const std::size_t skip = last.size() > std::size_t(m_options.lines) ? last.size() - m_options.lines : 0;
        for (std::size_t i = skip; i < last.size(); ++i)
            printLabelled(m_out, last[i].line, labels[last[i].service], m_options.raw);
        for (const Labelled& line : interleave(shared->pending))
            printLabelled(m_out, line.line, labels[line.service], m_options.raw);
        m_out.flush();
        shared->released = true;
        shared->changed.wait(lock, [&] { return shared->ended.has_value(); });
    }
    m_out.flush();
    throw *shared->ended;
}

int CtlCommands::top()
{
    if (!Console::outputIsTerminal())
        throw CtlFailure(kExitUsage, "top draws on a terminal: standard output is none (status shows the table once)");
    return TopScreen::run([this] { return serviceList(); });
}

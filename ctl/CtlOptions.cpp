#include "CtlOptions.h"

#include "CtlFailure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

const char kCtlUsage[] = "usage: tendwell-ctl [OPTIONS] status [--json] [NAME|ID...]\n"
                         "       tendwell-ctl [OPTIONS] start|stop|restart NAME|ID...|all\n"
                         "       tendwell-ctl [OPTIONS] tail [-n N] [-f] [--raw] NAME|ID\n"
                         "       tendwell-ctl [OPTIONS] logs [-n N] [-f] [--raw] [NAME|ID...]\n"
                         "       tendwell-ctl [OPTIONS] top\n"
                         "       tendwell-ctl [OPTIONS] metrics\n"
                         "       tendwell-ctl [OPTIONS] reload\n"
                         "       tendwell-ctl [OPTIONS] add NAME [--autostart] [--autorestart] [--workdir DIR]\n"
                         "                    [--env NAME=VALUE]... [--stop-signal SIG] [--stop-timeout MS]\n"
                         "                    [--depends-on NAME|ID]... -- PROGRAM [ARG...]\n"
                         "       tendwell-ctl [OPTIONS] remove|enable|disable NAME|ID\n"
                         "       tendwell-ctl [OPTIONS] edit NAME|ID --set MEMBER=VALUE...\n"
                         "                    (--set dependsOn=NAME,... takes names or ids)\n"
                         "options: --address HOST:PORT   Tendwell's address (TENDWELL_ADDRESS; 127.0.0.1:7799)\n"
                         "         --token-file FILE     the file holding the token (else TENDWELL_TOKEN)\n"
                         "         --timeout SECONDS     how long to wait for an answer (30)\n"
                         "         -h, --help            this text\n"
                         "         --version             the version\n";

namespace
{

constexpr int kMaxLines = 10000;
constexpr double kMaxTimeoutSeconds = 3600;

[[noreturn]] void badUse(const std::string& message)
{
    throw CtlFailure(kExitUsage, message);
}

bool allDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int parseLines(const std::string& text)
{
    // Digits only: strtol would take " 5", "+5" and "5x".
    if (!allDigits(text) || text.size() > 5 || std::stoi(text) > kMaxLines)
        badUse("-n takes a number of lines from 0 to " + std::to_string(kMaxLines) + ", not \"" + text + "\"");
    return std::stoi(text);
}

std::chrono::milliseconds parseTimeout(const std::string& text)
{
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds
        || text.find_first_not_of("0123456789.") != std::string::npos)
        badUse("--timeout takes a number of seconds above 0, at most 3600, not \"" + text + "\"");
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// HOST:PORT, [IPv6]:PORT, or a host alone, which means port 7799.
void parseAddress(const std::string& text, const std::string& source, CtlOptions& options)
{
    const auto fail = [&] { badUse(source + " takes HOST:PORT, such as 127.0.0.1:7799, not \"" + text + "\""); };
    std::string host;
    std::string port = "7799";
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1)
            fail();
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                fail();
            port = text.substr(close + 2);
        }
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') != colon)
            fail(); // an IPv6 address needs its brackets, or its last group would read as the port
        host = text.substr(0, colon);
        if (colon != std::string::npos)
            port = text.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of(" \t\r\n/@?#") != std::string::npos || !allDigits(port) || port.size() > 5
        || std::stoi(port) < 1 || std::stoi(port) > 65535)
        fail();
    options.host = host;
    options.port = std::to_string(std::stoi(port));
}

const std::map<std::string, CtlOptions::Verb>& verbs()
{
    static const std::map<std::string, CtlOptions::Verb> table {
        { "help", CtlOptions::Verb::Help },       { "status", CtlOptions::Verb::Status },
        { "start", CtlOptions::Verb::Start },     { "stop", CtlOptions::Verb::Stop },
        { "restart", CtlOptions::Verb::Restart }, { "tail", CtlOptions::Verb::Tail },
        { "metrics", CtlOptions::Verb::Metrics }, { "reload", CtlOptions::Verb::Reload },
        { "add", CtlOptions::Verb::Add },         { "remove", CtlOptions::Verb::Remove },
        { "enable", CtlOptions::Verb::Enable },   { "disable", CtlOptions::Verb::Disable },
        { "edit", CtlOptions::Verb::Edit },       { "logs", CtlOptions::Verb::Logs },
        { "top", CtlOptions::Verb::Top },
    };
    return table;
}

// Walks the arguments: options may stand before or after the command, "--" ends them.
class ArgumentReader final
{
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments)
        : m_arguments(arguments)
    {
    }

    bool atEnd() const { return m_next >= m_arguments.size(); }
    const std::string& take() { return m_arguments[m_next++]; }

    std::string valueOf(const std::string& option, const std::optional<std::string>& attached)
    {
        if (attached)
            return *attached;
        if (atEnd())
            badUse(option + " needs a value");
        return take();
    }

private:
    const std::vector<std::string>& m_arguments;
    std::size_t m_next = 0;
};

struct Seen {
    std::vector<std::string> positional;
    std::optional<std::string> address;
    bool lines = false;
    bool follow = false;
    bool json = false;
    bool raw = false;
    bool help = false;
    bool version = false;
    std::string addOption; // the first option of add seen
    bool set = false;
};

// Whole milliseconds, as service.conf holds stopTimeout.
int parseMilliseconds(const std::string& text)
{
    if (!allDigits(text) || text.size() > 9)
        badUse("--stop-timeout takes a whole number of milliseconds, not \"" + text + "\"");
    return std::stoi(text);
}

void readLong(const std::string& argument, ArgumentReader& reader, CtlOptions& options, Seen& seen)
{
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::optional<std::string> attached
        = equals == std::string::npos ? std::nullopt : std::optional<std::string>(argument.substr(equals + 1));
    const auto noValue = [&] {
        if (attached)
            badUse(name + " takes no value");
    };
    if (name == "--token")
        badUse("a token is never taken from the command line, where any user sees it in ps: use --token-file FILE "
               "or the environment variable TENDWELL_TOKEN");
    const bool ofAdd = name == "--autostart" || name == "--autorestart" || name == "--workdir" || name == "--env"
        || name == "--stop-timeout" || name == "--stop-signal" || name == "--depends-on";
    if (ofAdd && seen.addOption.empty())
        seen.addOption = name;
    if (name == "--token-file") {
        options.tokenFile = reader.valueOf(name, attached);
        if (options.tokenFile.empty())
            badUse("--token-file needs a file name");
    } else if (name == "--address") {
        seen.address = reader.valueOf(name, attached);
    } else if (name == "--timeout") {
        options.timeout = parseTimeout(reader.valueOf(name, attached));
    } else if (name == "--lines") {
        options.lines = parseLines(reader.valueOf(name, attached));
        seen.lines = true;
    } else if (name == "--follow") {
        noValue();
        seen.follow = true;
    } else if (name == "--json") {
        noValue();
        seen.json = true;
    } else if (name == "--autostart" || name == "--autorestart") {
        noValue();
        (name == "--autostart" ? options.autostart : options.autorestart) = true;
    } else if (name == "--workdir") {
        options.workdir = reader.valueOf(name, attached);
    } else if (name == "--env") {
        const std::string pair = reader.valueOf(name, attached);
        const std::size_t split = pair.find('=');
        if (split == std::string::npos || split == 0)
            badUse("--env takes NAME=VALUE, not \"" + pair + "\"");
        options.env.emplace_back(pair.substr(0, split), pair.substr(split + 1));
    } else if (name == "--set") {
        const std::string pair = reader.valueOf(name, attached);
        const std::size_t split = pair.find('=');
        if (split == std::string::npos || split == 0)
            badUse("--set takes MEMBER=VALUE, not \"" + pair + "\"");
        options.sets.emplace_back(pair.substr(0, split), pair.substr(split + 1));
        seen.set = true;
    } else if (name == "--stop-timeout") {
        options.stopTimeout = parseMilliseconds(reader.valueOf(name, attached));
    } else if (name == "--stop-signal") {
        const std::string given = reader.valueOf(name, attached);
        options.stopSignal = CtlOptions::stopSignalName(given);
        if (options.stopSignal.empty()) {
            std::string known;
            for (const std::string& signal : CtlOptions::stopSignalNames())
                known += (known.empty() ? "" : ", ") + signal;
            badUse("--stop-signal takes one of " + known + ", not \"" + given + "\"");
        }
    } else if (name == "--depends-on") {
        options.dependsOn.push_back(reader.valueOf(name, attached));
        if (options.dependsOn.back().empty())
            badUse("--depends-on needs a service: its NAME or ID");
    } else if (name == "--raw") {
        noValue();
        seen.raw = true;
    } else if (name == "--help") {
        noValue();
        seen.help = true;
    } else if (name == "--version") {
        noValue();
        seen.version = true;
    } else {
        badUse("unknown option " + name);
    }
}

// A cluster of short options, "-f", "-n5", "-fn 5".
void readShort(const std::string& argument, ArgumentReader& reader, CtlOptions& options, Seen& seen)
{
    for (std::size_t i = 1; i < argument.size(); ++i) {
        const char letter = argument[i];
        if (letter == 'f') {
            seen.follow = true;
        } else if (letter == 'h') {
            seen.help = true;
        } else if (letter == 'n') {
            const std::optional<std::string> attached
                = i + 1 < argument.size() ? std::optional<std::string>(argument.substr(i + 1)) : std::nullopt;
            options.lines = parseLines(reader.valueOf("-n", attached));
            seen.lines = true;
            return;
        } else {
            badUse(std::string("unknown option -") + letter);
        }
    }
}

} // namespace

const std::vector<std::string>& CtlOptions::stopSignalNames()
{
    static const std::vector<std::string> names { "SIGTERM", "SIGINT",  "SIGQUIT",          "SIGHUP",  "SIGUSR1",
                                                  "SIGUSR2", "SIGKILL", "CTRL_BREAK_EVENT", "WM_CLOSE" };
    return names;
}

std::string CtlOptions::stopSignalName(const std::string& given)
{
    std::string upper = given;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::toupper(letter)); });
    const std::vector<std::string>& names = stopSignalNames();
    for (const std::string& candidate : { upper, "SIG" + upper }) {
        if (std::find(names.begin(), names.end(), candidate) != names.end())
            return candidate;
    }
    return std::string();
}

CtlOptions CtlOptions::parse(const std::vector<std::string>& arguments, const Environment& environment)
{
    CtlOptions options;
    Seen seen;
    ArgumentReader reader(arguments);
    bool optionsEnded = false;
    while (!reader.atEnd()) {
        const std::string& argument = reader.take();
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
            seen.positional.push_back(argument);
        else if (argument == "--")
            optionsEnded = true;
        else if (argument[1] == '-')
            readLong(argument, reader, options, seen);
        else
            readShort(argument, reader, options, seen);
    }
    if (seen.help)
        return CtlOptions {};
    if (seen.version) {
        options.verb = Verb::Version;
        return options;
    }

    if (seen.positional.empty())
        badUse("no command given");
    const auto verb = verbs().find(seen.positional.front());
    if (verb == verbs().end())
        badUse("unknown command \"" + seen.positional.front() + "\"");
    options.verb = verb->second;
    const std::string& command = verb->first;
    if (!seen.addOption.empty() && options.verb != Verb::Add)
        badUse(seen.addOption + " is an option of add");
    if (options.verb == Verb::Add) {
        if (seen.positional.size() < 3)
            badUse("add needs the new service's NAME, then -- and its PROGRAM with its arguments");
        options.name = seen.positional[1];
        options.command.assign(seen.positional.begin() + 2, seen.positional.end());
        if (options.name.empty() || options.command.front().empty())
            badUse("add needs a NAME and a PROGRAM that are not empty");
        seen.positional.resize(1);
    }
    const bool several = options.verb == Verb::Status || options.verb == Verb::Start || options.verb == Verb::Stop
        || options.verb == Verb::Restart || options.verb == Verb::Logs;
    const bool takesService = options.verb == Verb::Start || options.verb == Verb::Stop || options.verb == Verb::Restart
        || options.verb == Verb::Tail || options.verb == Verb::Remove || options.verb == Verb::Enable
        || options.verb == Verb::Disable || options.verb == Verb::Edit;
    const bool takesAll = options.verb == Verb::Start || options.verb == Verb::Stop || options.verb == Verb::Restart;
    if (seen.set != (options.verb == Verb::Edit))
        badUse(seen.set ? "--set is an option of edit" : "edit needs at least one --set MEMBER=VALUE");
    if (takesService && seen.positional.size() < 2)
        badUse(command + " needs a service: its NAME or ID" + (takesAll ? ", or all" : ""));
    const std::size_t expected = several ? seen.positional.size() : takesService ? 2 : 1;
    if (seen.positional.size() > expected)
        badUse("too many arguments for " + command + ": \"" + seen.positional[expected] + "\"");
    options.targets.assign(seen.positional.begin() + 1, seen.positional.end());
    if (takesService)
        options.target = seen.positional[1];
    const bool hasAll = std::find(options.targets.begin(), options.targets.end(), "all") != options.targets.end();
    if (options.verb == Verb::Tail && hasAll)
        badUse("tail follows one service: give its NAME or ID (logs shows them all)");
    if (!takesAll && hasAll && options.verb != Verb::Tail)
        badUse(
            command
            + (several ? " takes no all: give no service for every one" : " takes one service: give its NAME or ID"));
    if (takesAll && hasAll && options.targets.size() > 1)
        badUse(command + " all takes no other service");
    if (std::find(options.targets.begin(), options.targets.end(), "") != options.targets.end())
        badUse(command + " needs a service: an empty name matches none");
    if (seen.json && options.verb != Verb::Status)
        badUse("--json is an option of status");
    const bool ofLogs = options.verb == Verb::Tail || options.verb == Verb::Logs;
    if ((seen.lines || seen.follow || seen.raw) && !ofLogs)
        badUse(std::string(seen.lines ? "-n" : seen.follow ? "-f" : "--raw") + " is an option of tail and logs");
    options.json = seen.json;
    options.raw = seen.raw;
    options.follow = seen.follow;

    if (seen.address) {
        parseAddress(*seen.address, "--address", options);
    } else if (const char* address = environment("TENDWELL_ADDRESS"); address && *address) {
        parseAddress(address, "TENDWELL_ADDRESS", options);
    }
    return options;
}

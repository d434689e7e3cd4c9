#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the command line asks for, checked: every field holds a usable value.
struct CtlOptions {
    enum class Verb {
        Help,
        Version,
        Status,
        Start,
        Stop,
        Restart,
        Tail,
        Metrics,
        Reload,
        Add,
        Remove,
        Enable,
        Disable,
        Edit,
        Logs,
        Top
    };

    Verb verb = Verb::Help;
    std::string target; // NAME or ID for the commands that take one service
    // status, start, stop, restart and logs: each NAME or ID as given, "all" among them for start, stop and restart;
    // none for status and logs means every service.
    std::vector<std::string> targets;
    int lines = 10;
    bool follow = false; // tail and logs
    bool json = false;
    bool raw = false; // tail: the lines' text as the service printed it, control sequences and all
    // add: the new service's name, its program and arguments exactly as given, and its members.
    std::string name;
    std::vector<std::string> command;
    bool autostart = false;
    bool autorestart = false;
    std::string workdir;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<int> stopTimeout;
    std::string stopSignal; // one of stopSignalNames(); empty: Tendwell's default
    std::vector<std::string> dependsOn; // each NAME or ID as given
    // edit: MEMBER=VALUE, each as given to --set.
    std::vector<std::pair<std::string, std::string>> sets;
    std::string host = "127.0.0.1";
    std::string port = "7799";
    std::string tokenFile;
    // Beyond the 10 s that Tendwell may hold back the answers to an address that gave wrong tokens.
    std::chrono::milliseconds timeout { 30000 };

    // Reads the environment: a function, so that tests give their own.
    using Environment = std::function<const char*(const char* name)>;

    // Throws CtlFailure with kExitUsage on bad use. TENDWELL_ADDRESS is read here, the token only when needed.
    static CtlOptions parse(const std::vector<std::string>& arguments, const Environment& environment);

    // The stop signals Tendwell knows, Linux's and then Windows's: the system Tendwell runs on may not be this one,
    // and it refuses the other's names itself.
    static const std::vector<std::string>& stopSignalNames();
    // The name as Tendwell stores it: "term", "TERM" and "SIGTERM" are all SIGTERM; empty for a name it does not know.
    static std::string stopSignalName(const std::string& given);
};

// The usage text, printed for --help and after a bad use.
extern const char kCtlUsage[];

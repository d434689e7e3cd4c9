#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// How to know that a service's program is ready, or still healthy: a connection to an address succeeds, an HTTP GET
// answers with the status expected, a program exits 0, a line of its output matches, or a fixed time has passed since
// it was launched.
struct ReadyProbe {
    enum class Kind { Tcp, Http, LogLine, Exec, Delay };
    static constexpr int kDefaultStatus = 200;

    Kind kind = Kind::Delay;
    QString target; // Tcp: "HOST:PORT"; Http: the URL, http:// only; LogLine: the pattern
    int delayMs = 0; // Delay
    int status = kDefaultStatus; // Http: the status that means success
    QStringList argv; // Exec: the program and its arguments
};

inline bool operator==(const ReadyProbe& a, const ReadyProbe& b)
{
    return a.kind == b.kind && a.target == b.target && a.delayMs == b.delayMs && a.status == b.status
        && a.argv == b.argv;
}

inline bool operator!=(const ReadyProbe& a, const ReadyProbe& b)
{
    return !(a == b);
}

// A probe repeated while the service runs: failures in a row make it unhealthy.
struct HealthCheck {
    static constexpr int kDefaultIntervalMs = 10000;
    static constexpr int kDefaultTimeoutMs = 5000;
    static constexpr int kDefaultFailures = 3;

    ReadyProbe probe; // Tcp, Http or Exec
    int intervalMs = kDefaultIntervalMs; // from the end of one probe to the start of the next
    int timeoutMs = kDefaultTimeoutMs; // a probe not done by then has failed
    int failures = kDefaultFailures; // in a row
    bool restartOnUnhealthy = true; // through the stop signal and stopTimeout, counted as a restart
};

inline bool operator==(const HealthCheck& a, const HealthCheck& b)
{
    return a.probe == b.probe && a.intervalMs == b.intervalMs && a.timeoutMs == b.timeoutMs && a.failures == b.failures
        && a.restartOnUnhealthy == b.restartOnUnhealthy;
}

// The optional members of a service's element, named as in the file. Each default is what a file without the member
// has always meant, but for stopTimeout: a stop asks the program to end before it kills it.
struct ServiceSettings {
    enum class RestartOn {
        Always,
        Failure, // only after a non-zero exit code, a crash or a launch that failed
    };
    // A name without a value is removed from the inherited environment.
    using Environment = QMap<QString, std::optional<QString>>;

    static constexpr int kDefaultStopTimeoutMs = 3000;
    static constexpr int kDefaultRestartDelayMs = 3000;
    static constexpr int kDefaultReadyTimeoutMs = 60000;

    // Empty: the program's own folder when it is found, else ours. A relative one is taken from the application folder.
    QString workdir;
    // When set, the argument list exactly as given; args is then not split (it stays in the file all the same).
    std::optional<QStringList> argv;
    Environment env;
    int stopTimeout = kDefaultStopTimeoutMs; // ms from the request to end until the tree is killed; 0 kills at once
    QString stopSignal; // how the request to end is made (StopSignal's names); empty: the system's default
    // The program is meant to leave a daemon behind and end: the daemon, the one leader left or the pid in pidFile
    // (relative to the working folder), is then supervised as the program.
    bool daemon = false;
    QString pidFile;
    int restartDelay = kDefaultRestartDelayMs; // ms, the first pause after an end
    double restartBackoff = 1; // each further pause in a row is this much longer
    std::optional<int> restartMaxDelay; // ms, the longest pause
    std::optional<int> restartResetAfter; // ms: a run at least this long makes the next pause restartDelay again
    RestartOn restartOn = RestartOn::Always;
    std::optional<int> giveUpAfter; // this many ends within giveUpWindow, and the service is not started again
    std::optional<int> giveUpWindow; // ms; unset: any giveUpAfter ends since the switch was turned on
    // The log file's limits; unset: the defaults of etc/comm.conf. Both 0: the service has no log file.
    std::optional<int> logMaxBytes; // 0: never rotated
    std::optional<int> logKeep; // older files kept
    bool tty = false; // the program runs on a pseudo-terminal of its own, not on pipes
    // Ids of the services that are switched on before it and must be ready before it starts; it is stopped before
    // them.
    QStringList dependsOn;
    // Unset: ready once launched. Set: "starting" until the probe succeeds; not within readyTimeout is a failed run.
    std::optional<ReadyProbe> ready;
    int readyTimeout = kDefaultReadyTimeoutMs; // ms
    // Unset: no checks once it is ready.
    std::optional<HealthCheck> health;
};

inline bool operator==(const ServiceSettings& a, const ServiceSettings& b)
{
    return a.workdir == b.workdir && a.argv == b.argv && a.env == b.env && a.stopTimeout == b.stopTimeout
        && a.stopSignal == b.stopSignal && a.daemon == b.daemon && a.pidFile == b.pidFile
        && a.restartDelay == b.restartDelay && a.restartBackoff == b.restartBackoff
        && a.restartMaxDelay == b.restartMaxDelay && a.restartResetAfter == b.restartResetAfter
        && a.restartOn == b.restartOn && a.giveUpAfter == b.giveUpAfter && a.giveUpWindow == b.giveUpWindow
        && a.logMaxBytes == b.logMaxBytes && a.logKeep == b.logKeep && a.tty == b.tty && a.dependsOn == b.dependsOn
        && a.ready == b.ready && a.readyTimeout == b.readyTimeout && a.health == b.health;
}

inline bool operator!=(const ServiceSettings& a, const ServiceSettings& b)
{
    return !(a == b);
}

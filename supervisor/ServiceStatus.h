#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What a service's row, and the JSON API, show of it at one moment. A plain value, copied whole.
struct ServiceStatus {
    enum class State {
        Stopped, // never started, switched off, or ended with nothing to follow
        Starting, // launched, and not yet known to run
        Running,
        Stopping, // asked to end, and given its stop timeout before it is killed
        Waiting, // between two runs: restartInMs tells when the next starts
        GaveUp, // ended too often within its give-up window; starts again only when switched on
        Failed, // the last launch failed, and nothing follows it
        Retrying, // the last launch failed, and another follows its pause: restartInMs tells when
        Blocked, // switched on, and its run waits for the dependency waitingFor to be ready
        Readying, // launched, its program runs, and its ready probe has not succeeded yet: shown as "starting"
    };
    // Why a launch failed: what the row, the API and the balloon say in words.
    enum class Failure {
        None, // the last end was a run's
        NotFound,
        NotExecutable,
        NotForThisMachine, // a file the system cannot run: another machine's program, or no program at all
        WorkdirMissing,
        Other,
    };

    State state = State::Stopped;
    QString waitingFor; // Blocked: the id of the dependency it waits for
    qint64 pid = 0; // the program's own, never a launcher's; 0 while none is known
    QDateTime startedAt; // UTC, the launch of the current run; invalid while none runs
    qint64 uptimeMs = 0; // of the current run, when the status was taken
    qint64 restartInMs = 0; // Waiting: what is left of the pause, when the status was taken
    int restarts = 0; // launches since the service was switched on, less the first
    // The last end, once there is one; lastLines are that run's last output lines, at most three.
    bool hasExited = false;
    int lastExitCode = 0;
    bool lastExitCrashed = false;
    bool lastExitRequested = false; // a stop ended it, not the program itself
    QStringList lastLines;
    Failure launchFailure = Failure::None; // of the last end, when it was a launch that failed
    qint64 outputLines = 0; // output lines read since the supervisor was made, start and exit texts not counted
    // Health checks: unhealthy after the check's failures in a row, until the next run starts healthy again.
    bool unhealthy = false;
    qint64 healthFailures = 0; // failed health probes since the supervisor was made
    int healthFailuresInRow = 0; // of the current run
    // The last health probe of the current run; healthCheckedAt is invalid before the first.
    QDateTime healthCheckedAt; // UTC
    bool healthOk = false;
    QString healthText;

    // A run's processes may exist: its uptime counts and its usage is measured.
    bool hasRun() const
    {
        return state == State::Starting || state == State::Readying || state == State::Running
            || state == State::Stopping;
    }
    // Its program runs, asked to end or not: what the metrics count as up.
    bool isUp() const { return state == State::Readying || state == State::Running || state == State::Stopping; }
    // Between two runs, or a failed launch and the next: a timer brings the next attempt.
    bool isPaused() const { return state == State::Waiting || state == State::Retrying; }

    // As the JSON API names them: "stopped", "starting", "running", "stopping", "waiting", "gaveUp", "failed" (whether
    // another attempt follows or not), "waitingForDependency".
    static QString stateName(State state)
    {
        switch (state) {
        case State::Starting:
        case State::Readying:
            return QStringLiteral("starting");
        case State::Running:
            return QStringLiteral("running");
        case State::Stopping:
            return QStringLiteral("stopping");
        case State::Waiting:
            return QStringLiteral("waiting");
        case State::GaveUp:
            return QStringLiteral("gaveUp");
        case State::Failed:
        case State::Retrying:
            return QStringLiteral("failed");
        case State::Blocked:
            return QStringLiteral("waitingForDependency");
        case State::Stopped:
            break;
        }
        return QStringLiteral("stopped");
    }

    // As the JSON API and tendwell-ctl give them; empty for None.
    static QString failureName(Failure failure)
    {
        switch (failure) {
        case Failure::NotFound:
            return QStringLiteral("not found");
        case Failure::NotExecutable:
            return QStringLiteral("not executable");
        case Failure::NotForThisMachine:
            return QStringLiteral("not a program for this machine");
        case Failure::WorkdirMissing:
            return QStringLiteral("working folder missing");
        case Failure::Other:
            return QStringLiteral("could not be started");
        case Failure::None:
            break;
        }
        return QString();
    }
};

Q_DECLARE_METATYPE(ServiceStatus)
Q_DECLARE_METATYPE(ServiceStatus::Failure)

#pragma once

#include "RestartSchedule.h"
#include "ServiceSettings.h"
#include "ServiceStatus.h"

#include <QDateTime>
#include <QStringList>

#include <chrono>
#include <optional>

// One service's life: which state it is in, what is wanted of it, and what each event does there. Every change goes
// through handle(), which looks the edge up in one table of states × events, checks that the event may come in the
// current state, carries the edge out (a launch, a request to end, a kill, a timer) through its Host, and announces
// the new status once. It does no work itself, so tests drive it with a fake clock and a fake launcher.
// Not thread-safe: its owner serializes the calls.
class ServiceMachine final
{
public:
    using Clock = std::chrono::steady_clock;
    using State = ServiceStatus::State;

    enum class Event {
        SwitchedOn, // asked to run: a click, the API, autostart
        SwitchedOff, // asked to stop
        Launched, // the program runs: pid is its own
        LaunchFailed, // the program could not be started: exitCode tells how
        Ended, // the program ended by itself or because it was asked to: exitCode, crashed, lastLines
        Timer, // the pause before the next run has passed
        StopTimeout, // the program was asked to end stopTimeout ago and still runs
        Reload, // the service's settings changed: they apply from the next decision on, its run keeps its own
        Removed, // the service left the table: its run may go on, but nothing follows it
        Adopted, // the program left a daemon behind, which is now supervised as the program: pid is the daemon's
        DependencyChanged, // a service it depends on, or one that depends on it, changed its state
        Ready, // the ready probe succeeded
        ReadyTimeout, // the program was launched readyTimeout ago and is not ready yet
        HealthProbed, // a health probe of the running program is done: healthOk, probeText
    };
    static constexpr int kStates = 10;
    static constexpr int kEvents = 14;

    struct Input {
        Event event = Event::SwitchedOn;
        qint64 pid = 0;
        int exitCode = 0;
        bool crashed = false;
        QStringList lastLines;
        ServiceStatus::Failure failure = ServiceStatus::Failure::None; // LaunchFailed: why
        bool healthOk = false; // HealthProbed: the probe succeeded
        QString probeText; // HealthProbed: what it said
    };

    // What decides what follows a run: the service's record as it is now.
    struct Policy {
        bool autorestart = false;
        ServiceSettings settings;
    };

    struct Timer {
        Clock::time_point at;
        Event event = Event::Timer;
    };

    // What the machine acts through. The owner carries each call out, then reports back through handle(): a launch
    // with Launched or LaunchFailed, then Ended; a timer with its event once it is due.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual Clock::time_point now() const = 0;
        virtual QDateTime utcNow() const = 0;
        virtual void launch() = 0;
        // Asks the program to end; false while there is no one to ask yet (the machine asks again once it runs).
        virtual bool askToEnd() = 0;
        virtual void kill() = 0;
        // The one timer of the service: set anew, or none.
        virtual void setTimer(const std::optional<Timer>& timer) = 0;
        virtual void announce() = 0;
        // The first service it depends on that is not ready yet; empty when none is (or it depends on none).
        virtual QString blockedBy() const { return {}; }
        // A service that depends on it still runs: its stop waits until none does.
        virtual bool holdsStop() const { return false; }
        // Starts the service's ready probe on the run just launched; its success comes back as Ready.
        virtual void watchReady() { }
    };

    ServiceMachine(Host& host, const Policy& policy);
    Q_DISABLE_COPY_MOVE(ServiceMachine)

    // Applies one event. False for an event that cannot come in the current state, which changes nothing.
    bool handle(const Input& input);
    bool handle(Event event);
    // Keeps the policy for what follows, then handles Reload.
    void reload(const Policy& policy);

    State state() const { return m_status.state; }
    // Whether the service is to run: what its switch shows. Off from the moment it is asked to stop, on through a
    // pause, and on through a stop that a start has taken over.
    bool wanted() const { return m_wanted; }
    // A run's processes may exist: from the launch until its end is handled.
    bool hasRun() const { return m_status.hasRun(); }
    // Nothing runs and nothing is to follow: stopped, gave up or failed.
    bool atRest() const { return !hasRun() && !m_status.isPaused() && m_status.state != State::Blocked; }
    bool removed() const { return m_removed; }
    const std::optional<Timer>& timer() const { return m_timer; }
    // When the current or last run was launched, on the host's clock.
    Clock::time_point startedAt() const { return m_startedAt; }
    // The status with its uptime and the pause left counted to now.
    ServiceStatus status() const;
    void countOutputLines(qint64 lines) { m_status.outputLines += lines; }

    static QString stateName(State state) { return ServiceStatus::stateName(state); }
    static QString eventName(Event event);

private:
    // What an edge does; each cell of the table names one.
    enum class Step {
        Refuse, // cannot happen in this state
        Ignore, // may happen, and changes nothing
        Launch, // switched on from rest: a run, its restarts counted afresh
        Resume, // switched on in a pause: the next run at once, the count goes on
        Relaunch, // the pause has passed
        TakeOver, // switched on while stopping: the next run follows the end at once
        LetGo, // switched off while stopping: no run follows after all
        Confirm, // the launch succeeded
        AskToEnd, // switched off while a run goes on
        AskNow, // the program an earlier stop could not reach yet runs now
        Decide, // the run ended by itself: what follows, by the policy
        EndStop, // a stopped run ended: at rest, or the run a start asked for
        CancelPause, // switched off or removed in a pause
        Kill, // the stop timeout has passed
        Recheck, // a pause under new settings: still followed by a run?
        Forget, // removed: nothing follows the run
        Follow, // the daemon is the program now; a stop already asked reaches it too
        Unblock, // waiting for a dependency: starts once none is missing
        Release, // stopping, the request to end held for a dependent: asked once none runs
        MarkReady, // the probe succeeded: running
        NotReady, // not ready in time: killed, and its end is a failed run
        CountHealth, // a health probe's result: unhealthy after failures in a row, then restarted unless told not to
    };
    static const Step kTable[kStates][kEvents];

    void enter(State state);
    // Starts a run, or waits for the dependencies first.
    void begin(bool fresh);
    void startRun();
    void askToEnd();
    void endRun(const Input& input, bool requested);
    void decide(const Input& input);
    void setTimer(std::optional<Timer> timer);
    void countHealth(const Input& input);

    Host& m_host;
    Policy m_policy;
    ServiceStatus m_status;
    bool m_wanted = false;
    bool m_removed = false;
    bool m_endAsked = false; // the current run has been asked to end, or killed
    int m_runStopTimeoutMs = ServiceSettings::kDefaultStopTimeoutMs; // the current run's, as it was launched
    std::optional<HealthCheck> m_runHealth; // the current run's, as it was launched
    bool m_healthRestart = false; // the current stop is an unhealthy run's restart: the count of restarts goes on
    int m_launches = 0; // since the service was switched on
    RestartSchedule m_schedule;
    Clock::time_point m_startedAt;
    std::optional<Timer> m_timer;
};

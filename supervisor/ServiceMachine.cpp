#include "ServiceMachine.h"

#include <algorithm>

using std::chrono::milliseconds;

// clang-format off
// A row per state, a column per event; a new state is a new row (and its name in ServiceStatus).
const ServiceMachine::Step ServiceMachine::kTable[kStates][kEvents] = {
    //               SwitchedOn      SwitchedOff        Launched       LaunchFailed   Ended          Timer           StopTimeout   Reload         Removed            Adopted       DependencyChanged Ready            ReadyTimeout    HealthProbed
    /* Stopped  */ { Step::Launch,   Step::Ignore,      Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Starting */ { Step::Ignore,   Step::AskToEnd,    Step::Confirm, Step::Decide,  Step::Refuse,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Running  */ { Step::Ignore,   Step::AskToEnd,    Step::Refuse,  Step::Refuse,  Step::Decide,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Follow, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::CountHealth },
    /* Stopping */ { Step::TakeOver, Step::LetGo,       Step::AskNow,  Step::EndStop, Step::EndStop, Step::Refuse,   Step::Kill,   Step::Ignore,  Step::Forget,      Step::Follow, Step::Release,    Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Waiting  */ { Step::Resume,   Step::CancelPause, Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Relaunch, Step::Refuse, Step::Recheck, Step::CancelPause, Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* GaveUp   */ { Step::Launch,   Step::Ignore,      Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Failed   */ { Step::Launch,   Step::Ignore,      Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Retrying */ { Step::Resume,   Step::CancelPause, Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Relaunch, Step::Refuse, Step::Recheck, Step::CancelPause, Step::Refuse, Step::Ignore,     Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Blocked  */ { Step::Ignore,   Step::CancelPause, Step::Refuse,  Step::Refuse,  Step::Refuse,  Step::Refuse,   Step::Refuse, Step::Unblock, Step::CancelPause, Step::Refuse, Step::Unblock,    Step::Ignore,    Step::Refuse,   Step::Ignore },
    /* Readying */ { Step::Ignore,   Step::AskToEnd,    Step::Refuse,  Step::Refuse,  Step::Decide,  Step::Refuse,   Step::Refuse, Step::Ignore,  Step::Forget,      Step::Follow, Step::Ignore,     Step::MarkReady, Step::NotReady, Step::Ignore },
};
// clang-format on

ServiceMachine::ServiceMachine(Host& host, const Policy& policy)
    : m_host(host)
    , m_policy(policy)
{
}

bool ServiceMachine::handle(const Input& input)
{
    const Step step = kTable[int(m_status.state)][int(input.event)];
    if (step == Step::Refuse)
        return false;
    const State before = m_status.state;
    const qint64 pidBefore = m_status.pid;
    const QString waitingForBefore = m_status.waitingFor;
    if (input.event == Event::Removed)
        m_removed = true;
    switch (step) {
    case Step::Refuse:
    case Step::Ignore:
        break;
    case Step::Launch: // Stopped, GaveUp, Failed -> Starting, Blocked
        m_wanted = true;
        begin(true);
        break;
    case Step::Resume: // Waiting, Retrying -> Starting, Blocked
    case Step::Relaunch: // Waiting, Retrying -> Starting, Blocked
        begin(false);
        break;
    case Step::Unblock: // Blocked -> Starting, or Blocked on the next missing dependency
        m_status.waitingFor = m_host.blockedBy();
        if (m_status.waitingFor.isEmpty())
            startRun();
        break;
    case Step::Release: // Stopping, the request held until now
        if (!m_endAsked)
            askToEnd();
        break;
    case Step::TakeOver: // Stopping, wanted again
        m_wanted = true;
        break;
    case Step::LetGo: // Stopping, no longer wanted
    case Step::Forget: // any state but Waiting, no longer wanted
        m_wanted = false;
        m_healthRestart = false;
        break;
    case Step::Confirm: // Starting -> Running, or Readying while its probe has not succeeded
        m_status.pid = input.pid;
        if (!m_policy.settings.ready) {
            enter(State::Running);
            break;
        }
        enter(State::Readying);
        setTimer(Timer { m_host.now() + milliseconds(m_policy.settings.readyTimeout), Event::ReadyTimeout });
        m_host.watchReady();
        break;
    case Step::MarkReady: // Readying -> Running
        setTimer(std::nullopt);
        enter(State::Running);
        break;
    case Step::NotReady: // Readying, its end to follow
        setTimer(std::nullopt);
        m_host.kill();
        m_endAsked = true;
        break;
    case Step::CountHealth: // Running, or -> Stopping for a restart once unhealthy
        countHealth(input);
        break;
    case Step::AskToEnd: // Starting, Readying, Running -> Stopping
        m_wanted = false;
        enter(State::Stopping);
        askToEnd();
        break;
    case Step::AskNow: // Stopping, the program known now
        m_status.pid = input.pid;
        if (!m_endAsked)
            askToEnd();
        break;
    case Step::Follow: // Running, Stopping: the daemon's pid
        m_status.pid = input.pid;
        // The request went to the process that has left; the stop's timer keeps running.
        if (m_endAsked && m_runStopTimeoutMs > 0)
            m_host.askToEnd();
        break;
    case Step::Decide: // Starting, Readying, Running -> Waiting, Retrying, GaveUp, Stopped, Failed
        endRun(input, false);
        decide(input);
        break;
    case Step::EndStop: // Stopping -> Stopped, or Starting (Blocked) for the run a start asked for
        endRun(input, true);
        if (m_wanted) {
            begin(!m_healthRestart);
        } else {
            m_wanted = false;
            enter(State::Stopped);
        }
        break;
    case Step::CancelPause: // Waiting, Retrying, Blocked -> Stopped
        m_wanted = false;
        setTimer(std::nullopt);
        enter(State::Stopped);
        break;
    case Step::Kill: // Stopping, its timer spent
        setTimer(std::nullopt);
        m_host.kill();
        break;
    case Step::Recheck: // Waiting, Retrying -> Stopped when the new settings restart no more
        if (!m_policy.autorestart) {
            m_wanted = false;
            setTimer(std::nullopt);
            enter(State::Stopped);
        }
        break;
    }
    if (m_status.state != before || m_status.pid != pidBefore || m_status.waitingFor != waitingForBefore
        || step == Step::CountHealth)
        m_host.announce();
    return true;
}

bool ServiceMachine::handle(Event event)
{
    Input input;
    input.event = event;
    return handle(input);
}

void ServiceMachine::reload(const Policy& policy)
{
    m_policy = policy;
    handle(Event::Reload);
}

ServiceStatus ServiceMachine::status() const
{
    ServiceStatus status = m_status;
    const Clock::time_point now = m_host.now();
    if (m_status.hasRun())
        status.uptimeMs = std::chrono::duration_cast<milliseconds>(now - m_startedAt).count();
    else if (m_status.isPaused() && m_timer)
        status.restartInMs = std::max<qint64>(0, std::chrono::duration_cast<milliseconds>(m_timer->at - now).count());
    return status;
}

QString ServiceMachine::eventName(Event event)
{
    switch (event) {
    case Event::SwitchedOn:
        return QStringLiteral("switched on");
    case Event::SwitchedOff:
        return QStringLiteral("switched off");
    case Event::Launched:
        return QStringLiteral("launched");
    case Event::LaunchFailed:
        return QStringLiteral("launch failed");
    case Event::Ended:
        return QStringLiteral("ended");
    case Event::Timer:
        return QStringLiteral("timer");
    case Event::StopTimeout:
        return QStringLiteral("stop timeout");
    case Event::Reload:
        return QStringLiteral("reload");
    case Event::Adopted:
        return QStringLiteral("adopted");
    case Event::DependencyChanged:
        return QStringLiteral("dependency changed");
    case Event::Ready:
        return QStringLiteral("ready");
    case Event::ReadyTimeout:
        return QStringLiteral("ready timeout");
    case Event::HealthProbed:
        return QStringLiteral("health probed");
    case Event::Removed:
        break;
    }
    return QStringLiteral("removed");
}

void ServiceMachine::enter(State state)
{
    m_status.state = state;
    if (state != State::Blocked)
        m_status.waitingFor.clear();
}

void ServiceMachine::begin(bool fresh)
{
    if (fresh) {
        m_schedule = RestartSchedule();
        m_launches = 0;
    }
    const QString missing = m_host.blockedBy();
    if (missing.isEmpty()) {
        startRun();
        return;
    }
    setTimer(std::nullopt);
    m_status.pid = 0;
    enter(State::Blocked);
    m_status.waitingFor = missing;
}

void ServiceMachine::startRun()
{
    setTimer(std::nullopt);
    m_status.restarts = m_launches++;
    m_status.pid = 0;
    m_runStopTimeoutMs = m_policy.settings.stopTimeout;
    m_runHealth = m_policy.settings.health;
    m_healthRestart = false;
    // Each run starts healthy, with no probe of its own yet; the failures counted in all stay.
    m_status.unhealthy = false;
    m_status.healthFailuresInRow = 0;
    m_status.healthCheckedAt = QDateTime();
    m_status.healthOk = false;
    m_status.healthText.clear();
    m_endAsked = false;
    m_startedAt = m_host.now();
    m_status.startedAt = m_host.utcNow();
    enter(State::Starting);
    m_host.launch();
}

void ServiceMachine::askToEnd()
{
    // Released by DependencyChanged once the last dependent has ended.
    if (m_host.holdsStop())
        return;
    if (m_runStopTimeoutMs <= 0) {
        m_host.kill();
        m_endAsked = true;
        return;
    }
    if (!m_host.askToEnd())
        return;
    m_endAsked = true;
    setTimer(Timer { m_host.now() + milliseconds(m_runStopTimeoutMs), Event::StopTimeout });
}

void ServiceMachine::endRun(const Input& input, bool requested)
{
    setTimer(std::nullopt);
    m_status.pid = 0;
    m_status.startedAt = QDateTime();
    m_status.hasExited = true;
    m_status.lastExitCode = input.exitCode;
    m_status.lastExitCrashed = input.crashed;
    m_status.lastExitRequested = requested;
    m_status.lastLines = input.lastLines;
    m_status.launchFailure = input.event == Event::LaunchFailed ? input.failure : ServiceStatus::Failure::None;
}

void ServiceMachine::decide(const Input& input)
{
    // A program that ends before it was ready is a failed start, as one that could not be launched; only a launch
    // that failed is retried as one, with its reason.
    const bool launchFailed = input.event == Event::LaunchFailed;
    const bool launched = !launchFailed && m_status.state != State::Readying;
    RestartSchedule::Decision decision;
    if (!m_removed && m_policy.autorestart) {
        const bool failed = !launched || input.crashed || input.exitCode != 0;
        const Clock::time_point now = m_host.now();
        const auto uptime = std::chrono::duration_cast<milliseconds>(now - m_startedAt);
        decision = m_schedule.afterRun(m_policy.settings, uptime, failed, now);
    }
    switch (decision.next) {
    case RestartSchedule::Next::Restart:
        setTimer(Timer { m_host.now() + decision.pause, Event::Timer });
        enter(launchFailed ? State::Retrying : State::Waiting);
        return;
    case RestartSchedule::Next::GiveUp:
        m_wanted = false;
        enter(State::GaveUp);
        return;
    case RestartSchedule::Next::Stop:
        break;
    }
    m_wanted = false;
    enter(launched ? State::Stopped : State::Failed);
}

void ServiceMachine::countHealth(const Input& input)
{
    if (!m_runHealth)
        return;
    m_status.healthCheckedAt = m_host.utcNow();
    m_status.healthOk = input.healthOk;
    m_status.healthText = input.probeText;
    if (input.healthOk) {
        m_status.healthFailuresInRow = 0;
        m_status.unhealthy = false;
        return;
    }
    ++m_status.healthFailures;
    ++m_status.healthFailuresInRow;
    if (m_status.unhealthy || m_status.healthFailuresInRow < m_runHealth->failures)
        return;
    m_status.unhealthy = true;
    if (!m_runHealth->restartOnUnhealthy)
        return;
    // Still wanted: the end is followed at once by the next run, counted as a restart.
    m_healthRestart = true;
    enter(State::Stopping);
    askToEnd();
}

void ServiceMachine::setTimer(std::optional<Timer> timer)
{
    if (!timer && !m_timer)
        return;
    m_timer = timer;
    m_host.setTimer(m_timer);
}

/*
 * Drives a service state machine with short text scripts and checks the state it reaches, whether
 * the service is still wanted, and the calls it made on its host, in order. A script is a row of
 * tokens: Fixture::drive splits it, and apply either changes the fake host, reloads a policy or
 * hands the machine an event built by input(). Policies are built from names in the same way, by
 * policy(). The fake host owns the clock and fires nothing by itself, so a test must send
 * launches, ends and timeouts as tokens. Tests that compare calls first clear the host's list, so
 * that the path leading to a state leaves no trace in the result.
 */
#include "ServiceMachine.h"

#include <QtTest>

#include <chrono>
#include <memory>

using State = ServiceStatus::State;
using Event = ServiceMachine::Event;
using std::chrono::milliseconds;

// The data tables hold a State column, which QTest can store and fetch only for a type known to
// the meta-type system. The macro must stand at global scope, hence its place before the unnamed
// namespace.
Q_DECLARE_METATYPE(ServiceStatus::State)

namespace
{

// The API calls both failed states "failed"; the tests tell them apart.
QString stateLabel(State state)
{
    // Retrying gets a word of its own, so that a row can expect "announce retrying" where another
    // expects "announce failed".
    return state == State::Retrying ? QStringLiteral("retrying") : ServiceMachine::stateName(state);
}

// A clock that moves only when told, and a launcher that only writes down what it was asked.
class FakeHost final : public ServiceMachine::Host
{
public:
    ServiceMachine::Clock::time_point now() const override { return m_now; }
    QDateTime utcNow() const override
    {
        // The wall clock is derived from the same m_now as the steady one, so advance() moves both
        // by the same amount. At the starting value of 1000000 ms it reads 00:16:40.
        return QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC)
            .addMSecs(std::chrono::duration_cast<milliseconds>(m_now.time_since_epoch()).count());
    }
    // Records the request and reports no outcome: the machine stays in Starting until the script
    // sends "launched" or "failed".
    void launch() override { calls.append(QStringLiteral("launch")); }
    // The answer tells the machine whether a program was there to be asked. On false the rows
    // expect no stop timer, and a new request once the launch is reported.
    bool askToEnd() override
    {
        calls.append(QStringLiteral("ask"));
        return reachable;
    }
    void kill() override { calls.append(QStringLiteral("kill")); }
    // The host holds one timer at most: a new one replaces the last, and an empty optional clears
    // it.
    void setTimer(const std::optional<ServiceMachine::Timer>& timer) override
    {
        if (!timer) {
            calls.append(QStringLiteral("timer none"));
            return;
        }
        // The delay is taken relative to the fake now, so a row can name it outright: a timer due
        // 3000 ms ahead is written as "timer 3000" whatever the clock reads.
        const auto in = std::chrono::duration_cast<milliseconds>(timer->at - m_now).count();
        // The event's name is part of the text because a restart pause and a stop timeout can have
        // the same length: "timer 3000 timer" is the first, "timer 3000 stop timeout" the second.
        calls.append(QStringLiteral("timer %1 %2").arg(in).arg(ServiceMachine::eventName(timer->event)));
    }
    // Reads the state at the moment of the call, so the record also proves that the machine had
    // already changed state when it announced. The pointer must be set before the first
    // announcement, or this dereferences null.
    void announce() override { calls.append(QStringLiteral("announce ") + stateLabel(machine->state())); }
    // An empty string means that no dependency is missing.
    QString blockedBy() const override { return missing; }
    void watchReady() override { calls.append(QStringLiteral("watch")); }
    bool holdsStop() const override { return held; }

    // Moves the time and nothing else. A timer that falls due is not delivered; the test has to
    // send "timer", "timeout" or "unready" itself.
    void advance(int ms) { m_now += milliseconds(ms); }

    // Not owned. The machine takes its host by reference when it is built, so the host comes first
    // and this is filled in afterwards.
    ServiceMachine* machine = nullptr;
    QStringList calls;
    // No token sets this back to true, so after "unreachable" it stays false for the rest of a
    // script.
    bool reachable = true;
    QString missing; // the dependency that is not ready
    bool held = false; // a dependent still runs

private:
    ServiceMachine::Clock::time_point m_now { milliseconds(1000000) };
};

// Builds a policy from the parts of its name. The tests are independent, so parts combine: "ready
// on failure" has a ready probe and restarts on failure. The name is not checked: one that matches
// nothing, such as "restart", keeps the default settings with autorestart on.
ServiceMachine::Policy policy(const QString& name)
{
    ServiceMachine::Policy policy;
    // "kill at once" ends in "once" too, so that policy also runs without autorestart.
    policy.autorestart = !name.endsWith(QLatin1String("once"));
    if (name.startsWith(QLatin1String("ready"))) {
        // The probe has to exist before its fields can be reached through the arrow. The 5000 set
        // below comes back in the rows as "timer 5000 ready timeout".
        policy.settings.ready = ReadyProbe {};
        policy.settings.ready->delayMs = 100;
        policy.settings.readyTimeout = 5000;
    }
    if (name.contains(QLatin1String("health"))) {
        HealthCheck health;
        health.probe.kind = ReadyProbe::Kind::Tcp;
        // Two failures in a row make a run unhealthy; one failure, or two with a success between
        // them, do not.
        health.failures = 2;
        health.restartOnUnhealthy = !name.endsWith(QLatin1String("-kept"));
        policy.settings.health = health;
    }
    // With no time to wait, the machine kills where it would otherwise ask, and sets no stop
    // timer.
    if (name == QLatin1String("kill at once"))
        policy.settings.stopTimeout = 0;
    // The very first failed end or failed launch is then the last: the machine goes to GaveUp
    // without a pause.
    if (name == QLatin1String("gives up"))
        policy.settings.giveUpAfter = 1;
    if (name.endsWith(QLatin1String("on failure")))
        policy.settings.restartOn = ServiceSettings::RestartOn::Failure;
    return policy;
}

// "on", "off", "launched:42", "failed" (the program was not found), "ended:3", "crashed:9", "timer", "timeout",
// "reload", "removed", "adopted:77", "dep", "ready", "unready", "healthy", "sick" (a health probe that failed).
ServiceMachine::Input input(const QString& token)
{
    // Splits at the colon: "launched:42" gives "launched" and 42. A token without a number, such
    // as "on", gives 0, since an empty string converts to 0.
    const QString name = token.section(QLatin1Char(':'), 0, 0);
    const int value = token.section(QLatin1Char(':'), 1).toInt();
    ServiceMachine::Input in;
    // Two pairs of tokens share an event: "ended" and "crashed" are both Ended, "healthy" and
    // "sick" both HealthProbed. The name tells them apart again further down, so a new token that
    // shares an event needs its own test there.
    static const QMap<QString, Event> events {
        { QStringLiteral("on"), Event::SwitchedOn },         { QStringLiteral("off"), Event::SwitchedOff },
        { QStringLiteral("launched"), Event::Launched },     { QStringLiteral("failed"), Event::LaunchFailed },
        { QStringLiteral("ended"), Event::Ended },           { QStringLiteral("crashed"), Event::Ended },
        { QStringLiteral("timer"), Event::Timer },           { QStringLiteral("timeout"), Event::StopTimeout },
        { QStringLiteral("reload"), Event::Reload },         { QStringLiteral("removed"), Event::Removed },
        { QStringLiteral("dep"), Event::DependencyChanged }, { QStringLiteral("ready"), Event::Ready },
        { QStringLiteral("unready"), Event::ReadyTimeout },  { QStringLiteral("adopted"), Event::Adopted },
        { QStringLiteral("healthy"), Event::HealthProbed },  { QStringLiteral("sick"), Event::HealthProbed },
    };
    // QMap::value returns a default Event for a key it lacks, so without this check a misspelt
    // token could pass as some other event.
    Q_ASSERT(events.contains(name));
    in.event = events.value(name);
    // The one number of a token is a pid for "launched" and "adopted" and an exit code for "ended"
    // and "crashed". Other events carry pid 0.
    in.pid = in.event == Event::Launched || in.event == Event::Adopted ? value : 0;
    // A failed launch has no exit code of its own to give in the token, so it gets 255, the value
    // endIsRecorded expects back.
    in.exitCode = in.event == Event::LaunchFailed ? 255 : value;
    if (in.event == Event::LaunchFailed)
        in.failure = ServiceStatus::Failure::NotFound;
    // "ended:9" and "crashed:9" carry the same exit code and differ in this flag alone.
    in.crashed = name == QLatin1String("crashed");
    in.healthOk = name == QLatin1String("healthy");
    // Filled for every event, but it has a meaning only with HealthProbed. The two texts are what
    // healthCourseOfTwoRuns looks for in the status.
    in.probeText = in.healthOk ? QStringLiteral("HTTP 200") : QStringLiteral("HTTP 503");
    return in;
}

// One machine with its host, both made anew for each test or row, so no state passes from one to
// the next.
struct Fixture {
    explicit Fixture(const QString& policyName)
        : machine(host, policy(policyName))
    {
        // Set once both members exist and before any event is sent, as announce() reads the state
        // through it.
        host.machine = &machine;
    }
    // An event, "reload:POLICY", which reloads with that policy, or a change of the host that is no event:
    // "unreachable" makes the next requests to end find no program, "missing:ID" leaves a dependency not ready and
    // "present" none, "held" has a dependent run and "free" none.
    bool apply(const QString& token)
    {
        // The host tokens change what the host will answer next and tell the machine nothing. To
        // make it look again, an event must follow, as in "present dep".
        if (token == QLatin1String("unreachable")) {
            host.reachable = false;
        } else if (token.startsWith(QLatin1String("missing:"))) {
            host.missing = token.section(QLatin1Char(':'), 1);
        } else if (token == QLatin1String("present")) {
            host.missing.clear();
        } else if (token == QLatin1String("held") || token == QLatin1String("free")) {
            host.held = token == QLatin1String("held");
        } else if (token.startsWith(QLatin1String("reload:"))) {
            // "reload:once" brings a new policy through reload(), while a plain "reload" has no
            // colon, falls through to handle() and keeps the policy.
            machine.reload(policy(token.section(QLatin1Char(':'), 1)));
        } else {
            // False when the machine refuses the event in its present state. An event that is
            // accepted but changes nothing still gives true.
            return machine.handle(input(token));
        }
        return true;
    }
    // Applies the tokens from left to right and fails on the first that is refused, naming it. The
    // failed check returns from drive() alone: the calling test is marked as failed but goes on.
    // An empty path applies nothing.
    void drive(const QString& path)
    {
        for (const QString& token : path.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(apply(token), qPrintable(token));
    }

    // Must be declared before the machine: members are built in this order and the machine's
    // constructor takes the host. They are destroyed in reverse, so the host also outlives the
    // machine.
    FakeHost host;
    ServiceMachine machine;
};

} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestServiceMachine : public QObject
{
    Q_OBJECT

private slots:
    void edge_data();
    void edge();
    void refusedEventChangesNothing_data();
    void refusedEventChangesNothing();
    void endIsRecorded_data();
    void endIsRecorded();
    void restartsAreCountedUntilSwitchedOnAfresh();
    void pausesFollowTheBackOff();
    void runKeepsTheStopTimeoutItWasLaunchedWith();
    void statusCountsToNow();
    void waitsForEachDependencyInTurn();
    void healthCourseOfTwoRuns();
};

// One row per edge, grouped by the state it leaves. The delays of 3000 are those of policies that
// set no delay or stop timeout themselves.
void TestServiceMachine::edge_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("path"); // the events that reach the state the edge leaves
    QTest::addColumn<QString>("event");
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<QStringList>("calls"); // what the edge asked of its host, in order

    // Values are streamed in the order in which the columns were added above, so a change to
    // either order must be made in both.
    const auto row
        = [](const char* name, const char* policy, const char* path, const char* event, State state, bool wanted,
             const QStringList& calls) { QTest::newRow(name) << policy << path << event << state << wanted << calls; };
    const QString starting = QStringLiteral("announce starting");
    // Stopped
    row("stopped, switched on", "restart", "", "on", State::Starting, true, { "launch", starting });
    // An empty list means that the event was accepted and asked nothing of the host. A refused
    // event would fail in drive(); those have their own table further down.
    row("stopped, switched off", "restart", "", "off", State::Stopped, false, {});
    row("stopped, reload", "restart", "", "reload", State::Stopped, false, {});
    row("stopped, removed", "restart", "", "removed", State::Stopped, false, {});
    // Starting
    row("starting, switched on", "restart", "on", "on", State::Starting, true, {});
    // Without a ready probe the reported launch is enough to count as running. With one, the same
    // event leads to Readying instead.
    row("starting, launched", "restart", "on", "launched:42", State::Running, true, { "announce running" });
    row("starting, switched off", "restart", "on", "off", State::Stopping, false,
        { "ask", "timer 3000 stop timeout", "announce stopping" });
    // The request found no program, so there is nothing to time yet: no stop timer is set. The
    // request is made again when the launch is reported, as the row "stopping, launched: asked
    // now" shows.
    row("starting, switched off before the program is known", "restart", "unreachable on", "off", State::Stopping,
        false, { "ask", "announce stopping" });
    row("starting, switched off, kill at once", "kill at once", "on", "off", State::Stopping, false,
        { "kill", "announce stopping" });
    row("starting, launch failed, no restart", "once", "on", "failed", State::Failed, false, { "announce failed" });
    // A failed launch gets the same pause as an ended run but a state of its own, Retrying instead
    // of Waiting.
    row("starting, launch failed, restart", "restart", "on", "failed", State::Retrying, true,
        { "timer 3000 timer", "announce retrying" });
    row("starting, launch failed, gives up", "gives up", "on", "failed", State::GaveUp, false, { "announce gaveUp" });
    row("starting, reload", "restart", "on", "reload", State::Starting, true, {});
    // Removal withdraws the wish to run but does not stop the program: the state stays, nothing is
    // asked, and the end that comes later is not followed by a restart.
    row("starting, removed", "restart", "on", "removed", State::Starting, false, {});
    // Running, with a health check that takes two failures in a row
    const QStringList unhealthyStop { "ask", "timer 3000 stop timeout", "announce stopping" };
    // A probe is announced even though the state stays Running, because the status it reports has
    // changed.
    row("running, a health probe succeeds", "health", "on launched:42", "healthy", State::Running, true,
        { "announce running" });
    row("running, a first health probe fails", "health", "on launched:42", "sick", State::Running, true,
        { "announce running" });
    // The second failure reaches the limit of 2. The machine stops the run itself, so wanted stays
    // true, unlike a stop by "off".
    row("running, a second failure in a row: restarted", "health", "on launched:42 sick", "sick", State::Stopping, true,
        unhealthyStop);
    // The success sets the count in a row back to 0, so the last failure is number 1 again and the
    // run goes on.
    row("running, a success between two failures", "health", "on launched:42 sick healthy", "sick", State::Running,
        true, { "announce running" });
    row("running, unhealthy and kept", "health-kept", "on launched:42 sick", "sick", State::Running, true,
        { "announce running" });
    row("running, unhealthy, kept, failing on", "health-kept", "on launched:42 sick sick", "sick", State::Running, true,
        { "announce running" });
    row("running, a health probe without a check", "restart", "on launched:42", "sick", State::Running, true,
        { "announce running" });
    row("running, unhealthy, its program unreachable", "health", "on launched:42 unreachable sick", "sick",
        State::Stopping, true, { "ask", "announce stopping" });
    // A stop for health is followed by a launch with no pause between: the list has no "timer 3000
    // timer". The "timer none" clears the stop timeout of the run that ended.
    row("stopping for health, ended: the next run at once", "health", "on launched:42 sick sick", "ended:0",
        State::Starting, true, { "timer none", "launch", "announce starting" });
    // Switching off during the machine's own stop cancels the restart that was to follow.
    row("stopping for health, switched off, ended", "health", "on launched:42 sick sick off", "ended:0", State::Stopped,
        false, { "timer none", "announce stopped" });
    row("stopping for health, switched off and on, ended", "health", "on launched:42 sick sick off on", "ended:0",
        State::Starting, true, { "timer none", "launch", "announce starting" });
    // The kill is not announced, as the state remains Stopping until the end is reported.
    row("stopping for health, its timeout", "health", "on launched:42 sick sick", "timeout", State::Stopping, true,
        { "timer none", "kill" });
    // Health probes outside a ready run change nothing.
    row("stopped, a health probe", "health", "", "sick", State::Stopped, false, {});
    // Here and in the rows below the probe is accepted and ignored, not refused, so a result that
    // arrives late does no harm to the state.
    row("starting, a health probe", "health", "on", "sick", State::Starting, true, {});
    row("readying, a health probe", "ready health", "on launched:42", "sick", State::Readying, true, {});
    row("stopping, a health probe", "health", "on launched:42 off", "sick", State::Stopping, false, {});
    row("waiting, a health probe", "health", "on launched:42 ended:1", "sick", State::Waiting, true, {});
    row("blocked, a health probe", "health", "missing:db on", "sick", State::Blocked, true, {});
    // Running
    row("running, switched on", "restart", "on launched:42", "on", State::Running, true, {});
    row("running, switched off", "restart", "on launched:42", "off", State::Stopping, false,
        { "ask", "timer 3000 stop timeout", "announce stopping" });
    row("running, switched off, kill at once", "kill at once", "on launched:42", "off", State::Stopping, false,
        { "kill", "announce stopping" });
    row("running, ended, no restart", "once", "on launched:42", "ended:0", State::Stopped, false,
        { "announce stopped" });
    // A clean end is restarted too, unless the policy restarts on failure alone.
    row("running, ended, restart", "restart", "on launched:42", "ended:0", State::Waiting, true,
        { "timer 3000 timer", "announce waiting" });
    row("running, crashed, restart", "restart", "on launched:42", "crashed:11", State::Waiting, true,
        { "timer 3000 timer", "announce waiting" });
    row("running, ended, gives up", "gives up", "on launched:42", "ended:1", State::GaveUp, false,
        { "announce gaveUp" });
    // Exit code 0 counts as success and leads to Stopped; the next row ends with 2 and gets a
    // pause.
    row("running, clean end, restart on failure", "on failure", "on launched:42", "ended:0", State::Stopped, false,
        { "announce stopped" });
    row("running, failed end, restart on failure", "on failure", "on launched:42", "ended:2", State::Waiting, true,
        { "timer 3000 timer", "announce waiting" });
    row("running, ended once removed", "restart", "on launched:42 removed", "ended:1", State::Stopped, false,
        { "announce stopped" });
    row("running, reload", "restart", "on launched:42", "reload", State::Running, true, {});
    // Whether to restart is decided by the policy in force when the run ends, so a reload during
    // the run counts. The stop timeout is different: a run keeps the one it was launched with.
    row("running, reload without autorestart, then ended", "restart", "on launched:42 reload:once", "ended:1",
        State::Stopped, false, { "announce stopped" });
    row("running, removed", "restart", "on launched:42", "removed", State::Running, false, {});
    // The pid changes while the state does not, and the change is announced.
    row("running, daemon adopted", "restart", "on launched:42", "adopted:77", State::Running, true,
        { "announce running" });
    // Stopping
    row("stopping, switched on", "restart", "on launched:42 off", "on", State::Stopping, true, {});
    // While stopping, "on" and "off" change only what happens after the end. The stop under way is
    // neither cancelled nor asked for again.
    row("stopping, switched on then off", "restart", "on launched:42 off on", "off", State::Stopping, false, {});
    // The host is still unreachable here, so this second request fails like the first and again no
    // stop timer follows.
    row("stopping, launched: asked now", "restart", "unreachable on off", "launched:42", State::Stopping, false,
        { "ask", "announce stopping" });
    // The kill was already sent by "off", so the late launch report is announced and the kill is
    // not repeated.
    row("stopping, launched: already killed", "kill at once", "on off", "launched:42", State::Stopping, false,
        { "announce stopping" });
    row("stopping, ended", "restart", "on launched:42 off", "ended:0", State::Stopped, false,
        { "timer none", "announce stopped" });
    // The old stop timer is cleared before the new launch, so it cannot strike the new run.
    row("stopping, ended, a start took over", "restart", "on launched:42 off on", "ended:0", State::Starting, true,
        { "timer none", "launch", starting });
    row("stopping, ended, taken over then removed", "restart", "on launched:42 off on removed", "ended:0",
        State::Stopped, false, { "timer none", "announce stopped" });
    // No "timer none" here: the request to end had found no program, so no timer was set that
    // needs clearing.
    row("stopping, launch failed", "restart", "unreachable on off", "failed", State::Stopped, false,
        { "announce stopped" });
    row("stopping, launch failed, a start took over", "restart", "unreachable on off on", "failed", State::Starting,
        true, { "launch", starting });
    // The timer is cleared before the kill, so the timeout comes once for a stop. The end itself
    // still has to be reported by "ended" or "crashed".
    row("stopping, stop timeout", "restart", "on launched:42 off", "timeout", State::Stopping, false,
        { "timer none", "kill" });
    row("stopping, reload", "restart", "on launched:42 off", "reload", State::Stopping, false, {});
    // Removal takes back the start that was to follow the stop: wanted goes from true to false.
    row("stopping, removed", "restart", "on launched:42 off on", "removed", State::Stopping, false, {});
    // The adopted process has not been asked yet, so it is asked now. No new timer is set: the
    // timeout started by "off" goes on and covers both.
    row("stopping, daemon adopted: asked in turn", "restart", "on launched:42 off", "adopted:77", State::Stopping,
        false, { "ask", "announce stopping" });
    row("stopping, daemon adopted: already killed", "kill at once", "on launched:42 off", "adopted:77", State::Stopping,
        false, { "announce stopping" });
    // Waiting
    row("waiting, timer", "restart", "on launched:42 ended:1", "timer", State::Starting, true,
        { "timer none", "launch", starting });
    // Switching on during a pause cuts it short and launches at once.
    row("waiting, switched on", "restart", "on launched:42 ended:1", "on", State::Starting, true,
        { "timer none", "launch", starting });
    row("waiting, switched off", "restart", "on launched:42 ended:1", "off", State::Stopped, false,
        { "timer none", "announce stopped" });
    row("waiting, reload, still restarts", "restart", "on launched:42 ended:1", "reload", State::Waiting, true, {});
    // A reload looks at the pause again. Under the new policy there would be no restart, so the
    // timer is cleared and the machine comes to rest.
    row("waiting, reload without autorestart", "restart", "on launched:42 ended:1", "reload:once", State::Stopped,
        false, { "timer none", "announce stopped" });
    row("waiting, removed", "restart", "on launched:42 ended:1", "removed", State::Stopped, false,
        { "timer none", "announce stopped" });
    // Retrying
    row("retrying, timer", "restart", "on failed", "timer", State::Starting, true,
        { "timer none", "launch", starting });
    row("retrying, switched on", "restart", "on failed", "on", State::Starting, true,
        { "timer none", "launch", starting });
    row("retrying, switched off", "restart", "on failed", "off", State::Stopped, false,
        { "timer none", "announce stopped" });
    row("retrying, reload, still restarts", "restart", "on failed", "reload", State::Retrying, true, {});
    row("retrying, reload without autorestart", "restart", "on failed", "reload:once", State::Stopped, false,
        { "timer none", "announce stopped" });
    row("retrying, removed", "restart", "on failed", "removed", State::Stopped, false,
        { "timer none", "announce stopped" });
    // At rest after a run
    row("gave up, switched on", "gives up", "on launched:42 ended:1", "on", State::Starting, true,
        { "launch", starting });
    // Switching off a service at rest leaves GaveUp as it is instead of turning it into Stopped;
    // the same holds for Failed.
    row("gave up, switched off", "gives up", "on launched:42 ended:1", "off", State::GaveUp, false, {});
    row("failed, switched on", "once", "on failed", "on", State::Starting, true, { "launch", starting });
    row("failed, switched off", "once", "on failed", "off", State::Failed, false, {});
    row("failed, removed", "once", "on failed", "removed", State::Failed, false, {});
    row("failed, dependency changed", "once", "on failed", "dep", State::Failed, false, {});
    // Waiting for a dependency
    const QString blocked = QStringLiteral("announce waitingForDependency");
    // Nothing is launched and no timer is set: the machine waits for a "dep" event and stays
    // wanted.
    row("stopped, switched on, a dependency not ready", "restart", "missing:db", "on", State::Blocked, true,
        { blocked });
    row("gave up, switched on, a dependency not ready", "gives up", "on launched:42 ended:1 missing:db", "on",
        State::Blocked, true, { blocked });
    // Dependencies are looked at again when the pause ends, not just at the first start.
    row("waiting, timer, a dependency not ready", "restart", "on launched:42 ended:1 missing:db", "timer",
        State::Blocked, true, { "timer none", blocked });
    row("stopping, ended, a start took over, a dependency not ready", "restart", "on launched:42 off on missing:db",
        "ended:0", State::Blocked, true, { "timer none", blocked });
    // The event column may hold several tokens. "present" changes the host's answer and "dep"
    // makes the machine ask for it.
    row("blocked, dependency ready", "restart", "missing:db on", "present dep", State::Starting, true,
        { "launch", starting });
    // The same dependency is still missing, so there is nothing to announce. A different name
    // would be announced.
    row("blocked, dependency still not ready", "restart", "missing:db on", "dep", State::Blocked, true, {});
    row("blocked, switched on", "restart", "missing:db on", "on", State::Blocked, true, {});
    row("blocked, switched off", "restart", "missing:db on", "off", State::Stopped, false, { "announce stopped" });
    row("blocked, removed", "restart", "missing:db on", "removed", State::Stopped, false, { "announce stopped" });
    // A reload also asks the host again what is missing, so no separate "dep" is needed.
    row("blocked, reload drops the dependency", "restart", "missing:db on", "present reload", State::Starting, true,
        { "launch", starting });
    row("blocked, reload keeps it", "restart", "missing:db on", "reload", State::Blocked, true, {});
    row("running, dependency changed", "restart", "on launched:42", "dep", State::Running, true, {});
    row("waiting, dependency changed", "restart", "on launched:42 ended:1", "dep", State::Waiting, true, {});
    // A stop held while a dependent runs
    row("running, switched off, a dependent runs", "restart", "on launched:42 held", "off", State::Stopping, false,
        { "announce stopping" });
    row("running, switched off, a dependent runs, kill at once", "kill at once", "on launched:42 held", "off",
        State::Stopping, false, { "announce stopping" });
    // The request goes out now, and the 3000 ms count from here and not from "off". The state was
    // already Stopping, so nothing is announced.
    row("stopping held, the dependent ended", "restart", "on launched:42 held off", "free dep", State::Stopping, false,
        { "ask", "timer 3000 stop timeout" });
    row("stopping held, kill at once, the dependent ended", "kill at once", "on launched:42 held off", "free dep",
        State::Stopping, false, { "kill" });
    row("stopping held, the dependent still runs", "restart", "on launched:42 held off", "dep", State::Stopping, false,
        {});
    // The launch report would normally bring the request to end; the hold keeps it back here too.
    row("stopping held, launched", "restart", "unreachable held on off", "launched:42", State::Stopping, false,
        { "announce stopping" });
    // A request that has been made is not repeated when a dependency changes.
    row("stopping, asked already, dependency changed", "restart", "on launched:42 off", "dep", State::Stopping, false,
        {});
    // A ready probe to pass: "starting" until then
    row("starting, launched, a probe to pass", "ready", "on", "launched:42", State::Readying, true,
        { "timer 5000 ready timeout", "watch", starting });
    // Readiness ends the wait, so the ready timeout has to be cleared, or it would strike a run
    // that is already up.
    row("readying, ready", "ready", "on launched:42", "ready", State::Running, true,
        { "timer none", "announce running" });
    // The run is killed but the state stays Readying and wanted stays true; what follows is
    // decided when the end is reported.
    row("readying, not ready in time", "ready", "on launched:42", "unready", State::Readying, true,
        { "timer none", "kill" });
    // No "timer none" comes first, because the ready timeout was already cleared when it fired.
    row("readying, killed for it, restart", "ready", "on launched:42 unready", "crashed:9", State::Waiting, true,
        { "timer 3000 timer", "announce waiting" });
    // An end before the run was ready leads to Failed, not to Stopped as for a run that was up.
    row("readying, killed for it, no restart", "ready once", "on launched:42 unready", "crashed:9", State::Failed,
        false, { "announce failed" });
    // Exit code 0 would not be restarted under this policy once the run was ready. Before that it
    // counts as a failure and gets its pause, after the ready timeout is cleared.
    row("readying, a clean end before it was ready is a failure", "ready on failure", "on launched:42", "ended:0",
        State::Waiting, true, { "timer none", "timer 3000 timer", "announce waiting" });
    // The stop timeout replaces the ready timeout directly, with no "timer none" between them.
    row("readying, switched off", "ready", "on launched:42", "off", State::Stopping, false,
        { "ask", "timer 3000 stop timeout", "announce stopping" });
    row("readying, removed", "ready", "on launched:42", "removed", State::Readying, false, {});
    row("readying, switched on", "ready", "on launched:42", "on", State::Readying, true, {});
    row("running, ready again", "ready", "on launched:42 ready", "ready", State::Running, true, {});
    // A probe that succeeds too late is accepted and ignored: it must not bring a stopping run
    // back to Running.
    row("stopping, ready late", "ready", "on launched:42 off", "ready", State::Stopping, false, {});
    row("stopped, ready late", "ready", "on launched:42 off ended:0", "ready", State::Stopped, false, {});
}

// Brings the machine to the state with the path, forgets the calls made so far, then applies the
// edge and compares what it alone caused.
void TestServiceMachine::edge()
{
    QFETCH(QString, policy);
    QFETCH(QString, path);
    QFETCH(QString, event);
    QFETCH(State, state);
    QFETCH(bool, wanted);
    QFETCH(QStringList, calls);

    Fixture fixture(policy);
    fixture.drive(path);
    fixture.host.calls.clear();
    fixture.drive(event);
    QCOMPARE(fixture.host.calls, calls);
    QCOMPARE(fixture.machine.state(), state);
    QCOMPARE(fixture.machine.wanted(), wanted);
    // The timer the machine keeps is the last one it gave its host.
    const QStringList timers = calls.filter(QRegularExpression(QStringLiteral("^timer ")));
    // An edge that did not touch the timer proves nothing about it and is passed over. For "timer
    // none" followed by "timer 3000 timer" the last entry counts, so the machine must hold a
    // timer.
    if (!timers.isEmpty())
        QCOMPARE(fixture.machine.timer().has_value(), timers.last() != QLatin1String("timer none"));
}

// Events that contradict the state, such as an end with no run. Each must make handle() return
// false, unlike late probes, which are accepted and ignored. Every row runs under the "restart"
// policy.
void TestServiceMachine::refusedEventChangesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("event");

    QTest::newRow("launched while stopped") << ""
                                            << "launched:42";
    QTest::newRow("ended while stopped") << ""
                                         << "ended:0";
    QTest::newRow("ended before the launch is known") << "on"
                                                      << "ended:0";
    QTest::newRow("launched twice") << "on launched:42"
                                    << "launched:43";
    QTest::newRow("launch failed after it ran") << "on launched:42"
                                                << "failed";
    QTest::newRow("timer while running") << "on launched:42"
                                         << "timer";
    QTest::newRow("stop timeout while running") << "on launched:42"
                                                << "timeout";
    // A timer is set while stopping, but it is the stop timeout; the two events are not
    // interchangeable even when one of them is expected.
    QTest::newRow("timer while stopping") << "on launched:42 off"
                                          << "timer";
    QTest::newRow("stop timeout in a pause") << "on launched:42 ended:1"
                                             << "timeout";
    QTest::newRow("ended in a pause") << "on launched:42 ended:1"
                                      << "ended:0";
    // Switching off cleared the pause, so a timer event that arrives after it must not launch the
    // service again.
    QTest::newRow("timer after being switched off in a pause") << "on launched:42 ended:1 off"
                                                               << "timer";
    QTest::newRow("adopted before the launch is known") << "on"
                                                        << "adopted:77";
    QTest::newRow("adopted in a pause") << "on launched:42 ended:1"
                                        << "adopted:77";
    QTest::newRow("ended while retrying") << "on failed"
                                          << "ended:0";
    QTest::newRow("launched while waiting for a dependency") << "missing:db on"
                                                             << "launched:42";
    QTest::newRow("ended while waiting for a dependency") << "missing:db on"
                                                          << "ended:0";
    QTest::newRow("timer while waiting for a dependency") << "missing:db on"
                                                          << "timer";
    QTest::newRow("ready timeout while running") << "on launched:42"
                                                 << "unready";
}

void TestServiceMachine::refusedEventChangesNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, event);

    Fixture fixture(QStringLiteral("restart"));
    fixture.drive(path);
    fixture.host.calls.clear();
    // Held as a value of its own, so that the comparisons below are made against the state before
    // the event.
    const ServiceStatus before = fixture.machine.status();
    const bool wanted = fixture.machine.wanted();
    // Calls handle() directly, since drive() would take the expected refusal for a failure.
    QVERIFY(!fixture.machine.handle(input(event)));
    QCOMPARE(fixture.host.calls, QStringList());
    QCOMPARE(fixture.machine.state(), before.state);
    QCOMPARE(fixture.machine.status().pid, before.pid);
    QCOMPARE(fixture.machine.status().restarts, before.restarts);
    QCOMPARE(fixture.machine.wanted(), wanted);
}

void TestServiceMachine::endIsRecorded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("notFound"); // the launch failure's reason is kept with the end

    QTest::newRow("its own end") << "on launched:42 ended:3" << 3 << false << false << false;
    QTest::newRow("a crash") << "on launched:42 crashed:11" << 11 << true << false << false;
    // Both flags can hold at once: a program that dies from a requested stop is recorded as
    // crashed and as requested.
    QTest::newRow("a stop") << "on launched:42 off crashed:15" << 15 << true << true << false;
    QTest::newRow("a failed launch") << "on failed" << 255 << false << false << true;
    // Switched off before the launch was known to fail, the failure still counts as a requested
    // end and keeps its reason.
    QTest::newRow("a failed launch that was stopped") << "unreachable on off failed" << 255 << false << true << true;
    // The later run replaces the record: exit code 3 instead of 255, and the reason of the failed
    // launch is gone.
    QTest::newRow("a run after a failed launch") << "on failed on launched:42 ended:3" << 3 << false << false << false;
}

void TestServiceMachine::endIsRecorded()
{
    QFETCH(QString, path);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(bool, requested);
    QFETCH(bool, notFound);

    // Without autorestart each path ends at rest, so the checks on pid and start time see no run
    // that followed.
    Fixture fixture(QStringLiteral("once"));
    // Shows that the path itself sets the flag checked below.
    QVERIFY(!fixture.machine.status().hasExited);
    fixture.drive(path);
    const ServiceStatus status = fixture.machine.status();
    QVERIFY(status.hasExited);
    QCOMPARE(status.lastExitCode, exitCode);
    QCOMPARE(status.lastExitCrashed, crashed);
    QCOMPARE(status.lastExitRequested, requested);
    QCOMPARE(status.launchFailure == ServiceStatus::Failure::NotFound, notFound);
    // With no program running, the pid is 0 and the start time is invalid, whatever the last run
    // had.
    QCOMPARE(status.pid, 0);
    QVERIFY(!status.startedAt.isValid());
}

void TestServiceMachine::restartsAreCountedUntilSwitchedOnAfresh()
{
    Fixture fixture(QStringLiteral("restart"));
    // The first pause ends by its timer and the second by "on". Both count as restarts, which
    // makes 2: switching on during a pause does not start the count afresh.
    fixture.drive(QStringLiteral("on launched:1 ended:1 timer launched:2 ended:1 on"));
    QCOMPARE(fixture.machine.status().restarts, 2);
    // A start that takes a stop over is a switch turned off and on: counted afresh.
    fixture.drive(QStringLiteral("launched:3 off on ended:0"));
    QCOMPARE(fixture.machine.state(), State::Starting);
    QCOMPARE(fixture.machine.status().restarts, 0);
    fixture.drive(QStringLiteral("launched:4 off ended:0 on"));
    QCOMPARE(fixture.machine.status().restarts, 0);
}

// Each pause is double the last, up to the limit: 100, 200, then 400 cut to 300, then 300 again.
// The fifth failed end reaches giveUpAfter, so five runs give four pauses.
void TestServiceMachine::pausesFollowTheBackOff()
{
    ServiceMachine::Policy backOff = policy(QStringLiteral("restart"));
    backOff.settings.restartDelay = 100;
    backOff.settings.restartBackoff = 2;
    backOff.settings.restartMaxDelay = 300;
    backOff.settings.giveUpAfter = 5;
    FakeHost host;
    ServiceMachine machine(host, backOff);
    host.machine = &machine;
    QStringList timers;
    machine.handle(Event::SwitchedOn);
    for (int run = 0; run < 5; ++run) {
        machine.handle(input(QStringLiteral("launched:7")));
        host.advance(10);
        // Cleared just before the end is reported, so that each turn adds nothing but the timer
        // this end sets.
        host.calls.clear();
        machine.handle(input(QStringLiteral("ended:1")));
        timers += host.calls.filter(QStringLiteral("timer"));
        if (machine.state() == State::Waiting) {
            // Moves the clock by exactly what is left of the pause, then sends the timer by hand.
            // The last turn ends in GaveUp, where there is no pause to wait for.
            host.advance(int(machine.status().restartInMs));
            machine.handle(Event::Timer);
        }
    }
    QCOMPARE(timers, QStringList({ "timer 100 timer", "timer 200 timer", "timer 300 timer", "timer 300 timer" }));
    QCOMPARE(machine.state(), State::GaveUp);
}

// The stop timeout belongs to the run: a reload to 500 leaves the running one at 3000 and takes
// hold with the next launch.
void TestServiceMachine::runKeepsTheStopTimeoutItWasLaunchedWith()
{
    Fixture fixture(QStringLiteral("restart"));
    fixture.drive(QStringLiteral("on launched:42"));
    ServiceMachine::Policy shorter = policy(QStringLiteral("restart"));
    shorter.settings.stopTimeout = 500;
    fixture.machine.reload(shorter);
    fixture.host.calls.clear();
    fixture.drive(QStringLiteral("off"));
    QVERIFY(fixture.host.calls.contains(QStringLiteral("timer 3000 stop timeout")));
    // "on" takes the stop over, so the end launches the next run at once, now under the reloaded
    // policy.
    fixture.drive(QStringLiteral("on ended:0 launched:43"));
    fixture.host.calls.clear();
    fixture.drive(QStringLiteral("off"));
    QVERIFY(fixture.host.calls.contains(QStringLiteral("timer 500 stop timeout")));
}

void TestServiceMachine::statusCountsToNow()
{
    Fixture fixture(QStringLiteral("restart"));
    fixture.drive(QStringLiteral("on"));
    // The time is read before the clock moves, so it is the moment of the launch request and not
    // of the report 40 ms later.
    const QDateTime launchedAt = fixture.host.utcNow();
    fixture.host.advance(40);
    fixture.drive(QStringLiteral("launched:42"));
    fixture.host.advance(1200);
    ServiceStatus status = fixture.machine.status();
    QCOMPARE(status.pid, 42);
    // Uptime counts from the request to launch: 40 + 1200 = 1240.
    QCOMPARE(status.uptimeMs, 1240);
    QCOMPARE(status.startedAt, launchedAt);
    fixture.drive(QStringLiteral("ended:1"));
    fixture.host.advance(1000);
    status = fixture.machine.status();
    QCOMPARE(status.uptimeMs, 0);
    // Of the pause of 3000 ms, 1000 have passed.
    QCOMPARE(status.restartInMs, 2000);
    // The clock is now 6000 ms past the end and no timer was sent, so the pause is overdue. What
    // is left reads 0, not a negative number.
    fixture.host.advance(5000);
    QCOMPARE(fixture.machine.status().restartInMs, 0);
    fixture.machine.countOutputLines(3);
    fixture.machine.countOutputLines(4);
    // Each call adds to the total, 3 + 4 = 7, and lines are counted during a pause as well.
    QCOMPARE(fixture.machine.status().outputLines, 7);
}

void TestServiceMachine::waitsForEachDependencyInTurn()
{
    Fixture fixture(QStringLiteral("restart"));
    fixture.drive(QStringLiteral("missing:db on"));
    QCOMPARE(fixture.machine.status().waitingFor, QStringLiteral("db"));
    // Waiting for a dependency is not rest: the service is still wanted and will launch without
    // another "on".
    QVERIFY(!fixture.machine.atRest());
    fixture.host.calls.clear();
    // A new name is news, though the state stays.
    fixture.drive(QStringLiteral("missing:cache dep"));
    QCOMPARE(fixture.machine.status().waitingFor, QStringLiteral("cache"));
    QCOMPARE(fixture.host.calls, QStringList({ "announce waitingForDependency" }));
    fixture.drive(QStringLiteral("present dep"));
    QCOMPARE(fixture.machine.state(), State::Starting);
    QCOMPARE(fixture.machine.status().waitingFor, QString());
    // The wait before a first run is not a restart, however many dependencies it went through.
    QCOMPARE(fixture.machine.status().restarts, 0);
    // A pause that ends on a missing dependency goes on counting the restarts once it runs.
    fixture.drive(QStringLiteral("launched:1 ended:1 missing:db timer present dep"));
    QCOMPARE(fixture.machine.state(), State::Starting);
    // The run ended, its pause ran out, and the launch was held up by the missing dependency. When
    // it comes at last it still counts as the one restart.
    QCOMPARE(fixture.machine.status().restarts, 1);
    // Switched off while it waits, it names no dependency any more.
    fixture.drive(QStringLiteral("launched:2 ended:1 missing:db timer"));
    QCOMPARE(fixture.machine.status().waitingFor, QStringLiteral("db"));
    fixture.drive(QStringLiteral("off"));
    QCOMPARE(fixture.machine.state(), State::Stopped);
    QCOMPARE(fixture.machine.status().waitingFor, QString());
}

// A run made unhealthy is restarted as a restart; the next starts healthy, and the failures count on in all.
void TestServiceMachine::healthCourseOfTwoRuns()
{
    Fixture fixture(QStringLiteral("health"));
    fixture.drive(QStringLiteral("on launched:42"));
    // An invalid time stands for a run that has not been probed yet.
    QVERIFY(!fixture.machine.status().healthCheckedAt.isValid());
    fixture.host.advance(500);
    fixture.drive(QStringLiteral("sick"));
    ServiceStatus status = fixture.machine.status();
    QCOMPARE(status.healthCheckedAt, fixture.host.utcNow());
    QVERIFY(!status.healthOk);
    QCOMPARE(status.healthText, QStringLiteral("HTTP 503"));
    // One failure of the two allowed: the status shows it, but the run is not unhealthy yet.
    QCOMPARE(status.healthFailuresInRow, 1);
    QVERIFY(!status.unhealthy);
    fixture.drive(QStringLiteral("sick"));
    status = fixture.machine.status();
    QVERIFY(status.unhealthy);
    QCOMPARE(status.healthFailuresInRow, 2);
    QCOMPARE(status.healthFailures, 2);
    // The machine is now stopping the run itself, and still wants the service.
    QVERIFY(fixture.machine.wanted());

    // No "timer" token is needed between the two, since a stop for health launches the next run as
    // soon as the end is reported.
    fixture.drive(QStringLiteral("ended:0 launched:43"));
    status = fixture.machine.status();
    QCOMPARE(status.state, State::Running);
    QCOMPARE(status.restarts, 1);
    // The end counts as requested even though nobody switched the service off, because the machine
    // asked for it.
    QVERIFY(status.lastExitRequested);
    QVERIFY(!status.unhealthy);
    QCOMPARE(status.healthFailuresInRow, 0);
    QVERIFY(!status.healthCheckedAt.isValid());
    QVERIFY(status.healthText.isEmpty());
    // The total spans the runs, while the result, its time, its text and the count in a row were
    // reset with the new run.
    QCOMPARE(status.healthFailures, 2);

    fixture.drive(QStringLiteral("sick healthy"));
    status = fixture.machine.status();
    QVERIFY(status.healthOk);
    QCOMPARE(status.healthText, QStringLiteral("HTTP 200"));
    QCOMPARE(status.healthFailuresInRow, 0);
    // The third failure in all; the success after it clears the count in a row and leaves this
    // one.
    QCOMPARE(status.healthFailures, 3);

    // A switch turned off and on during the restart's stop counts afresh, as any stop a start takes over.
    fixture.drive(QStringLiteral("off ended:0 on launched:50 sick sick off on ended:0 launched:51"));
    // Without the "off on" the restart for health would have been counted and this would be 1.
    QCOMPARE(fixture.machine.status().restarts, 0);

    // Kept: unhealthy until a probe succeeds again.
    fixture.drive(QStringLiteral("reload:health-kept off ended:0 on launched:44 sick sick"));
    QCOMPARE(fixture.machine.state(), State::Running);
    QVERIFY(fixture.machine.status().unhealthy);
    QCOMPARE(fixture.machine.status().restarts, 0);
    fixture.drive(QStringLiteral("healthy"));
    QVERIFY(!fixture.machine.status().unhealthy);
}

// No window is needed, so the tests run on a core application. The test class is declared in a
// source file, which is why its moc output is included below, after the class.
QTEST_GUILESS_MAIN(TestServiceMachine)
#include "tst_servicemachine.moc"

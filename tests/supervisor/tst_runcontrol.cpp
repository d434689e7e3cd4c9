// How a service's settings steer its runs: restart policies, the graceful stop, its folder, arguments and environment,
// the status it shows, and the reload of a hand-edited file. Real children, real files; times come from the
// supervisor's own events.
#include "ChildProcesses.h"
#include "EventRecorder.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"
#include "support/Sanitizers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace
{

using Clock = std::chrono::steady_clock;
using State = ServiceStatus::State;

// What a pause may take beyond its length: a launch on a loaded machine, more under a sanitizer.
#ifdef TENDWELL_SANITIZED
constexpr int kLateMs = 250;
#else
// With this value a pause set to 200 ms passes when it is measured between 180 and 350 ms, once
// kEarlyMs is taken off the lower end.
constexpr int kLateMs = 150;
#endif
// What it may seem short by: the end is taken just before ProcessExited is sent.
constexpr int kEarlyMs = 20;

// Repeats the supervisor's exit line, so the wording must match it to the character: exitText(7,
// "已停止") gives "程序退出，退出代码:7 已停止". The number goes in first and can't contain a place marker, so
// the second arg() fills %2 as meant.
QString exitText(int code, const QString& error)
{
    return QStringLiteral("程序退出，退出代码:%1 %2").arg(code).arg(error);
}

qint64 msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The state events of every service with the moment each was sent, and every status sent, in order.
class Timeline final : public QObject
{
    Q_OBJECT
public:
    // Both connections are direct, so the lambdas run inside the emission, on whatever thread
    // sends it. The time noted is therefore the moment of sending and not the moment the test's
    // event loop got round to it; the price is that both lists need the mutex.
    explicit Timeline(ServiceManage& manage)
    {
        connect(
            &manage, &ServiceManage::sigProcessStateEvent, this,
            [this](const QString& id, ProcessState state) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // The clock is read while the lock is held, so the times in m_events never run
                // backwards even when two threads send at once.
                m_events.push_back({ id, state, Clock::now() });
            },
            Qt::DirectConnection);
        connect(
            &manage, &ServiceManage::sigServiceStatusChanged, this,
            [this](const QString& id, const ServiceStatus& status) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_statuses.push_back({ id, status });
            },
            Qt::DirectConnection);
    }

    int count(const QString& id, ProcessState state) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_events.begin(), m_events.end(),
                                 [&](const Event& event) { return event.id == id && event.state == state; }));
    }
    // The moment of the n-th event of that kind, counted from 0.
    Clock::time_point at(const QString& id, ProcessState state, int n) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const Event& event : m_events) {
            // n goes down only on a matching event, because the && stops before it otherwise. With
            // n = 1 the first match compares 1 and leaves 0, and the second match compares 0 and
            // is returned.
            if (event.id == id && event.state == state && n-- == 0)
                return event.at;
        }
        // With fewer than n + 1 such events the result is the clock's zero point, which would make
        // a nonsense duration. Callers make sure through count() that the event is there.
        return {};
    }
    // From each end to the start that followed it.
    QList<qint64> pauses(const QString& id) const
    {
        // Takes no lock itself: count() and at() lock one after the other, and std::mutex is not
        // recursive, so holding it here would deadlock.
        QList<qint64> pauses;
        // Pairs the end of run n - 1 with the start of run n, so three starts give two pauses.
        // This holds because a service has one run at a time; the last end, with no start after
        // it, adds nothing.
        for (int n = 1; n < count(id, ProcessStarted); ++n)
            pauses.append(msBetween(at(id, ProcessExited, n - 1), at(id, ProcessStarted, n)));
        return pauses;
    }
    QList<State> states(const QString& id) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QList<State> states;
        for (const auto& sent : m_statuses) {
            // A status can be sent again with its state unchanged, for example when another field
            // moved. Repeats in a row fold into one, so Starting, Starting, Running reads as
            // Starting, Running, while a later return to Starting is kept.
            if (sent.first == id && (states.isEmpty() || states.last() != sent.second.state))
                states.append(sent.second.state);
        }
        return states;
    }
    ServiceStatus lastStatus(const QString& id) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Walks backwards, so the first hit is the newest status of that service; a service that
        // has sent none gets a default ServiceStatus.
        for (auto it = m_statuses.rbegin(); it != m_statuses.rend(); ++it) {
            if (it->first == id)
                return it->second;
        }
        return {};
    }

private:
    struct Event {
        QString id;
        ProcessState state;
        Clock::time_point at;
    };

    // Mutable because the const readers lock it too, while the test polls them and events may
    // still be arriving.
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::pair<QString, ServiceStatus>> m_statuses;
};

} // namespace

// QtTest calls a slot once for each row of its _data slot, and init() and cleanup() around each of
// those calls. So every row gets a new folder, manager and recorders, and ids, pid files and
// counts start from nothing; only m_log lasts for the whole run.
class TestRunControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup();

    void restartPolicy_data();
    void restartPolicy();
    void failingLaunchGivesUp();
    void launchFailureInWords_data();
    void launchFailureInWords();
    void processesLeftBehindAreAskedToEnd_data();
    void processesLeftBehindAreAskedToEnd();
    void daemonIsSupervised_data();
    void daemonIsSupervised();
    void gracefulStop_data();
    void gracefulStop();
    void stopReachesTheWholeGroup();
    void secondStopKeepsTheDeadline();
    void startDuringAStopStartsAnew();
    void switchedOffAndOnStartsAFreshSchedule_data();
    void switchedOffAndOnStartsAFreshSchedule();
    void decidedBeforeTheEndIsReported_data();
    void decidedBeforeTheEndIsReported();
    void destructionStopsAllAtOnce();
    void launchSettings_data();
    void launchSettings();
    void statusOfARun();
    void reloadConfig();
    void reloadOfAnUnreadableFileChangesNothing();
    void serviceOrderFollowsTheFile();

private:
    QString path(const QString& name) const { return m_folder->path(name); }
    // Writes the services to etc/service.conf, each a child service with the given members added, and loads them.
    void writeServices(const std::vector<nlohmann::json>& services);
    nlohmann::json service(const QString& id, const QString& args, const QByteArray& members = "{}") const;
    void startManage();

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ChildServiceFolder> m_folder;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
    std::unique_ptr<Timeline> m_timeline;
};

void TestRunControl::init()
{
    // The capture is shared by all tests, so what an earlier one logged is dropped before this one
    // starts.
    LogCapture::clear();
    m_folder = std::make_unique<ChildServiceFolder>();
    QVERIFY(m_folder->isReady());
    // startManage() requires loadConfig() to succeed, so a readable file without services has to
    // be there first. The tests put their own services in later through writeServices().
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{}\n"));
    startManage();
}

void TestRunControl::startManage()
{
    m_manage = std::make_unique<ServiceManage>(m_folder->path());
    QVERIFY(m_manage->loadConfig());
    // The recorders are attached after the load. The file names no service yet, so nothing can
    // have started unheard.
    m_events = std::make_unique<EventRecorder>(*m_manage);
    m_timeline = std::make_unique<Timeline>(*m_manage);
}

void TestRunControl::cleanup()
{
    // The manager goes first: its destructor ends the children and may still send their last lines
    // and ends, which the timeline and the recorder must be alive to take. The folder goes last,
    // as children may use files in it until they have ended.
    m_manage.reset();
    m_timeline.reset();
    m_events.reset();
    m_folder.reset();
}

nlohmann::json TestRunControl::service(const QString& id, const QString& args, const QByteArray& members) const
{
    // Every service gets the name "svc", so programLines("svc") mixes the output of all services
    // of a test. The members must be a valid JSON object, since parse() throws on anything else;
    // the default "{}" adds nothing.
    return ChildServiceFolder::service(id, QStringLiteral("svc"), args, true,
                                       nlohmann::json::parse(members.toStdString()));
}

void TestRunControl::writeServices(const std::vector<nlohmann::json>& services)
{
    // A QVERIFY that fails here returns from this helper only. The test that called it is marked
    // as failed but runs on to its next statement.
    QVERIFY(m_folder->writeServices(*m_manage, services));
}

void TestRunControl::restartPolicy_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("args");
    // Expected lengths in ms, one for each gap between two runs. Their number also sets how many
    // runs the test waits for: none means a single run, two mean three.
    QTest::addColumn<QList<qint64>>("pauses");
    QTest::addColumn<QString>("end"); // "stop": the test stops it; else the state it ends in by itself

    QTest::newRow("fixed, also after a clean exit")
        << QByteArray(R"({"restartDelay": 200})") << "--exit 0" << QList<qint64> { 200, 200 } << "stop";
    // The pause is multiplied by 2 after each end: 100, 200, then 400 cut to 300, and 300 again,
    // which shows that the cap holds once it is reached.
    QTest::newRow("back-off doubles up to its cap")
        << QByteArray(R"({"restartDelay": 100, "restartBackoff": 2, "restartMaxDelay": 300})") << "--exit 1"
        << QList<qint64> { 100, 200, 300, 300 } << "stop";
    // The cap applies to the first pause as well as to the grown ones: 600 is cut to 150 at once,
    // and doubling it changes nothing.
    QTest::newRow("restartMaxDelay below restartDelay caps the first pause too")
        << QByteArray(R"({"restartDelay": 600, "restartBackoff": 2, "restartMaxDelay": 150})") << "--exit 1"
        << QList<qint64> { 150, 150 } << "stop";
    // Each run sleeps 200 ms, which is past the 100 ms of restartResetAfter, so the back-off falls
    // back to its first pause after every run.
    QTest::newRow("a run as long as restartResetAfter starts the back-off again")
        << QByteArray(R"({"restartDelay": 100, "restartBackoff": 2, "restartResetAfter": 100})")
        << "--sleep 200 --exit 1" << QList<qint64> { 100, 100, 100 } << "stop";
    // The same 200 ms run falls short of 2000 ms, so the pauses keep doubling: 100, 200, 400. No
    // restartMaxDelay is set in this row to cut them.
    QTest::newRow("a shorter run does not")
        << QByteArray(R"({"restartDelay": 100, "restartBackoff": 2, "restartResetAfter": 2000})")
        << "--sleep 200 --exit 1" << QList<qint64> { 100, 200, 400 } << "stop";
    QTest::newRow("restartOn failure: a clean exit ends the loop")
        << QByteArray(R"({"restartDelay": 100, "restartOn": "failure"})") << "--exit 0" << QList<qint64> {}
        << "stopped";
    QTest::newRow("restartOn failure: an exit code restarts")
        << QByteArray(R"({"restartDelay": 100, "restartOn": "failure"})") << "--exit 3" << QList<qint64> { 100, 100 }
        << "stop";
    QTest::newRow("restartOn failure: a crash restarts")
        << QByteArray(R"({"restartDelay": 100, "restartOn": "failure"})") << "--crash" << QList<qint64> { 100, 100 }
        << "stop";
    // The three ends lie little more than 200 ms apart in total, well inside 5000 ms. The third
    // one ends the loop, which leaves three runs and two pauses.
    QTest::newRow("gives up at the N-th end within the window")
        << QByteArray(R"({"restartDelay": 100, "giveUpAfter": 3, "giveUpWindow": 5000})") << "--exit 1"
        << QList<qint64> { 100, 100 } << "gaveUp";
    // Ends are at least 300 ms apart, so a window of 150 ms holds one at a time and the count of 2
    // is not reached.
    QTest::newRow("ends further apart than the window never give up")
        << QByteArray(R"({"restartDelay": 300, "giveUpAfter": 2, "giveUpWindow": 150})") << "--exit 1"
        << QList<qint64> { 300, 300 } << "stop";
    // Without giveUpWindow no end grows too old to count, so the second one gives up: two runs,
    // one pause.
    QTest::newRow("giveUpAfter without a window counts every end")
        << QByteArray(R"({"restartDelay": 100, "giveUpAfter": 2})") << "--exit 1" << QList<qint64> { 100 } << "gaveUp";
}

void TestRunControl::restartPolicy()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, args);
    QFETCH(QList<qint64>, pauses);
    QFETCH(QString, end);

    const QString id = QStringLiteral("{policy}");
    writeServices({ service(id, args, settings) });
    m_manage->startService(id);
    const int runs = pauses.size() + 1;
    // Counts ends and not starts, because a pause begins at an end and the last expected run must
    // be over before the outcome can be judged.
    QTRY_VERIFY_WITH_TIMEOUT(m_timeline->count(id, ProcessExited) >= runs, 20000);
    if (end == QLatin1String("stop")) {
        // Proves that the supervisor would have gone on: the next run has either started already
        // or is scheduled. This must be seen before stopService(), which takes a scheduled restart
        // away.
        QTRY_VERIFY(m_timeline->count(id, ProcessStarted) > runs || m_manage->isRestartPending(id));
        m_manage->stopService(id);
    } else {
        // Longer than any pause the row sets: no further run may come.
        QTest::qWait(600);
        QCOMPARE(m_timeline->count(id, ProcessStarted), runs);
        QVERIFY(!m_manage->isRestartPending(id));
        QCOMPARE(ServiceStatus::stateName(m_manage->status(id).state), end);
    }
    // A run that began just before the stop still has to end. Waiting until starts and ends
    // balance keeps it from running on while the results are read.
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), m_timeline->count(id, ProcessStarted));

    // One more run may have started before the stop, which adds a pause the row does not list.
    // Cutting the list to the expected length leaves it out, and the size check below still
    // catches a pause too few.
    const QList<qint64> measured = m_timeline->pauses(id).mid(0, pauses.size());
    QCOMPARE(measured.size(), pauses.size());
    for (int n = 0; n < pauses.size(); ++n) {
        const QString what = QStringLiteral("pause %1: %2 ms, expected %3").arg(n).arg(measured[n]).arg(pauses[n]);
        QVERIFY2(measured[n] >= pauses[n] - kEarlyMs && measured[n] <= pauses[n] + kLateMs, qPrintable(what));
    }
    const bool gaveUp = end == QLatin1String("gaveUp");
    // The notice of giving up must appear exactly once when the loop ends that way, and not at all
    // when the test or a clean exit ended it.
    QCOMPARE(m_events->programLines(QStringLiteral("svc")).filter(QStringLiteral("已放弃重启")).size(), gaveUp ? 1 : 0);
}

void TestRunControl::failingLaunchGivesUp()
{
    // A program that cannot be started fails at once: with giveUpAfter 4 it is launched exactly four times.
    const QString id = QStringLiteral("{missing}");
    nlohmann::json element = service(id, QString(), R"({"restartDelay": 50, "giveUpAfter": 4})");
    element["bin"] = "no-such-program";
    writeServices({ element });
    m_manage->startService(id);
    QTRY_COMPARE(ServiceStatus::stateName(m_manage->status(id).state), QStringLiteral("gaveUp"));
    // Six times the restart delay of 50 ms, so a fifth launch would have shown by the time the
    // counts are compared.
    QTest::qWait(300);
    QCOMPARE(m_timeline->count(id, ProcessStarted), 4);
    QCOMPARE(m_timeline->count(id, ProcessExited), 4);
    QVERIFY(
        m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("已放弃重启：连续退出了 4 次"))));
    const ServiceStatus status = m_manage->status(id);
    // A launch that fails is reported as exit code 255. The first launch is not a restart, so four
    // launches make three restarts.
    QCOMPARE(status.lastExitCode, 255);
    QCOMPARE(status.restarts, 3);

    // Switched on again, it starts again, counted afresh.
    m_manage->startService(id);
    QTRY_COMPARE(m_timeline->count(id, ProcessStarted), 5);
    // Four ends from the first round and four from the second. Had the count carried over, the
    // fifth end would already have given up and the total would have stayed at 5.
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 8);
    QTRY_COMPARE(ServiceStatus::stateName(m_manage->status(id).state), QStringLiteral("gaveUp"));

    // Without a restart to follow, a launch that failed is shown as such.
    element.erase("giveUpAfter");
    element["autorestart"] = false;
    // Loading the changed settings into the same manager makes the next start use them. With
    // autorestart off there is one launch, so the total goes from 8 to 9.
    writeServices({ element });
    m_manage->startService(id);
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 9);
    QTRY_COMPARE(ServiceStatus::stateName(m_manage->status(id).state), QStringLiteral("failed"));
}

void TestRunControl::launchFailureInWords_data()
{
    QTest::addColumn<QString>("bin"); // in the temporary folder; "" keeps the test child
    QTest::addColumn<QByteArray>("content"); // the file made there, with the mode below; none when empty
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<ServiceStatus::Failure>("failure");
    QTest::addColumn<QString>("error"); // the log's exit text after its code, as it has always read

    const int runnable = 0755;
    QTest::newRow("not found") << "missing" << QByteArray() << 0 << QByteArray("{}") << ServiceStatus::Failure::NotFound
                               << "execvp: No such file or directory";
    // The content would run under a shell, so the missing execute permission of mode 0644 is what
    // makes the launch fail.
    QTest::newRow("not executable") << "plain" << QByteArray("#!/bin/sh\nexit 0\n") << 0644 << QByteArray("{}")
                                    << ServiceStatus::Failure::NotExecutable << "execvp: Permission denied";
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one: written in one piece it would be read as \x7fE.
    QTest::newRow("not a program for this machine")
        << "garbage"
        << QByteArray("\x7f"
                      "ELF\x01\x02\x03 not really\n")
        << runnable << QByteArray("{}") << ServiceStatus::Failure::NotForThisMachine << "execvp: Exec format error";
    // The program itself is the working test child here. The launch fails earlier, on entering the
    // folder, and so the error names chdir and not execvp.
    QTest::newRow("working folder missing")
        << "" << QByteArray() << 0 << QByteArray(R"({"workdir": "gone"})") << ServiceStatus::Failure::WorkdirMissing
        << "chdir: No such file or directory";
}

void TestRunControl::launchFailureInWords()
{
    QFETCH(QString, bin);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, settings);
    QFETCH(ServiceStatus::Failure, failure);
    QFETCH(QString, error);

    const QString id = QStringLiteral("{unlaunchable}");
    nlohmann::json element = service(id, QString(), settings);
    // Leaves a pause long enough to read the status between the first failure and the next
    // attempt; the checks of Retrying and of restartInMs depend on falling inside it.
    element["restartDelay"] = 300;
    if (!bin.isEmpty()) {
        element["bin"] = path(bin).toStdString();
        // The "not found" row has no content, so no file is made and its path points at nothing.
        if (!content.isEmpty()) {
            QVERIFY(writeFile(path(bin), content));
            QVERIFY(::chmod(QFile::encodeName(path(bin)).constData(), mode_t(mode)) == 0);
        }
    }
    writeServices({ element });
    m_manage->startService(id);
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 1);
    ServiceStatus status = m_manage->status(id);
    QCOMPARE(status.state, State::Retrying);
    // Retrying goes by the same name, "failed", as a launch that will not be tried again. The name
    // alone does not tell the two apart; the enum value and a positive restartInMs do.
    QCOMPARE(ServiceStatus::stateName(status.state), QStringLiteral("failed"));
    QCOMPARE(status.launchFailure, failure);
    QVERIFY(status.restartInMs > 0);
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), exitText(255, error))));

    // It is still retried, and is failed again with its reason after each attempt.
    QTRY_COMPARE_WITH_TIMEOUT(m_timeline->count(id, ProcessExited), 2, 5000);
    QVERIFY(m_timeline->states(id).contains(State::Starting));
    status = m_manage->status(id);
    QCOMPARE(status.state, State::Retrying);
    QCOMPARE(status.launchFailure, failure);
    m_manage->stopService(id);
    QTRY_COMPARE(m_manage->status(id).state, State::Stopped);
}

void TestRunControl::processesLeftBehindAreAskedToEnd_data()
{
    QTest::addColumn<int>("stopTimeout");
    QTest::newRow("asked, and killed once stopTimeout has passed") << 1500;
    // The launcher tells of them and ends at once: the word comes before the end all the same.
    QTest::newRow("stopTimeout 0: killed at once") << 0;
}

void TestRunControl::processesLeftBehindAreAskedToEnd()
{
    QFETCH(int, stopTimeout);

    // The program ends at once and leaves a process of its own session behind, which ignores SIGTERM: it is told of,
    // asked to end, and killed only once stopTimeout has passed.
    const QString id = QStringLiteral("{left}");
    // The order of the actions matters: SIGTERM is ignored before the process is split off, so
    // that process inherits it and outlives the request. It leaves its pid in the file "left",
    // which the test reads below.
    nlohmann::json element = service(id, QStringLiteral("--ignore-term --escape %1 --exit 0").arg(path("left")));
    element["stopTimeout"] = stopTimeout;
    element["autorestart"] = false;
    writeServices({ element });
    m_manage->startService(id);
    QTRY_VERIFY(readPid(path("left")) > 0);
    const qint64 left = readPid(path("left"));
    if (stopTimeout > 0) {
        QTRY_VERIFY(!m_events->programLines(QStringLiteral("svc")).filter(QStringLiteral("离开前台")).isEmpty());
        QTest::qWait(500);
        // Half a second after the notice, with 1500 ms allowed, the process must still be there,
        // and the service still counts as running although its program has exited. The run ends
        // when the last process it left has ended.
        QVERIFY(isAlive(left));
        QCOMPARE(m_manage->status(id).state, State::Running);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(left), 5000);
    // The program and the process it left end at different times, yet they make up one run and so
    // one ProcessExited.
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 1);
    QCOMPARE(m_manage->status(id).state, State::Stopped);
    const QStringList notices = m_events->programLines(QStringLiteral("svc")).filter(QStringLiteral("离开前台"));
    QCOMPARE(notices.size(), 1);
    // The notice has to be of use to whoever reads it: which process was left, which signal it was
    // sent, and the advice to run the program in the foreground.
    QVERIFY2(notices.first().contains(QString::number(left)) && notices.first().contains(QStringLiteral("SIGTERM"))
                 && notices.first().contains(QStringLiteral("前台运行")),
             qPrintable(notices.first()));
    // Told before the end.
    const QStringList lines = m_events->events();
    const int told = int(std::find_if(lines.begin(), lines.end(),
                                      [](const QString& line) { return line.contains(QStringLiteral("离开前台")); })
                         - lines.begin());
    // Fails when either line is missing as well: without the notice told is the size of the list,
    // and without the end indexOf() gives -1.
    QVERIFY(told < lines.indexOf(EventRecorder::exited(id)));
}

void TestRunControl::daemonIsSupervised_data()
{
    QTest::addColumn<bool>("byPidFile");
    QTest::newRow("the one leader left") << false;
    QTest::newRow("the pid in its pid file") << true;
}

void TestRunControl::daemonIsSupervised()
{
    QFETCH(bool, byPidFile);

    const QString id = QStringLiteral("{daemon}");
    // A stale pid file names a process that is not the daemon.
    QVERIFY(writeFile(path("daemon"), QByteArray::number(qint64(::getpid())) + '\n'));
    // The leader exits with 0 right after splitting off the daemon. Because of "daemon" that exit
    // does not end the run; the process left behind becomes the one that is watched.
    nlohmann::json element = service(id, QStringLiteral("--escape %1 --exit 0").arg(path("daemon")),
                                     R"({"daemon": true, "restartDelay": 200})");
    // The program writes the file in both rows, since the test learns the pid from it. Only the
    // second row tells the supervisor about it; in the first it has to find the process by itself.
    if (byPidFile)
        element["pidFile"] = path("daemon").toStdString();
    writeServices({ element });
    m_manage->startService(id);
    QTRY_VERIFY(readPid(path("daemon")) != ::getpid());
    const qint64 daemon = readPid(path("daemon"));
    QTRY_COMPARE(m_manage->status(id).pid, daemon);
    QCOMPARE(m_manage->status(id).state, State::Running);
    // The process left behind is expected here, so the notice that asks for foreground running
    // must not appear. Some line must name the daemon's pid instead.
    QVERIFY(m_events->programLines(QStringLiteral("svc")).filter(QStringLiteral("离开前台")).isEmpty());
    QVERIFY(!m_events->programLines(QStringLiteral("svc")).filter(QString::number(daemon)).isEmpty());

    // Killed from outside, it is restarted as the program would be.
    QVERIFY(::kill(pid_t(daemon), SIGKILL) == 0);
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 1);
    QVERIFY(m_manage->status(id).lastExitCrashed);
    QTRY_COMPARE_WITH_TIMEOUT(m_timeline->count(id, ProcessStarted), 2, 5000);
    // The old pid stands in the file until the second run rewrites it, so the test waits for a
    // different one; the part with > 0 rejects a file that gives no pid yet.
    QTRY_VERIFY(readPid(path("daemon")) != daemon && readPid(path("daemon")) > 0);
    const qint64 second = readPid(path("daemon"));
    QTRY_COMPARE(m_manage->status(id).pid, second);

    // A stop reaches it, and nothing is left.
    m_manage->stopService(id);
    QTRY_COMPARE(m_manage->status(id).state, State::Stopped);
    QVERIFY(m_manage->status(id).lastExitRequested);
    // Checked without waiting: once the state reads Stopped, the daemon must already be gone.
    QVERIFY(!isAlive(second));
    QCOMPARE(m_timeline->count(id, ProcessStarted), 2);
}

void TestRunControl::gracefulStop_data()
{
    QTest::addColumn<QString>("before"); // actions before the leader starts its grandchild
    QTest::addColumn<QString>("grandchild"); // "spawn": in the leader's group; "escape": in a session of its own
    QTest::addColumn<QByteArray>("settings");
    // The lower bound proves that the stop really waited, for the program or for the timeout; the
    // upper one that it did not wait longer than it had to. 0 means there is no wait to prove.
    QTest::addColumn<int>("minMs"); // from the stop to the end
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<QString>("exit");
    QTest::addColumn<QString>("lastLine");

    // The two lines are printed while the program shuts down. Finding "flushed" last shows that
    // output is still read after the request to stop.
    QTest::newRow("ends on SIGTERM with its last lines") << "--on-term bye\\nflushed\\n"
                                                         << "spawn" << QByteArray(R"({"stopTimeout": 2000})") << 0
                                                         << 1000 << exitText(0, QStringLiteral("已停止")) << "flushed";
    QTest::newRow("takes its time, within the timeout") << "--on-term bye\\n --term-delay 300"
                                                        << "spawn" << QByteArray(R"({"stopTimeout": 2000})") << 300
                                                        << 1500 << exitText(0, QStringLiteral("已停止")) << "bye";
    // Without a handler the signal itself ends the program, and the code shown is then the
    // signal's number, 15 for SIGTERM.
    QTest::newRow("ended by SIGTERM's default action, default timeout")
        << ""
        << "spawn" << QByteArray("{}") << 0 << 1000 << exitText(SIGTERM, QStringLiteral("已停止")) << "ready";
    QTest::newRow("ignores SIGTERM, as its grandchild does: both killed at the timeout")
        << "--ignore-term"
        << "spawn" << QByteArray(R"({"stopTimeout": 400})") << 400 << 400 + 600
        << exitText(SIGKILL, QStringLiteral("已停止")) << "ready";
    QTest::newRow("ignores SIGTERM, as its grandchild in a session of its own does: both killed at the timeout")
        << "--ignore-term"
        << "escape" << QByteArray(R"({"stopTimeout": 400})") << 400 << 400 + 600
        << exitText(SIGKILL, QStringLiteral("已停止")) << "ready";
    // The handler would print "bye". The last line stays "ready" because the kill comes without a
    // request, so the handler has no chance to run.
    QTest::newRow("stopTimeout 0: killed at once") << "--on-term bye\\n"
                                                   << "spawn" << QByteArray(R"({"stopTimeout": 0})") << 0 << 1000
                                                   << exitText(SIGKILL, QStringLiteral("已停止")) << "ready";
    QTest::newRow("stopTimeout 0: killed at once, with a grandchild in a session of its own")
        << "--ignore-term"
        << "escape" << QByteArray(R"({"stopTimeout": 0})") << 0 << 1000 << exitText(SIGKILL, QStringLiteral("已停止"))
        << "ready";
    // Its handler of SIGTERM goes unused: the stop asks with the service's own signal.
    QTest::newRow("stopSignal SIGINT") << "--on-term bye\\n"
                                       << "spawn" << QByteArray(R"({"stopSignal": "SIGINT", "stopTimeout": 2000})") << 0
                                       << 1000 << exitText(SIGINT, QStringLiteral("已停止")) << "ready";
    // Waiting would be pointless after SIGKILL, so the stop must not use up the 2000 ms of its
    // timeout: the row allows less than 1000.
    QTest::newRow("stopSignal SIGKILL: no request, at once")
        << "--on-term bye\\n"
        << "spawn" << QByteArray(R"({"stopSignal": "SIGKILL", "stopTimeout": 2000})") << 0 << 1000
        << exitText(SIGKILL, QStringLiteral("已停止")) << "ready";
    // SIGSEGV is a real signal but not one that is accepted here. "bye" and exit code 0 show that
    // the handler of SIGTERM ran in its place.
    QTest::newRow("an unknown stopSignal reads as SIGTERM")
        << "--on-term bye\\n"
        << "spawn" << QByteArray(R"({"stopSignal": "SIGSEGV", "stopTimeout": 2000})") << 0 << 1000
        << exitText(0, QStringLiteral("已停止")) << "bye";
}

void TestRunControl::gracefulStop()
{
    QFETCH(QString, before);
    QFETCH(QString, grandchild);
    QFETCH(QByteArray, settings);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(QString, exit);
    QFETCH(QString, lastLine);

    // The grandchild inherits an ignored SIGTERM (a handler it does not).
    const QString id = QStringLiteral("{stop}");
    // What the row does about SIGTERM comes first, so that it is in force before the grandchild
    // starts. "ready" is printed after both pid files are asked for, and the endless sleep keeps
    // the leader up until the stop.
    QStringList args { before,
                       QStringLiteral("--pid-file %1 --%2 %3").arg(path("leader"), grandchild, path("grandchild")),
                       QStringLiteral("--out ready\\n --sleep -1") };
    // The row that uses the default action has an empty first part; dropping it keeps a stray
    // blank out of the joined command line.
    args.removeAll(QString());
    writeServices({ service(id, args.join(QLatin1Char(' ')), settings) });
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));
    // A stop sent any earlier could reach the program before its handler is set or before the
    // grandchild exists, and the row would then measure something else.
    QTRY_VERIFY(readPid(path("grandchild")) > 0);
    const qint64 leader = readPid(path("leader"));
    const qint64 grandchildPid = readPid(path("grandchild"));

    const Clock::time_point stop = Clock::now();
    m_manage->stopService(id);
    // Rows with a lower bound stay in Stopping long enough to be seen. In the others the run may
    // have ended before this line is reached.
    if (minMs > 0)
        QCOMPARE(m_manage->status(id).state, State::Stopping);
    QTRY_VERIFY_WITH_TIMEOUT(m_timeline->count(id, ProcessExited) == 1, 10000);
    // Measured to the moment the event was sent. QTRY polls in steps, so the time at which the
    // wait above returns would be too late by part of a step.
    const qint64 took = msBetween(stop, m_timeline->at(id, ProcessExited, 0));
    QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QStringLiteral("ended %1 ms after the stop").arg(took)));
    QVERIFY(!isAlive(leader));
    QVERIFY(!isAlive(grandchildPid));

    const QStringList lines = m_events->events();
    // Nothing may come after the end: the exit line is the last output and ProcessExited follows
    // it directly.
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList({ EventRecorder::out(QStringLiteral("svc"), exit), EventRecorder::exited(id) }));
    // programLines() leaves out the exit line checked above, so its last entry is what the program
    // itself printed last. The status has to keep the same line.
    QCOMPARE(m_events->programLines(QStringLiteral("svc")).last(), lastLine);
    const ServiceStatus status = m_manage->status(id);
    QCOMPARE(status.state, State::Stopped);
    QVERIFY(status.lastExitRequested);
    QCOMPARE(status.lastLines.last(), lastLine);
    QCOMPARE(m_timeline->count(id, ProcessStarted), 1);
}

// SIGTERM goes to the program's whole group: a shell that waits for its background helper ends as it says once the
// helper has ended on the same signal, well within the timeout and without a kill.
void TestRunControl::stopReachesTheWholeGroup()
{
    const QString id = QStringLiteral("{group}");
    // SIGTERM interrupts the outer wait and runs the trap, which waits for the helper and exits
    // with 7. Were the signal sent to the shell alone, the helper would sleep on, the trap would
    // hang until the 5000 ms are over, and the code would be that of a kill.
    const QString script = QStringLiteral("trap 'wait $helper; exit 7' TERM; "
                                          "%1 --on-term 'helper got SIGTERM\\n' --out 'ready\\n' --sleep -1 & "
                                          "helper=$!; wait")
                               .arg(QStringLiteral(TENDWELL_CHILD_PATH));
    nlohmann::json element = service(id, QString(), R"({"stopTimeout": 5000})");
    element["bin"] = "/bin/sh";
    // Two plain strings become a JSON array; the library builds an object only from elements that
    // are themselves pairs with a string first. As argv the script reaches the shell as one
    // argument, with its blanks and quotes untouched.
    element["argv"] = { "-c", script.toStdString() };
    element["autorestart"] = false;
    writeServices({ element });
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));

    const Clock::time_point stop = Clock::now();
    m_manage->stopService(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_timeline->count(id, ProcessExited) == 1, 10000);
    const qint64 took = msBetween(stop, m_timeline->at(id, ProcessExited, 0));
    QVERIFY2(took < 2500, qPrintable(QStringLiteral("ended %1 ms after the stop").arg(took)));
    // The exact list: the helper's handler ran once, and the shell added no message of its own.
    QCOMPARE(m_events->programLines(QStringLiteral("svc")),
             QStringList({ QStringLiteral("ready"), QStringLiteral("helper got SIGTERM") }));
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), exitText(7, QStringLiteral("已停止")))));
    const ServiceStatus status = m_manage->status(id);
    QCOMPARE(status.lastExitCode, 7);
    // The shell left through its trap's exit, which is an ordinary exit code and not an end by a
    // signal.
    QVERIFY(!status.lastExitCrashed);
    QVERIFY(status.lastExitRequested);
}

// Asked again while it waits out its timeout, a stop keeps the deadline the first one set.
void TestRunControl::secondStopKeepsTheDeadline()
{
    const QString id = QStringLiteral("{twice}");
    writeServices(
        { service(id, QStringLiteral("--ignore-term --out ready\\n --sleep -1"), R"({"stopTimeout": 600})") });
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));

    const Clock::time_point stop = Clock::now();
    m_manage->stopService(id);
    // Uses up 400 of the 600 ms, so the second stop arrives while the first still waits and a
    // moved deadline would lie clearly later.
    QTest::qWait(400);
    QCOMPARE(m_timeline->count(id, ProcessExited), 0);
    m_manage->stopService(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_timeline->count(id, ProcessExited) == 1, 10000);
    const qint64 took = msBetween(stop, m_timeline->at(id, ProcessExited, 0));
    // A deadline the second stop moved would end it at 1,000 ms; the margin is for a loaded machine.
    QVERIFY2(took >= 600 && took < 950, qPrintable(QStringLiteral("ended %1 ms after the first stop").arg(took)));
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), exitText(SIGKILL, QStringLiteral("已停止")))));
}

void TestRunControl::startDuringAStopStartsAnew()
{
    // Switched off and on while the program still shuts down: that run ends all the same, and a new one follows.
    const QString id = QStringLiteral("{again}");
    // The two times are far apart on purpose: the program holds out for 300 ms after the stop,
    // while a new run that came through the restart policy would take 5000 ms or more to appear.
    writeServices({ service(id, QStringLiteral("--ignore-term --out ready\\n --sleep -1"),
                            R"({"stopTimeout": 300, "restartDelay": 5000})") });
    // What the switch shows, taken as each end is reported: on through an end that a new run follows, so that a
    // window taking the report late never turns it off under the new run.
    std::atomic<int> endsSwitchedOn { 0 };
    // Atomic because the lambda below runs directly on the thread that sends the event, while the
    // test reads the counters on its own.
    std::atomic<int> endsSwitchedOff { 0 };
    connect(
        m_manage.get(), &ServiceManage::sigProcessStateEvent, this,
        [&](const QString& ended, ProcessState state) {
            if (state == ProcessExited)
                ++(m_manage->isSwitchedOn(ended) ? endsSwitchedOn : endsSwitchedOff);
        },
        Qt::DirectConnection);
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));
    m_manage->stopService(id);
    // Comes while the first run still ignores the request, so it can't launch at once. The wish is
    // kept until that run is over.
    m_manage->startService(id);
    QTRY_COMPARE(m_timeline->count(id, ProcessStarted), 2);
    QCOMPARE(m_timeline->count(id, ProcessExited), 1);
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), exitText(SIGKILL, QStringLiteral("已停止")))));
    // No restart pause: the start asked for this run.
    QVERIFY(m_timeline->pauses(id).first() < 5000);
    QTRY_COMPARE(m_manage->status(id).state, State::Running);
    // The user's start opens this run, so it is not counted as a restart even though it followed
    // an end directly.
    QCOMPARE(m_manage->status(id).restarts, 0);
    QCOMPARE(endsSwitchedOn.load(), 1);
    QVERIFY(m_manage->isSwitchedOn(id));

    m_manage->stopService(id);
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 2);
    // The second end had no start behind it, so the switch already reads off when the end is
    // reported.
    QCOMPARE(endsSwitchedOff.load(), 1);
    QVERIFY(!m_manage->isSwitchedOn(id));
}

void TestRunControl::switchedOffAndOnStartsAFreshSchedule_data()
{
    QTest::addColumn<bool>("whileEnding"); // else while it waits for a restart
    QTest::addColumn<QList<qint64>>("pauses"); // from each end to the next start; -1: cut short by the start

    // Six runs: two fail, 300 and 600 ms apart from the next; the third is stopped and started
    // again while it ends; the fourth to sixth fail with fresh pauses of 300 and 600, and the
    // third of these failures gives up.
    QTest::newRow("while its run still ends") << true << QList<qint64> { 300, 600, -1, 300, 600 };
    // Five runs: after the second failure a pause of 600 ms is under way, which the stop and start
    // cut short. The three runs after it fail with pauses of 300 and 600, then it gives up.
    QTest::newRow("while it waits for a restart") << false << QList<qint64> { 300, -1, 300, 600 };
}

// Switched off and on, a service starts its restart policy afresh: the back-off from its first pause, and giveUpAfter
// counting from none. Each run fails at once; while ending, the third waits to be stopped and takes 300 ms to end.
void TestRunControl::switchedOffAndOnStartsAFreshSchedule()
{
    QFETCH(bool, whileEnding);
    QFETCH(QList<qint64>, pauses);
    const QString id = QStringLiteral("{fresh}");
    // Each run adds a line to the file "runs" and counts the lines to learn its own number. With 3
    // the third run becomes the test child; 0 matches no run, since the count is at least 1. exec
    // puts the child in the shell's place, so it gets the stop signal itself.
    const QString script
        = QStringLiteral("echo run >> %1; if [ $(wc -l < %1) -eq %2 ]; then "
                         "exec %3 --on-term 'bye\\n' --term-delay 300 --out 'ready\\n' --sleep -1; fi; exit 1")
              .arg(path(QStringLiteral("runs")))
              .arg(whileEnding ? 3 : 0)
              .arg(QStringLiteral(TENDWELL_CHILD_PATH));
    // With giveUpAfter 3, two ends lie behind the service when it is switched off and on. If they
    // still counted, the next failure would give up at once. The stop timeout is far above the 300
    // ms the child takes, so no kill cuts in.
    nlohmann::json element = service(
        id, QString(), R"({"restartDelay": 300, "restartBackoff": 2, "giveUpAfter": 3, "stopTimeout": 5000})");
    element["bin"] = "/bin/sh";
    element["argv"] = { "-c", script.toStdString() };
    writeServices({ element });
    m_manage->startService(id);
    if (whileEnding)
        QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))),
                                 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(m_timeline->count(id, ProcessExited) == 2, 10000);
    QCOMPARE(m_manage->status(id).state, whileEnding ? State::Running : State::Waiting);

    m_manage->stopService(id);
    m_manage->startService(id);
    // The stop and the start both came before another end, so the row really tests the moment it
    // names.
    QCOMPARE(m_timeline->count(id, ProcessExited), 2);
    QTRY_VERIFY_WITH_TIMEOUT(m_manage->status(id).state == State::GaveUp, 10000);
    // Longer than the longest pause of 600 ms, so a run that followed the giving up would be
    // counted below.
    QTest::qWait(700);
    QCOMPARE(m_timeline->count(id, ProcessStarted), pauses.size() + 1);
    // Three runs since the start, the first of them not a restart. The restarts from before the
    // switch are no longer counted.
    QCOMPARE(m_manage->status(id).restarts, 2);

    const QList<qint64> measured = m_timeline->pauses(id);
    QCOMPARE(measured.size(), pauses.size());
    for (int n = 0; n < pauses.size(); ++n) {
        const QString what = QStringLiteral("pause %1: %2 ms, expected %3").arg(n).arg(measured[n]).arg(pauses[n]);
        // A pause cut short has no set length; it must just be shorter than 300 ms, the shortest
        // pause the policy would have made.
        if (pauses[n] < 0)
            QVERIFY2(measured[n] < 300, qPrintable(what));
        else
            QVERIFY2(measured[n] >= pauses[n] - kEarlyMs && measured[n] <= pauses[n] + kLateMs, qPrintable(what));
    }
}

void TestRunControl::decidedBeforeTheEndIsReported_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("args"); // empty: a program that cannot be started
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("switchedOn");
    QTest::addColumn<QString>("state");

    QTest::newRow("a restart follows") << QByteArray(R"({"restartDelay": 5000})") << "--exit 1" << false << true
                                       << "waiting";
    QTest::newRow("no restart") << QByteArray(R"({"autorestart": false})") << "--exit 0" << false << false << "stopped";
    // A limit of 1 makes the very first end the last one, so the switch must read off although
    // autorestart was not turned off.
    QTest::newRow("gives up") << QByteArray(R"({"giveUpAfter": 1})") << "--exit 1" << false << false << "gaveUp";
    QTest::newRow("launch failed") << QByteArray(R"({"autorestart": false})") << "" << false << false << "failed";
    QTest::newRow("stopped") << QByteArray("{}") << "--out ready\\n --sleep -1" << true << false << "stopped";
}

void TestRunControl::decidedBeforeTheEndIsReported()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, args);
    QFETCH(bool, stop);
    QFETCH(bool, switchedOn);
    QFETCH(QString, state);

    // What a receiver of ProcessExited finds, as the window turns the row's switch by it.
    const QString id = QStringLiteral("{decided}");
    nlohmann::json element = service(id, args);
    // The row's members are laid over the finished element, so they replace what service() put
    // there, such as autorestart.
    element.update(nlohmann::json::parse(members.toStdString()));
    if (args.isEmpty())
        element["bin"] = "no-such-program";
    writeServices({ element });
    std::mutex mutex;
    // Holds what the first end showed; the handler leaves it alone on later ones.
    std::optional<std::pair<bool, State>> atEnd;
    connect(
        m_manage.get(), &ServiceManage::sigProcessStateEvent, this,
        [&](const QString& ended, ProcessState event) {
            const std::lock_guard<std::mutex> lock(mutex);
            // Both questions are asked from inside the signal. So the decision about a restart
            // must be made before ProcessExited is sent, and the sender must not hold a lock that
            // these two calls need.
            if (event == ProcessExited && !atEnd)
                atEnd = std::make_pair(m_manage->isSwitchedOn(ended), m_manage->status(ended).state);
        },
        Qt::DirectConnection);
    m_manage->startService(id);
    if (stop) {
        QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));
        m_manage->stopService(id);
    }
    QTRY_COMPARE(m_timeline->count(id, ProcessExited), 1);
    const std::lock_guard<std::mutex> lock(mutex);
    QVERIFY(atEnd);
    QCOMPARE(atEnd->first, switchedOn);
    QCOMPARE(ServiceStatus::stateName(atEnd->second), state);
}

void TestRunControl::destructionStopsAllAtOnce()
{
    // Each ignores SIGTERM; stopped one after the other they would take 1.8 s, together 0.9 s.
    std::vector<nlohmann::json> services;
    QStringList ids;
    // Three different timeouts, so that the longest alone tells stopping together (about 900 ms)
    // from stopping in turn (300 + 600 + 900 = 1800 ms).
    for (int timeout : { 300, 600, 900 }) {
        ids.append(QStringLiteral("{t%1}").arg(timeout));
        const QString args = QStringLiteral("--ignore-term --pid-file %1 --out ready\\n --sleep -1")
                                 .arg(path(QStringLiteral("p%1").arg(timeout)));
        services.push_back(
            service(ids.last(), args, QByteArray("{\"stopTimeout\": ") + QByteArray::number(timeout) + "}"));
    }
    ids.append(QStringLiteral("{polite}"));
    services.push_back(service(ids.last(), QStringLiteral("--on-term bye\\n --out ready\\n --sleep -1")));
    writeServices(services);
    for (const QString& id : qAsConst(ids))
        m_manage->startService(id);
    // The three stubborn services and the polite one. Before "ready" a program may not yet ignore
    // SIGTERM and would end too soon.
    QTRY_COMPARE(m_events->count(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))), 4);

    QElapsedTimer timer;
    timer.start();
    // The destructor returns once the children have ended, so the timer around it measures the
    // whole shutdown.
    m_manage.reset();
    const qint64 took = timer.elapsed();
    QVERIFY2(took >= 900 && took < 900 + 600, qPrintable(QStringLiteral("%1 ms").arg(took)));
    for (int timeout : { 300, 600, 900 })
        QVERIFY(!isAlive(readPid(path(QStringLiteral("p%1").arg(timeout)))));
    // Printed during the destructor and still received, because the recorder outlives the manager.
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("bye"))));
    QCOMPARE(m_events->count(EventRecorder::out(QStringLiteral("svc"), exitText(SIGKILL, QStringLiteral("已停止")))),
             3);
    // Nothing is left under the test's own process, neither a service nor a helper process that
    // started one.
    QCOMPARE(childrenOf(::getpid()).size(), 0);
}

void TestRunControl::launchSettings_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QByteArray>("settings"); // %DIR stands for the application folder
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("exit");

    const QString clean = exitText(0, QStringLiteral("正常退出"));
    // Set in the test's own environment, which the children inherit. TW_GONE has to exist here, or
    // its removal by a null value would prove nothing.
    qputenv("TW_KEPT", "kept");
    qputenv("TW_GONE", "there");
    QTest::newRow("env sets, removes and leaves the rest inherited")
        << "--env TW_SET --env TW_GONE --env TW_KEPT" << QByteArray(R"({"env": {"TW_SET": "a b=c", "TW_GONE": null}})")
        << QStringList { "TW_SET=a b=c", "TW_GONE unset", "TW_KEPT=kept" } << clean;
    QTest::newRow("without env, all is inherited")
        << "--env TW_GONE" << QByteArray("{}") << QStringList { "TW_GONE=there" } << clean;
    QTest::newRow("workdir, absolute") << "" << QByteArray(R"({"workdir": "%DIR/work"})")
                                       << QStringList { "cwd=%DIR/work", "argc=0" } << clean;
    // The child prints the folder it really runs in, so the detour through ".." is gone from the
    // expected line.
    QTest::newRow("workdir, relative to the application folder")
        << "" << QByteArray(R"({"workdir": "work/../work"})") << QStringList { "cwd=%DIR/work", "argc=0" } << clean;
    QTest::newRow("workdir missing: the launch fails, saying why")
        << "" << QByteArray(R"({"workdir": "nowhere"})") << QStringList {}
        << exitText(255, QStringLiteral("chdir: No such file or directory"));
    // The elements pass unchanged: the blank does not split the first, the empty one still counts
    // as an argument, and the quotes of the third are part of its text.
    QTest::newRow("argv as given, args not split") << "ignored args" << QByteArray(R"({"argv": ["a b", "", "\"q\""]})")
                                                   << QStringList { "argc=3", "arg=a b", "arg=", "arg=\"q\"" } << clean;
    // An empty list differs from no list: it is taken as "no arguments" and does not fall back to
    // args.
    QTest::newRow("argv empty: no argument, though args has some")
        << "ignored args" << QByteArray(R"({"argv": []})") << QStringList { "argc=0" } << clean;
}

void TestRunControl::launchSettings()
{
    QFETCH(QString, args);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, lines);
    QFETCH(QString, exit);

    // Made for the rows whose workdir is "work". "nowhere" is not created, which is what lets its
    // launch fail.
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("work")));
    const QString id = QStringLiteral("{launch}");
    nlohmann::json element = service(id, args, settings.replace("%DIR", m_folder->path().toUtf8()));
    // One run is wanted, so that its lines are there once and can be compared as a whole list.
    element["autorestart"] = false;
    writeServices({ element });
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(id)));
    QStringList got = m_events->programLines(QStringLiteral("svc"));
    // Echo mode starts with the folder, which the rows about arguments leave out.
    if (!lines.value(0).startsWith(QLatin1String("cwd=")) && got.value(0).startsWith(QLatin1String("cwd=")))
        got.removeFirst();
    QCOMPARE(got, lines.replaceInStrings(QStringLiteral("%DIR"), m_folder->path()));
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), exit)));
}

void TestRunControl::statusOfARun()
{
    const QString id = QStringLiteral("{status}");
    const QString go = path("go");
    // Prints four lines and then waits for the file "go", so the test decides when the run ends.
    // Four are enough to show that the status keeps the last three.
    writeServices({ service(
        id, QStringLiteral("--pid-file %1 --out 1\\n2\\n3\\n4\\n --wait-file %2 --exit 3").arg(path("pid"), go),
        R"({"restartDelay": 400, "stopTimeout": 500})") });
    QCOMPARE(m_manage->status(id).state, State::Stopped);
    QVERIFY(!m_manage->status(id).hasExited);
    m_manage->startService(id);
    QTRY_VERIFY(readPid(path("pid")) > 0);

    // The program's own pid, never the launcher's that is its parent.
    QTRY_COMPARE(m_manage->status(id).pid, readPid(path("pid")));
    ServiceStatus running = m_manage->status(id);
    QCOMPARE(running.state, State::Running);
    QCOMPARE(running.restarts, 0);
    QVERIFY(running.startedAt.isValid());
    QVERIFY(qAbs(running.startedAt.secsTo(QDateTime::currentDateTimeUtc())) < 10);
    QTest::qWait(100);
    QVERIFY(m_manage->status(id).uptimeMs >= 100);
    QCOMPARE(m_manage->statuses().keys(), QStringList { id });

    // Its end, and the pause after it; the next run waits again.
    QVERIFY(writeFile(go, "go"));
    QTRY_COMPARE(m_manage->status(id).state, State::Waiting);
    // One copy for the checks that follow, so they describe the same moment; the state moves on
    // after 400 ms.
    const ServiceStatus waiting = m_manage->status(id);
    // Has to happen within the 400 ms pause. If the file were still there, the second run would
    // find it and exit at once, where the test needs it to stay up.
    QVERIFY(QFile::remove(go));
    QVERIFY(waiting.restartInMs > 0 && waiting.restartInMs <= 400);
    QCOMPARE(waiting.pid, 0);
    QVERIFY(waiting.hasExited);
    QCOMPARE(waiting.lastExitCode, 3);
    QVERIFY(!waiting.lastExitCrashed && !waiting.lastExitRequested);
    QCOMPARE(waiting.lastLines, QStringList({ "2", "3", "4" }));

    // The next run counts as a restart; a stop shows until the end it asks for.
    QTRY_COMPARE(m_manage->status(id).state, State::Running);
    QCOMPARE(m_manage->status(id).restarts, 1);
    QTRY_VERIFY(m_manage->status(id).pid > 0);
    // Its pid is known from its launch on, before it has printed a line.
    QTRY_COMPARE(m_events->count(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("4"))), 2);
    m_manage->stopService(id);
    QTRY_COMPARE(m_manage->status(id).state, State::Stopped);
    const ServiceStatus stopped = m_manage->status(id);
    QVERIFY(stopped.lastExitRequested);
    QVERIFY(stopped.lastExitCrashed);
    // The program has no handler, so SIGTERM itself ends it: for an end by a signal lastExitCode
    // holds the signal's number and lastExitCrashed is set, even though the stop was asked for.
    QCOMPARE(stopped.lastExitCode, SIGTERM);
    QCOMPARE(stopped.lastLines, QStringList({ "2", "3", "4" }));

    // Every change was sent, in order, and the last one sent is the status now; a run is "running" only once its
    // launch has succeeded.
    QCOMPARE(m_timeline->states(id),
             QList<State>({ State::Starting, State::Running, State::Waiting, State::Starting, State::Running,
                            State::Stopping, State::Stopped }));
    QCOMPARE(m_timeline->lastStatus(id).state, State::Stopped);
    QCOMPARE(m_timeline->lastStatus(id).lastExitCode, SIGTERM);
}

void TestRunControl::reloadConfig()
{
    const QString kept = QStringLiteral("{kept}");
    const QString removed = QStringLiteral("{removed}");
    const QString changed = QStringLiteral("{changed}");
    const QString added = QStringLiteral("{added}");
    const QString sleeper = QStringLiteral("--out ready\\n --sleep -1");
    writeServices({ service(kept, sleeper), service(removed, sleeper), service(changed, sleeper) });
    for (const QString& id : { kept, removed, changed })
        m_manage->startService(id);
    QTRY_COMPARE(m_events->count(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))), 3);

    nlohmann::json newService = service(added, QStringLiteral("--out new\\n --sleep -1"));
    // Nobody starts this service by hand, so its output below can come only from the reload
    // honouring autostart.
    newService["autostart"] = true;
    const nlohmann::json document {
        { "service",
          { service(kept, sleeper), service(changed, QStringLiteral("--out second\\n --sleep -1")), newService } }
    };
    // Written straight to the file and past the manager, as an editor would do it, so the manager
    // learns of it through reloadConfig() alone.
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4))));
    const ServiceManage::ConfigChanges changes = m_manage->reloadConfig();
    QVERIFY(changes.loaded);
    QCOMPARE(changes.added, QStringList { added });
    QCOMPARE(changes.removed, QStringList { removed });
    QCOMPARE(changes.changed, QStringList { changed });
    // The keys come sorted by id, while serviceOrder() gives the order in the file; the ids are
    // chosen so that the two differ.
    QCOMPARE(m_manage->serviceMap().keys(), QStringList({ added, changed, kept }));
    QCOMPARE(m_manage->serviceOrder(), QStringList({ kept, changed, added }));

    // Being taken out of the file stops a running service; no stopService() is called for it.
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(removed)));
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("new"))));
    // A change waits for the next start: the run goes on, and the next one takes it.
    QCOMPARE(m_timeline->count(changed, ProcessExited), 0);
    QCOMPARE(m_timeline->count(kept, ProcessExited), 0);
    m_manage->stopService(changed);
    // Waits for both the table and the event to show the end, so that the start below opens a new
    // run and does not fall into the one that is ending.
    QTRY_VERIFY(!m_manage->serviceMap().value(changed).running && m_timeline->count(changed, ProcessExited) == 1);
    m_manage->startService(changed);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("second"))));
}

void TestRunControl::reloadOfAnUnreadableFileChangesNothing()
{
    const QString id = QStringLiteral("{only}");
    writeServices({ service(id, QStringLiteral("--out ready\\n --sleep -1")) });
    m_manage->startService(id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("svc"), QStringLiteral("ready"))));
    // Cut off in the middle of the list, as a file saved half way would be, so it can't be parsed.
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{\"service\": ["));
    const ServiceManage::ConfigChanges changes = m_manage->reloadConfig();
    QVERIFY(!changes.loaded);
    // An empty file list must not be read from this: otherwise the running service would count as
    // removed and be stopped.
    QVERIFY(changes.added.isEmpty() && changes.removed.isEmpty() && changes.changed.isEmpty());
    QCOMPARE(m_manage->serviceMap().keys(), QStringList { id });
    // Gives a wrongly sent stop time to show; right after the reload the state could still read
    // Running.
    QTest::qWait(100);
    QCOMPARE(m_manage->status(id).state, State::Running);
}

// The table stays in id order; the order of the file is kept beside it, for whoever lists the services.
void TestRunControl::serviceOrderFollowsTheFile()
{
    const QString b = QStringLiteral("{b}");
    const QString a = QStringLiteral("{a}");
    const QString c = QStringLiteral("{c}");
    // b is listed twice. It keeps the place where it first appears and is not repeated, which
    // gives b, a.
    writeServices({ service(b, QString()), service(a, QString()), service(b, QString()) });
    QCOMPARE(m_manage->serviceOrder(), QStringList({ b, a }));

    // Copies a listed service and changes the id, so addService() sees a complete but unknown one,
    // which goes to the end of the order.
    ServiceInfo added = m_manage->serviceMap().value(a);
    added.id = c;
    m_manage->addService(added);
    QCOMPARE(m_manage->serviceOrder(), QStringList({ b, a, c }));
    // An edit of a listed service does not move it.
    m_manage->addService(m_manage->serviceMap().value(b));
    QCOMPARE(m_manage->serviceOrder(), QStringList({ b, a, c }));
    m_manage->deleteService(b);
    // A deleted service leaves the order as well as the table, and the others close up without
    // changing places.
    QCOMPARE(m_manage->serviceOrder(), QStringList({ a, c }));
    QCOMPARE(m_manage->serviceMap().keys(), QStringList({ a, c }));

    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{\"service\": ["));
    QVERIFY(!m_manage->reloadConfig().loaded);
    // The order from before survives a reload that fails, including the edits made since the last
    // good load.
    QCOMPARE(m_manage->serviceOrder(), QStringList({ a, c }));
}

// Runs on a core application without a GUI, so no display is needed. The moc file is included by
// hand because the Q_OBJECT classes are defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestRunControl)
#include "tst_runcontrol.moc"

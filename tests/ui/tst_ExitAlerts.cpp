/*
 * Feeds ExitAlerts invented service ends and failed launches, and compares the title and text of
 * the balloons it announces. Most tests use a clock they move by hand and a gathering time of
 * zero, so a minute of quiet costs no real waiting and a balloon appears as soon as events are
 * processed. Together they fix which ends are told, which are swallowed as part of a burst, and
 * how ends close together are merged into one balloon.
 */
#include "ExitAlerts.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{

using State = ServiceStatus::State;

ServiceStatus ended(State state, int code, const QStringList& lines = {}, bool crashed = false)
{
    ServiceStatus status;
    status.state = state;
    status.hasExited = true;
    status.lastExitCode = code;
    status.lastExitCrashed = crashed;
    status.lastLines = lines;
    // Only a waiting service has a restart ahead. 2500 ms is no whole second, so the expected "3
    // 秒" also checks that the time is rounded up.
    if (state == State::Waiting)
        status.restartInMs = 2500;
    return status;
}

// The alerts with a clock the test moves, gathering until the event loop next runs.
struct Alerts {
    qint64 now = 1000;
    // Zero is the gathering time and 60000 the quiet time in milliseconds. The clock reads now
    // through this, so the object has to stay where it was built, and now must be declared before
    // the alerts.
    ExitAlerts alerts { nullptr, 0, 60000, [this] { return now; } };
    QSignalSpy shown { &alerts, &ExitAlerts::alert };

    // The balloons shown since the last call, as "title|text".
    QStringList take()
    {
        // Even with a gathering time of zero a balloon waits for the event loop, so nothing would
        // be found without this.
        QCoreApplication::processEvents();
        QStringList texts;
        for (const QList<QVariant>& balloon : qAsConst(shown))
            texts << balloon.at(0).toString() + QLatin1Char('|') + balloon.at(1).toString();
        // Emptying the spy makes each call return only what is new. An empty list therefore means
        // silence since the previous call.
        shown.clear();
        return texts;
    }
};

} // namespace

class TestExitAlerts final : public QObject
{
    Q_OBJECT

private slots:
    void oneEndOneBalloon_data();
    void oneEndOneBalloon();
    void aCrashLoopIsToldOnceAndItsGivingUp();
    void endsOfAMomentShareABalloon();
    void aLongBalloonCountsTheRest();
    void gatheringWaitsItsInterval();
    void aFailedLaunchIsToldOnceUntilItStarts();
};

void TestExitAlerts::oneEndOneBalloon_data()
{
    QTest::addColumn<ServiceStatus>("status");
    QTest::addColumn<QString>("balloon");
    QTest::addColumn<bool>("gaveUp");

    QTest::newRow("ended, not restarted") << ended(State::Stopped, 3, { "one", "two", "three" })
                                          << "服务意外退出：网关|退出代码 3\none\ntwo\nthree" << false;
    // The crash mark follows the code, then comes the countdown, and the output starts on a line
    // of its own.
    QTest::newRow("crashed, restarting") << ended(State::Waiting, 11, { "boom" }, true)
                                         << "服务意外退出：网关|退出代码 11（崩溃），3 秒后重启\nboom" << false;
    // Exit code 0 is reported too: an end nobody asked for is news whatever its code.
    QTest::newRow("ended cleanly") << ended(State::Stopped, 0) << "服务意外退出：网关|退出代码 0" << false;
    QTest::newRow("could not be launched") << ended(State::Failed, 255) << "服务未能启动：网关|退出代码 255" << false;
    QTest::newRow("gave up") << ended(State::GaveUp, 1, { "last" })
                             << "服务已放弃重启：网关|退出代码 1，已放弃重启\nlast" << true;
}

void TestExitAlerts::oneEndOneBalloon()
{
    QFETCH(ServiceStatus, status);
    QFETCH(QString, balloon);
    QFETCH(bool, gaveUp);

    Alerts alerts;
    alerts.alerts.serviceEnded(QStringLiteral("{a}"), QStringLiteral("网关"), status);
    QCOMPARE(alerts.shown.count(), 0);
    // Processed by hand instead of through take(), which would empty the spy before the third
    // argument can be read.
    QCoreApplication::processEvents();
    QCOMPARE(alerts.shown.count(), 1);
    QCOMPARE(alerts.shown.at(0).at(2).toBool(), gaveUp);
    QCOMPARE(alerts.take(), QStringList { balloon });
}

void TestExitAlerts::aCrashLoopIsToldOnceAndItsGivingUp()
{
    Alerts alerts;
    const QString id = QStringLiteral("{a}");
    alerts.alerts.serviceEnded(id, QStringLiteral("A"), ended(State::Waiting, 1));
    QCOMPARE(alerts.take().size(), 1);
    // Every 3 s for a minute: nothing more to tell.
    for (int i = 0; i < 20; ++i) {
        alerts.now += 3000;
        alerts.alerts.serviceEnded(id, QStringLiteral("A"), ended(State::Waiting, 1));
        QCOMPARE(alerts.take(), QStringList());
    }
    alerts.now += 3000;
    // Giving up is told even in the middle of a burst, only 3 s after the last swallowed end.
    alerts.alerts.serviceEnded(id, QStringLiteral("A"), ended(State::GaveUp, 1));
    QCOMPARE(alerts.take(), QStringList { "服务已放弃重启：A|退出代码 1，已放弃重启" });

    // Quiet for a minute after its last end, it is news again.
    alerts.now += 59999;
    // One millisecond short of a minute is still the same burst, and this swallowed end starts the
    // minute again. The next end comes exactly 60000 ms later and is told.
    alerts.alerts.serviceEnded(id, QStringLiteral("A"), ended(State::Stopped, 2));
    QCOMPARE(alerts.take(), QStringList());
    alerts.now += 60000;
    alerts.alerts.serviceEnded(id, QStringLiteral("A"), ended(State::Stopped, 2));
    QCOMPARE(alerts.take(), QStringList { "服务意外退出：A|退出代码 2" });
    // A burst of one service does not hold another back.
    alerts.now += 10;
    alerts.alerts.serviceEnded(QStringLiteral("{b}"), QStringLiteral("B"), ended(State::Stopped, 4));
    QCOMPARE(alerts.take(), QStringList { "服务意外退出：B|退出代码 4" });
}

void TestExitAlerts::endsOfAMomentShareABalloon()
{
    Alerts alerts;
    alerts.alerts.serviceEnded(QStringLiteral("{a}"), QStringLiteral("A"), ended(State::Waiting, 1, { "a" }));
    alerts.alerts.serviceEnded(QStringLiteral("{b}"), QStringLiteral("B"), ended(State::Stopped, 2));
    // A second end of the same service before the balloon is out. It adds to A's count and keeps
    // A's place in front, so four ends make three services and three lines.
    alerts.alerts.serviceEnded(QStringLiteral("{a}"), QStringLiteral("A"), ended(State::Waiting, 1));
    alerts.alerts.serviceEnded(QStringLiteral("{c}"), QStringLiteral("C"), ended(State::GaveUp, 3));
    QCOMPARE(alerts.shown.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(alerts.shown.count(), 1);
    // One service giving up among several is enough to set the flag for the whole balloon.
    QVERIFY(alerts.shown.at(0).at(2).toBool());
    // A shared balloon has one line for each service and leaves out the output, so A's line "a"
    // does not appear.
    QCOMPARE(alerts.take(),
             QStringList { "3 个服务意外退出|A：退出代码 1，共退出 2 次，3 秒后重启\nB：退出代码 2\n"
                           "C：退出代码 3，已放弃重启" });
    // One of them alone: merged into the burst it was part of.
    alerts.now += 100;
    alerts.alerts.serviceEnded(QStringLiteral("{a}"), QStringLiteral("A"), ended(State::Waiting, 1));
    QCOMPARE(alerts.take(), QStringList());
}

void TestExitAlerts::aLongBalloonCountsTheRest()
{
    Alerts alerts;
    for (int i = 0; i < 1000; ++i)
        alerts.alerts.serviceEnded(QStringLiteral("{%1}").arg(i), QStringLiteral("S%1").arg(i),
                                   ended(State::Stopped, 1));
    const QStringList balloons = alerts.take();
    QCOMPARE(balloons.size(), 1);
    const QStringList lines = balloons.first().split(QLatin1Char('\n'));
    // kListed services get a line each and one more line counts the others: 1000 less the 995
    // named below leaves five. The title shares the first line, as take() joins it with a bar.
    QCOMPARE(lines.size(), ExitAlerts::kListed + 1);
    QCOMPARE(lines.first(), QStringLiteral("1000 个服务意外退出|S0：退出代码 1"));
    QCOMPARE(lines.last(), QStringLiteral("还有 995 个服务"));
}

void TestExitAlerts::gatheringWaitsItsInterval()
{
    // Here the real clock is used, with 200 ms to gather in.
    ExitAlerts alerts(nullptr, 200);
    QSignalSpy shown(&alerts, &ExitAlerts::alert);
    QElapsedTimer clock;
    // Started before the first end, so the measured time covers the whole gathering.
    clock.start();
    alerts.serviceEnded(QStringLiteral("{a}"), QStringLiteral("A"), ended(State::Stopped, 1));
    alerts.serviceEnded(QStringLiteral("{b}"), QStringLiteral("B"), ended(State::Stopped, 1));
    QVERIFY(shown.wait(5000));
    // Allows 10 ms less than asked for, because Qt's coarse timers may fire up to 5% early.
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("2 个服务意外退出"));
}

QTEST_MAIN(TestExitAlerts)
void TestExitAlerts::aFailedLaunchIsToldOnceUntilItStarts()
{
    Alerts alerts;
    ServiceStatus failed = ended(State::Retrying, 255);
    failed.launchFailure = ServiceStatus::Failure::NotFound;
    failed.restartInMs = 3000;
    alerts.alerts.launchFailed(QStringLiteral("a"), QStringLiteral("网关"), failed);
    QCOMPARE(alerts.take(), QStringList { QStringLiteral("服务未能启动：网关|启动失败：找不到程序，3 秒后重试") });

    // Every retry fails the same way, also long after the first: nothing more is said.
    for (const int later : { 3000, 60000, 120000 }) {
        alerts.now += later;
        alerts.alerts.launchFailed(QStringLiteral("a"), QStringLiteral("网关"), failed);
        QCOMPARE(alerts.take(), QStringList());
    }
    // Another service is told of on its own.
    failed.launchFailure = ServiceStatus::Failure::WorkdirMissing;
    alerts.alerts.launchFailed(QStringLiteral("b"), QStringLiteral("库"), failed);
    QCOMPARE(alerts.take(), QStringList { QStringLiteral("服务未能启动：库|启动失败：工作目录不存在，3 秒后重试") });

    // Once it has started, a later failure is news again; without a retry to follow it says so.
    alerts.alerts.serviceStarted(QStringLiteral("a"));
    // restartInMs is still 3000 in the reused status. The text must go by the state and promise no
    // retry.
    failed.state = State::Failed;
    failed.launchFailure = ServiceStatus::Failure::NotExecutable;
    alerts.alerts.launchFailed(QStringLiteral("a"), QStringLiteral("网关"), failed);
    QCOMPARE(alerts.take(), QStringList { QStringLiteral("服务未能启动：网关|启动失败：程序不可执行") });
}

#include "tst_ExitAlerts.moc"

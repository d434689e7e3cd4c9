#include "ConsoleLines.h"
#include "ProcessGuard.h"
#include "ProcessTree.h"
#include "RunWatch.h"

#include <QTextCodec>
#include <QtTest>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>

#ifndef Q_OS_WIN
#include <boost/asio/posix/stream_descriptor.hpp>

#include <poll.h>
#include <unistd.h>
#endif

// One run watched on a loop of the test's own, by an owner that holds the output as the supervisor does when its
// log writer has no room.
class TestRunWatch : public QObject
{
    Q_OBJECT

private slots:
    void theEndReadsWhatWaitsInAHeldPipe();
#ifndef Q_OS_WIN
    // Linux's loop waits on descriptors, whose places it reuses.
    void aWakeBeforeTheEndWaitsOn();
#endif
};

namespace
{

class HoldingOwner final : public RunWatch::Owner
{
public:
    void launched(qint64 programId) override
    {
        launchedAs = programId;
        if (onLaunch)
            onLaunch();
    }
    void lines(ConsoleLines::Block&& block, qint64) override
    {
        text += QString::fromUtf8(block.utf8);
        count += block.lines;
    }
    void partial(ConsoleLines::Block&&, qint64) override { }
    void readDone() override
    {
        if (watch && !held) {
            watch->holdOutput();
            held = true;
        }
    }
    void notice(const ProcessTree::Notice&) override { }
    void ended(bool launched) override
    {
        endedLaunched = launched;
        over = true;
    }

    RunWatch* watch = nullptr;
    std::function<void()> onLaunch;
    bool held = false;
    qint64 launchedAs = 0;
    QString text;
    int count = 0;
    bool endedLaunched = false;
    bool over = false;
};

} // namespace

// Held after its first read, the program goes on to fill its pipe and ends: what it wrote is read at its end, all of
// it, though nothing resumed the output.
void TestRunWatch::theEndReadsWhatWaitsInAHeldPipe()
{
    boost::asio::io_context loop;
    ProcessGuard guard;
    ProcessTree tree(guard);
    ConsoleLines lines(QTextCodec::codecForName("UTF-8"));
    HoldingOwner owner;
    RunWatch watch(loop, tree, lines, owner, 50);
    owner.watch = &watch;
    tree.start(QStringLiteral(TENDWELL_CHILD_PATH),
               { QStringLiteral("--out"), QStringLiteral("first\\n"), QStringLiteral("--sleep"), QStringLiteral("300"),
                 QStringLiteral("--flood"), QStringLiteral("2000"), QStringLiteral("--out"), QStringLiteral("last"),
                 QStringLiteral("--exit"), QStringLiteral("4") },
               QString());
    watch.start();
    const QDeadlineTimer deadline(30000);
    while (!owner.over && !deadline.hasExpired())
        loop.run_for(std::chrono::milliseconds(50));
    QVERIFY(owner.over);
    QVERIFY(owner.endedLaunched);
    QVERIFY(owner.launchedAs > 0);
    QVERIFY(owner.held);
    QCOMPARE(tree.exitCode(), 4);
    QStringList expected { QStringLiteral("first") };
    for (int n = 1; n <= 2000; ++n)
        expected.append(QStringLiteral("line %1").arg(n));
    expected.append(QStringLiteral("last"));
    QCOMPARE(owner.count, expected.size());
    QCOMPARE(owner.text, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

#ifndef Q_OS_WIN
// A wait on the end may wake before the end is there: the loop reuses a descriptor's place for the next descriptor it
// watches, and a wake already taken for the old one goes to the new. Here two descriptors, woken in the same round as
// the launcher's report, give up their places as the run is told it has launched, so that its output and its end
// take them: the loop must go on serving everyone while the program runs, and the run must end only with it.
void TestRunWatch::aWakeBeforeTheEndWaitsOn()
{
    boost::asio::io_context loop;
    ProcessGuard guard;
    ProcessTree tree(guard);
    ConsoleLines lines(QTextCodec::codecForName("UTF-8"));
    HoldingOwner owner;
    RunWatch watch(loop, tree, lines, owner, 50);
    tree.start(QStringLiteral(TENDWELL_CHILD_PATH),
               { QStringLiteral("--sleep"), QStringLiteral("3000"), QStringLiteral("--out"), QStringLiteral("last\\n"),
                 QStringLiteral("--exit"), QStringLiteral("4") },
               QString());
    QVERIFY(tree.launcherReports());
    watch.start();
    pollfd report { tree.process().errorFd(), POLLIN, 0 };
    QCOMPARE(::poll(&report, 1, 10000), 1);

    int pipes[2][2];
    std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> woken;
    for (int(&ends)[2] : pipes) {
        QCOMPARE(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        QCOMPARE(::write(ends[1], "x", 1), ssize_t(1));
        woken.push_back(std::make_unique<boost::asio::posix::stream_descriptor>(loop, ends[0]));
    }
    owner.onLaunch = [&woken] {
        for (auto it = woken.rbegin(); it != woken.rend(); ++it)
            (*it)->release();
    };
    bool overAtTick = true;
    bool ticked = false;
    boost::asio::steady_timer tick(loop, std::chrono::milliseconds(500));
    tick.async_wait([&](const boost::system::error_code&) {
        ticked = true;
        overAtTick = owner.over;
    });
    const QDeadlineTimer deadline(30000);
    while (!owner.over && !deadline.hasExpired())
        loop.run_for(std::chrono::milliseconds(50));
    for (int(&ends)[2] : pipes) {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    QVERIFY(owner.over);
    QVERIFY(ticked);
    QVERIFY(!overAtTick);
    QVERIFY(owner.endedLaunched);
    QCOMPARE(tree.exitCode(), 4);
    QCOMPARE(owner.text, QStringLiteral("last\n"));
}
#endif

QTEST_GUILESS_MAIN(TestRunWatch)
#include "tst_runwatch.moc"

#include "ConsoleLines.h"
#include "ProcessGuard.h"
#include "ProcessTree.h"
#include "RunWatch.h"

#include <QTextCodec>
#include <QtTest>

#include <boost/asio/io_context.hpp>

// One run watched on a loop of the test's own, by an owner that holds the output as the supervisor does when its
// log writer has no room.
class TestRunWatch : public QObject
{
    Q_OBJECT

private slots:
    void theEndReadsWhatWaitsInAHeldPipe();
};

namespace
{

class HoldingOwner final : public RunWatch::Owner
{
public:
    void launched(qint64 programId) override { launchedAs = programId; }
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

QTEST_GUILESS_MAIN(TestRunWatch)
#include "tst_runwatch.moc"

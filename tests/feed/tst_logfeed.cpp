#include "LogFeed.h"

#include <QThread>
#include <QtTest>

class TestLogFeed : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheNewestLinesInOrder();
    void handsOverOnceForABurstFromAnotherThread();
    void carriesEveryTextExactly();
    void holdsNoLongTextAfterTheHandOver();
    void keepsATextBeyondTheLimitCutShort();
    void keepsTheNewestTextsWhateverTheirLengths();
    void keepsEachRunnersOrderWhileOthersPush();
    void keepsTheNewestLinesOfBlocks();
    void eachLineKeepsTheTimeItWasRead();
    void eachLineKeepsItsOwnColours();
};

namespace
{

// Every batch the feed hands over, as "tag:text" lines.
struct Batches {
    explicit Batches(LogFeed& feed)
    {
        QObject::connect(&feed, &LogFeed::linesReady, &feed, [this](const QVector<LogLine>& lines) {
            QStringList texts;
            for (const LogLine& line : lines) {
                texts << line.tag + ':' + line.text;
                times << line.readAtMsecs;
                QStringList spans;
                for (const ColourSpan& span : line.colours)
                    spans << QStringLiteral("%1:%2+%3:%4")
                                 .arg(span.line)
                                 .arg(span.start)
                                 .arg(span.length)
                                 .arg(span.colour);
                colours << spans.join(QLatin1Char(' '));
            }
            received << texts;
        });
    }
    QList<QStringList> received;
    QList<qint64> times; // of every line, in order
    QStringList colours; // of every line, in order: "line:start+length:colour" each
};

} // namespace

void TestLogFeed::keepsTheNewestLinesInOrder()
{
    LogFeed feed(3);
    Batches batches(feed);
    for (int i = 1; i <= 5; ++i)
        feed.push(QStringLiteral("A"), QString::number(i));
    QTRY_COMPARE(batches.received.size(), 1);
    QCOMPARE(batches.received.at(0), (QStringList { "A:3", "A:4", "A:5" }));

    // The next line after the hand-over comes on its own, in the next batch.
    feed.push(QStringLiteral("B"), QStringLiteral("6"));
    QTRY_COMPARE(batches.received.size(), 2);
    QCOMPARE(batches.received.at(1), QStringList { "B:6" });
}

void TestLogFeed::handsOverOnceForABurstFromAnotherThread()
{
    LogFeed feed(2049);
    Batches batches(feed);
    std::unique_ptr<QThread> runner(QThread::create([&feed] {
        for (int i = 0; i < 1000; ++i)
            feed.push(QStringLiteral("R"), QString::number(i));
    }));
    runner->start();
    QVERIFY(runner->wait(10000));
    QTRY_VERIFY(!batches.received.isEmpty());
    QTest::qWait(2 * LogFeed::kDrainIntervalMs);
    QStringList all;
    for (const QStringList& batch : batches.received)
        all << batch;
    QCOMPARE(all.size(), 1000);
    QCOMPARE(all.first(), QStringLiteral("R:0"));
    QCOMPARE(all.last(), QStringLiteral("R:999"));
    QVERIFY(batches.received.size() <= 2); // the burst is carried by one or two hand-overs, not a thousand
}

void TestLogFeed::carriesEveryTextExactly()
{
    // Short texts are copied into the ring and long ones kept as strings; slots are reused across hand-overs, so a
    // slot that held one kind must give back the other exactly.
    const QString atLimit(LogFeed::kInlineUnits, QChar(0x4e2d));
    const QString overLimit = atLimit + QLatin1Char('!');
    const QStringList rounds[] = {
        { overLimit, QStringLiteral("short"), atLimit },
        { QStringLiteral("a"), overLimit, QString() },
        { atLimit, QStringLiteral("b"), overLimit + overLimit },
    };
    LogFeed feed(3);
    Batches batches(feed);
    for (const QStringList& texts : rounds) {
        const int before = batches.received.size();
        for (const QString& text : texts)
            feed.push(QStringLiteral("T"), text);
        QTRY_COMPARE(batches.received.size(), before + 1);
        QStringList expected;
        for (const QString& text : texts)
            expected << QStringLiteral("T:") + text;
        QCOMPARE(batches.received.last(), expected);
    }
}

void TestLogFeed::holdsNoLongTextAfterTheHandOver()
{
    // A flood of long lines would otherwise keep a second page of them alive in the idle ring.
    const QString longText(LogFeed::kInlineUnits + 1, QLatin1Char('x'));
    LogFeed feed(3);
    Batches batches(feed);
    feed.push(QStringLiteral("T"), longText);
    QVERIFY(!longText.isDetached()); // the feed shares it
    QTRY_COMPARE(batches.received.size(), 1);
    QVERIFY(longText.isDetached());
}

void TestLogFeed::keepsATextBeyondTheLimitCutShort()
{
    LogFeed feed(4);
    Batches batches(feed);
    const QString atLimit(LogFeed::kMaxTextUnits, QLatin1Char('a'));
    const QString beyond = QString(LogFeed::kMaxTextUnits, QLatin1Char('b')) + QStringLiteral("cut");
    feed.push(QStringLiteral("T"), atLimit);
    feed.push(QStringLiteral("T"), beyond);
    QTRY_COMPARE(batches.received.size(), 1);
    QCOMPARE(
        batches.received.at(0),
        (QStringList { "T:" + atLimit, "T:" + QString(LogFeed::kMaxTextUnits, QLatin1Char('b')) + QChar(0x2026) }));
}

void TestLogFeed::keepsTheNewestTextsWhateverTheirLengths()
{
    // Bursts of every length up to past the copy limit, so that the copied texts wrap around their store at every
    // offset and slots are reused with texts of other lengths and kinds; each hand-over must still carry the
    // newest lines, each exactly. The first burst fills the store with texts at the limit from an odd offset.
    const int capacity = 4;
    const int limit = LogFeed::kInlineUnits;
    QVector<QVector<int>> bursts { { 100, limit, limit, limit, limit } };
    int length = 0;
    for (int burst = 1; burst <= 60; ++burst) {
        QVector<int> lengths;
        for (int i = 0; i < burst % 7 + 1; ++i)
            lengths << (length = (length + 37) % (limit + 2));
        bursts << lengths;
    }
    LogFeed feed(capacity);
    Batches batches(feed);
    QStringList pushed;
    for (const QVector<int>& lengths : bursts) {
        const int before = batches.received.size();
        const int start = pushed.size();
        for (const int units : lengths) {
            pushed << QString(units, QChar(u'a' + pushed.size() % 26));
            feed.push(QStringLiteral("T"), pushed.last());
        }
        QTRY_COMPARE(batches.received.size(), before + 1);
        QStringList expected;
        for (int i = std::max(start, int(pushed.size()) - capacity); i < pushed.size(); ++i)
            expected << QStringLiteral("T:") + pushed.at(i);
        QCOMPARE(batches.received.last(), expected);
    }
}

void TestLogFeed::keepsEachRunnersOrderWhileOthersPush()
{
    // Several runners at once, while the GUI thread takes hand-overs: nothing lost, each runner's lines in order.
    const int runnerCount = 4;
    const int linesEach = 3000;
    LogFeed feed(runnerCount * linesEach);
    Batches batches(feed);
    std::vector<std::unique_ptr<QThread>> runners;
    for (int r = 0; r < runnerCount; ++r) {
        runners.emplace_back(QThread::create([&feed, r] {
            const QString tag = QString::number(r);
            for (int i = 0; i < linesEach; ++i)
                feed.push(tag, QString::number(i));
        }));
        runners.back()->start();
    }
    for (const auto& runner : runners)
        QVERIFY(QTest::qWaitFor([&runner] { return runner->wait(0); }, 10000));
    QTest::qWait(2 * LogFeed::kDrainIntervalMs);
    std::vector<int> next(runnerCount, 0);
    for (const QStringList& batch : batches.received) {
        for (const QString& line : batch) {
            const QStringList parts = line.split(QLatin1Char(':'));
            int& expected = next.at(parts.at(0).toInt());
            QCOMPARE(parts.at(1).toInt(), expected);
            ++expected;
        }
    }
    QCOMPARE(next, std::vector<int>(runnerCount, linesEach));
}

void TestLogFeed::keepsTheNewestLinesOfBlocks()
{
    LogFeed feed(3);
    Batches batches(feed);
    // Blocks and single texts in one order; the oldest block only partly shown.
    feed.push(QStringLiteral("A"), QStringLiteral("1"));
    feed.pushLines(QStringLiteral("B"), "2\n3\n4\n", 3);
    feed.push(QStringLiteral("A"), QStringLiteral("5"));
    QTRY_COMPARE(batches.received.size(), 1);
    QCOMPARE(batches.received.at(0), (QStringList { "B:3", "B:4", "A:5" }));

    // A block newer than the page's worth of lines makes every older one needless.
    feed.pushLines(QStringLiteral("C"), "6\n7\n", 2);
    feed.pushLines(QStringLiteral("D"), "8\n9\n10\n11\n", 4);
    QTRY_COMPARE(batches.received.size(), 2);
    QCOMPARE(batches.received.at(1), (QStringList { "D:9", "D:10", "D:11" }));

    // Decoded from UTF-8, a long line cut as a pushed text is.
    const QByteArray longLine = QString(3000, QChar(0x4e2d)).toUtf8();
    feed.pushLines(QStringLiteral("E"), "\xe4\xb8\xad\xe6\x96\x87\r\n" + longLine + '\n', 2);
    QTRY_COMPARE(batches.received.size(), 3);
    QCOMPARE(batches.received.at(2),
             (QStringList { QStringLiteral("E:中文\r"),
                            "E:" + QString(LogFeed::kMaxTextUnits, QChar(0x4e2d)) + QChar(0x2026) }));
}

// The page shows when a line was read, not when it was drawn: a block's time goes to each of its lines, also to
// those of a block shown only in part, and a slot used again keeps nothing of its former line's time.
void TestLogFeed::eachLineKeepsTheTimeItWasRead()
{
    LogFeed feed(4);
    Batches batches(feed);
    feed.pushLines(QStringLiteral("B"), "1\n2\n3\n", 3, 1000);
    feed.push(QStringLiteral("A"), QStringLiteral("4"), 2000);
    feed.pushLines(QStringLiteral("B"), "5\n6\n", 2, 3000);
    QTRY_COMPARE(batches.received.size(), 1);
    QCOMPARE(batches.received.at(0), (QStringList { "B:3", "A:4", "B:5", "B:6" }));
    QCOMPARE(batches.times, (QList<qint64> { 1000, 2000, 3000, 3000 }));

    // The feed fills two rings by turns: the second round lands in the slots the timed lines used.
    batches.times.clear();
    for (int round = 2; round <= 3; ++round) {
        for (int i = 0; i < 4; ++i)
            feed.push(QStringLiteral("A"), QString::number(i));
        QTRY_COMPARE(batches.received.size(), round);
    }
    QCOMPARE(batches.times, (QList<qint64> { 0, 0, 0, 0, 0, 0, 0, 0 }));
}

// A block's spans go to the line they were printed on, also when the block is shown only in part, and a slot used
// again by a plain block keeps none of them.
void TestLogFeed::eachLineKeepsItsOwnColours()
{
    LogFeed feed(3);
    Batches batches(feed);
    const ColourSpans spans {
        { 0, 0, 1, 2, false }, { 2, 1, 1, 3, false }, { 2, 2, 1, 4, false }, { 3, 0, 2, 5, true }
    };
    feed.pushLines(QStringLiteral("B"), "a\nb\ncde\nfg\n", 4, 0, spans);
    QTRY_COMPARE(batches.received.size(), 1);
    QCOMPARE(batches.received.at(0), (QStringList { "B:b", "B:cde", "B:fg" }));
    QCOMPARE(batches.colours, (QStringList { "", "0:1+1:3 0:2+1:4", "0:0+2:5" }));

    batches.colours.clear();
    for (int round = 2; round <= 3; ++round) {
        feed.pushLines(QStringLiteral("B"), "x\ny\nz\n", 3);
        QTRY_COMPARE(batches.received.size(), round);
    }
    QCOMPARE(batches.colours, (QStringList { "", "", "", "", "", "" }));
}

QTEST_MAIN(TestLogFeed)
#include "tst_logfeed.moc"

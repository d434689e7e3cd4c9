#include "OutputLog.h"

#include "EchoThread.h"
#include "support/TextUnits.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

QStringList captured;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        captured << message;
}

// What qDebug() << text hands to the handler, and what OutputLog hands it.
QStringList bothMessages(const QString& text)
{
    captured.clear();
    qDebug() << text;
    OutputLog::debugLine(text);
    return captured;
}

QByteArray sunk;
int sinkCalls = 0;

void sink(const char* messages, std::size_t size)
{
    sunk.append(messages, int(size));
    ++sinkCalls;
}

QByteArray blockOf(const QStringList& lines)
{
    QByteArray block;
    for (const QString& line : lines)
        block += line.toUtf8() + '\n';
    return block;
}

} // namespace

// Each line must reach the log exactly as qDebug() << line puts it, so Qt itself is the reference.
class TestOutputLog : public QObject
{
    Q_OBJECT

private slots:
    void init() { qInstallMessageHandler(capture); }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        OutputLog::setLinesSink(nullptr, nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void sameAsQDebug_data();
    void sameAsQDebug();
    void sameAsQDebugForRandomText();
    void filteredLikeQDebug();
    void blockInOneCallAsLineByLine();
    void blockWithoutSinkGoesLineByLine();
    void longBlockWithOneOddByte_data();
    void longBlockWithOneOddByte();
    void blocksInOrderAndAllWrittenBeforeTheSinkEnds();
    void heldSinkHoldsUpTheReader();
    void waitEndsWithTheBlocksBeforeIt();
};

void TestOutputLog::sameAsQDebug_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("line 42");
    QTest::newRow("empty") << QString();
    QTest::newRow("quotes and backslashes") << QStringLiteral(R"(say "hi" C:\dir\)");
    QTest::newRow("named escapes") << QStringLiteral("a\tb\rc\nd\be\ff");
    QTest::newRow("other controls") << fromUnits({ 0x0, 0x1, 0x1b, 0x1f, 0x7f, 0x85, 'x' });
    QTest::newRow("hex digits after an escape") << fromUnits({ 0x1, 'a', 'b', 0x7f, 'F' });
    QTest::newRow("Chinese and Latin-1") << QStringLiteral("程序启动 café ±");
    QTest::newRow("format and private use") << fromUnits({ 0x200b, 0xfeff, 0xe000, 0xfffe, 0x00a0, 0x00ad });
    QTest::newRow("printable pair") << QString::fromUcs4(U"smile \U0001F600 end");
    QTest::newRow("unprintable pair") << QString::fromUcs4(U"tag \U000E0001 end");
    QTest::newRow("lone high surrogate") << fromUnits({ 'a', 0xd83d, 'b' });
    QTest::newRow("high surrogate last") << fromUnits({ 'a', 0xd83d });
    QTest::newRow("lone low surrogate") << fromUnits({ 0xde00, 'z' });
    QTest::newRow("two highs then a low") << fromUnits({ 0xd83d, 0xd83d, 0xde00 });
}

void TestOutputLog::sameAsQDebug()
{
    QFETCH(QString, text);
    const QStringList messages = bothMessages(text);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1), messages.at(0));
}

void TestOutputLog::sameAsQDebugForRandomText()
{
    // Units drawn mostly from the ranges where escaping decisions change.
    const ushort edges[] = { 0x0,    0x1f,   0x20,   '"',    '\\',   0x7e,   0x7f,   0xa0,  0x200b,
                             0x4e2d, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff };
    QRandomGenerator random(20261231);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i) {
            const ushort unit = random.bounded(3) == 0
                ? ushort(random.bounded(0x10000))
                : ushort(edges[random.bounded(int(std::size(edges)))] + random.bounded(2));
            text += QChar(unit);
        }
        const QStringList messages = bothMessages(text);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1), messages.at(0));
    }
}

void TestOutputLog::filteredLikeQDebug()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(bothMessages(QStringLiteral("hidden")).isEmpty());
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    QCOMPARE(bothMessages(QStringLiteral("shown")).size(), 2);
}

void TestOutputLog::blockInOneCallAsLineByLine()
{
    // Every text of the table but its line feeds, which a block cannot hold inside a line.
    const QStringList texts { QStringLiteral("line 42"),
                              QStringLiteral(R"(say "hi" C:\dir\)"),
                              QStringLiteral(R"(C:\dir\file)"),
                              QStringLiteral("a\tb\rc\be\ff"),
                              fromUnits({ 0x1, 0x1b, 0x1f, 0x7f, 0x85, 'x' }),
                              QStringLiteral("程序启动 café ±"),
                              fromUnits({ 0x200b, 0xfeff, 0xe000, 0xfffe, 0x00a0, 0x00ad }),
                              QString::fromUcs4(U"smile \U0001F600 end"),
                              QString::fromUcs4(U"tag \U000E0001 end"),
                              QStringLiteral("~ plain ASCII at both ends !"),
                              QStringLiteral(R"(only "quotes")"),
                              QStringLiteral(R"(only C:\backslashes\)"),
                              QStringLiteral("a control \x7f") };
    captured.clear();
    for (const QString& text : texts)
        qDebug() << text;
    // Each line as the handler would write it: its prefix, the message, a line feed.
    const QStringList messages = captured;
    QByteArray expected;
    for (const QString& message : messages)
        expected += "[D] " + message.toUtf8() + '\n';

    OutputLog::setLinesSink(sink, "[D] ");
    sunk.clear();
    sinkCalls = 0;
    captured.clear();
    OutputLog::debugLines(blockOf(texts));
    OutputLog::waitForLines();
    QCOMPARE(sinkCalls, 1);
    QCOMPARE(sunk, expected);
    QVERIFY(captured.isEmpty());

    // Each alone: a block of one kind of line takes the path made for that kind.
    for (int n = 0; n < texts.size(); ++n) {
        sunk.clear();
        OutputLog::debugLines(blockOf({ texts.at(n), texts.at(n) }));
        OutputLog::waitForLines();
        const QByteArray line = "[D] " + messages.value(n).toUtf8() + '\n';
        QCOMPARE(sunk, line + line);
    }

    sinkCalls = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    OutputLog::debugLines(blockOf(texts));
    OutputLog::waitForLines();
    QCOMPARE(sinkCalls, 0);
}

void TestOutputLog::blocksInOrderAndAllWrittenBeforeTheSinkEnds()
{
    OutputLog::setLinesSink(sink, "");
    sunk.clear();
    sinkCalls = 0;
    QByteArray expected;
    constexpr int kBlocks = 300;
    for (int n = 0; n < kBlocks; ++n) {
        const QString text = QStringLiteral("block %1").arg(n);
        OutputLog::debugLines(blockOf({ text, text }));
        expected += '"' + text.toUtf8() + "\"\n\"" + text.toUtf8() + "\"\n";
    }
    OutputLog::waitForLines();
    QCOMPARE(sinkCalls, kBlocks);
    QCOMPARE(sunk, expected);
    // Many times what may wait unwritten goes through: the room of each written block is given back.
    const QByteArray large = QByteArray(64 * 1024 - 1, 'y') + '\n';
    const int largeBlocks = int(4 * EchoThread::kMostQueuedBytes / std::size_t(large.size()));
    for (int n = 0; n < largeBlocks; ++n)
        OutputLog::debugLines(large);
    OutputLog::waitForLines();
    QCOMPARE(sinkCalls, kBlocks + largeBlocks);
    sinkCalls = kBlocks;
    // Ending the sink, as the program's end does, writes what is still queued.
    for (int n = 0; n < kBlocks; ++n)
        OutputLog::debugLines("end\n");
    OutputLog::setLinesSink(nullptr, nullptr);
    QCOMPARE(sinkCalls, 2 * kBlocks);
    QVERIFY(sunk.endsWith("\"end\"\n"));
}

void TestOutputLog::heldSinkHoldsUpTheReader()
{
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool open = false;
    static std::function<void()> waitAtGate;
    waitAtGate = [&] {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateOpened.wait(lock, [&] { return open; });
    };
    OutputLog::setLinesSink(
        [](const char* messages, std::size_t size) {
            waitAtGate();
            sink(messages, size);
        },
        "");
    sunk.clear();
    sinkCalls = 0;
    // Two blocks larger together than what may wait unwritten: the second waits for the first to be written.
    const QByteArray half(int(EchoThread::kMostQueuedBytes / 2) + 1, 'x');
    const QByteArray block = half + '\n';
    OutputLog::debugLines(block);
    std::atomic<bool> handedOver { false };
    std::thread reader([&] {
        OutputLog::debugLines(block);
        handedOver = true;
    });
    QTest::qWait(100);
    QVERIFY(!handedOver);
    {
        const std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateOpened.notify_all();
    reader.join();
    OutputLog::setLinesSink(nullptr, nullptr);
    QCOMPARE(sinkCalls, 2);
    QCOMPARE(sunk.size(), 2 * (half.size() + 3));
}

void TestOutputLog::blockWithoutSinkGoesLineByLine()
{
    const QStringList texts { QStringLiteral("one"), QStringLiteral("两 \"2\"") };
    captured.clear();
    for (const QString& text : texts)
        qDebug() << text;
    const QStringList expected = captured;
    captured.clear();
    OutputLog::debugLines(blockOf(texts));
    QCOMPARE(captured, expected);
}

void TestOutputLog::longBlockWithOneOddByte_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("at");
    QTest::addColumn<QChar>("odd");
    // A flood's block is checked in stretches of 255 bytes: a byte at either edge of one, or at the block's ends,
    // counts too, and so does a last stretch of a single line feed.
    QTest::newRow("none") << 5000 << -1 << QChar();
    QTest::newRow("quote first") << 5000 << 0 << QChar('"');
    QTest::newRow("quote at a stretch's end") << 5000 << 254 << QChar('"');
    QTest::newRow("backslash at the next stretch's start") << 5000 << 255 << QChar('\\');
    QTest::newRow("tab far in") << 5000 << 255 * 9 + 3 << QChar('\t');
    QTest::newRow("control last") << 5000 << 4999 << QChar(0x1);
    QTest::newRow("non-ASCII at a stretch's end") << 5000 << 509 << QChar(0xe9);
    QTest::newRow("a last stretch of one line feed") << 255 * 20 + 1 << -1 << QChar();
}

void TestOutputLog::longBlockWithOneOddByte()
{
    QFETCH(int, bytes);
    QFETCH(int, at);
    QFETCH(QChar, odd);
    // Lines of different lengths, so that line feeds fall on and around the stretches' edges, the last one long
    // enough for the block to be bytes long (one more with the odd unit).
    QList<int> sizes;
    int length = 0;
    for (int n = 0; length < bytes - 48; ++n) {
        sizes << 1 + n * 7 % 23;
        length += sizes.last() + 1;
    }
    sizes << bytes - length - 1;
    QStringList texts;
    length = 0;
    bool placed = false;
    for (int n = 0; n < sizes.size(); ++n) {
        QString text(sizes.at(n), QLatin1Char(char('a' + n % 26)));
        if (at >= length && at <= length + text.size()) {
            // On a line feed's place, the odd unit ends the line instead.
            text.insert(at - length, odd);
            placed = true;
        }
        texts << text;
        length += text.size() + 1;
    }
    QCOMPARE(placed, at >= 0);
    QCOMPARE(length, bytes + (placed ? 1 : 0));
    captured.clear();
    for (const QString& text : texts)
        qDebug() << text;
    QByteArray expected;
    for (const QString& message : captured)
        expected += "[D] " + message.toUtf8() + '\n';

    OutputLog::setLinesSink(sink, "[D] ");
    sunk.clear();
    OutputLog::debugLines(blockOf(texts));
    OutputLog::waitForLines();
    QCOMPARE(sunk, expected);
}

void TestOutputLog::waitEndsWithTheBlocksBeforeIt()
{
    // A sink that hands over a new block with each one it writes, as a flood does: the queue is never empty, and a
    // wait for all of it would last as long as the flood.
    constexpr int kFlood = 200000;
    static std::atomic<int> written;
    written = 0;
    OutputLog::setLinesSink(
        [](const char*, std::size_t) {
            if (++written < kFlood)
                OutputLog::debugLines("more\n");
        },
        "");
    OutputLog::debugLines("first\n");
    OutputLog::waitForLines();
    const int writtenAtTheWait = written;
    OutputLog::setLinesSink(nullptr, nullptr);
    QVERIFY(writtenAtTheWait >= 1);
    QVERIFY2(writtenAtTheWait < kFlood, "the wait lasted until the flood ended");
}

QTEST_GUILESS_MAIN(TestOutputLog)
#include "tst_outputlog.moc"

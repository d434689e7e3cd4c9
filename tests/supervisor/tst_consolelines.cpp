/*
 * Byte chunks go into ConsoleLines the way a child's output would arrive, and the tests compare
 * the lines that come out with a table of expected ones. One table covers line splitting, codecs,
 * the pending limit and byte order marks; the other holds UTF-8 decoding to what QString::fromUtf8
 * gives. Both tests pass each block through Received, which checks its form and then decodes it.
 * The flush must come last, as it hands on the unfinished line and leaves nothing pending.
 */
#include "ConsoleLines.h"
#include "LineBlock.h"

#include <QtTest>

using Chunks = QList<QByteArray>;

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot it is named after.
class TestConsoleLines : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void decodesAsQtDoes_data();
    void decodesAsQtDoes();
};

namespace
{

// The lines of every block, checking that each block counts its lines and holds no empty one.
struct Received {
    // A failed check here returns from take() only: the failure is recorded, but the calling test
    // goes on.
    void take(const ConsoleLines::Block& block)
    {
        QCOMPARE(block.lines, int(block.utf8.count('\n')));
        QVERIFY(block.utf8.isEmpty() || block.utf8.endsWith('\n'));
        const QList<QByteArray> parts = block.utf8.split('\n');
        // Splitting "a\nb\n" gives "a", "b" and an empty part after the last line end, so the last
        // part is skipped. An empty block gives just that one part, and nothing is appended.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            QVERIFY(!parts.at(i).isEmpty());
            lines.append(LineBlock::decode(parts.at(i).constData(), parts.at(i).size()));
            bytes.append(parts.at(i));
        }
    }
    QStringList lines;
    QList<QByteArray> bytes;
};

} // namespace

void TestConsoleLines::lines_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<int>("maxPending");
    QTest::addColumn<QStringList>("whole"); // handed on while feeding
    QTest::addColumn<QString>("tail"); // handed on by the final flush

    const int big = ConsoleLines::kDefaultMaxPending;
    QTest::newRow("two lines in one read")
        << Chunks { "a\r\nb\r\n" } << QByteArray("UTF-8") << big << QStringList { "a\r", "b\r" } << QString();
    // The third read completes "hello" and leaves "wor" pending, which only the flush hands on.
    QTest::newRow("line split over three reads")
        << Chunks { "he", "ll", "o\nwor" } << QByteArray("UTF-8") << big << QStringList { "hello" } << "wor";
    QTest::newRow("line end alone completes the held line")
        << Chunks { "abc\r", "\n" } << QByteArray("UTF-8") << big << QStringList { "abc\r" } << QString();
    QTest::newRow("empty lines dropped") << Chunks { "\n\n", "x\n\n" } << QByteArray("UTF-8") << big
                                         << QStringList { "x" } << QString();
    QTest::newRow("UTF-8 character split byte by byte") << Chunks { "\xe4", "\xb8", "\xad\n" } << QByteArray("UTF-8")
                                                        << big << QStringList { QStringLiteral("中") } << QString();
    QTest::newRow("GBK character split") << Chunks { "\xd6", "\xd0\xce", "\xc4\n" } << QByteArray("GBK") << big
                                         << QStringList { QStringLiteral("中文") } << QString();
    // Lines of a read share one string while nobody keeps them: each kept one must stay as it was sent.
    const QByteArray pastReuse(1500, 'y');
    QTest::newRow("kept lines of every length")
        << Chunks { "long line\nab\n\nlonger line\n" + pastReuse + "\nz\n" } << QByteArray("UTF-8") << big
        << QStringList { "long line", "ab", "longer line", QString::fromLatin1(pastReuse), "z" } << QString();
    // "abcd" reaches the limit of 4 without a line end and comes out as a line. "efg" is under it
    // and waits for "h", and the line end after "efgh" adds no empty line.
    QTest::newRow("endless line cut at the limit")
        << Chunks { "abcd", "efg", "h\n" } << QByteArray("UTF-8") << 4 << QStringList { "abcd", "efgh" } << QString();
    // The first read is four bytes long, but the last one only begins a character. "abc" comes out
    // and the byte e4 is held to join b8 ad.
    QTest::newRow("endless UTF-8 line cut between characters")
        << Chunks { "abc\xe4", "\xb8\xad\n" } << QByteArray("UTF-8") << 4 << QStringList { "abc", QStringLiteral("中") }
        << QString();
    // Six bytes, yet four characters in GBK, so the limit of 4 lets all of them out as one line.
    QTest::newRow("endless GBK line cut at the limit in characters")
        << Chunks { "ab\xd6\xd0\xce\xc4", "c\n" } << QByteArray("GBK") << 4
        << QStringList { QStringLiteral("ab中文"), "c" } << QString();
    // The flush hands on "ab" and drops the two bytes of the unfinished character.
    QTest::newRow("held line ends in half a character")
        << Chunks { "ab\xe4\xb8" } << QByteArray("UTF-8") << big << QStringList {} << "ab";
    QTest::newRow("byte order mark at the start dropped")
        << Chunks { "\xef\xbb", "\xbfone\nx\xef\xbb\xbftwo\n" } << QByteArray("UTF-8") << big
        << QStringList { "one", QStringLiteral("x\ufefftwo") } << QString();
    // Once the mark is dropped the first line is empty, so it is not handed on either.
    QTest::newRow("byte order mark across reads, then an empty line")
        << Chunks { "\xef\xbb", "\xbf\n", "a" } << QByteArray("UTF-8") << big << QStringList {} << "a";
    QTest::newRow("byte order mark at the start of a later line kept")
        << Chunks { "one\n\xef\xbb\xbftwo\n" } << QByteArray("UTF-8") << big
        << QStringList { "one", QStringLiteral("\ufefftwo") } << QString();
    QTest::newRow("invalid byte decoded, the other lines kept")
        << Chunks { "ok\nbad\xff(\n", "fine\n" } << QByteArray("UTF-8") << big
        << QStringList { "ok", QStringLiteral("bad\ufffd("), "fine" } << QString();
    // Long enough for the scan's wide steps: empty lines and other characters at every offset of a step.
    QByteArray many;
    QStringList manyLines;
    // Lengths run from 0 to 36 and repeat. A line of length 0 can still get the inserted
    // character, as at i = 185 (185 % 37 is 0, 185 % 7 is 3), so emptiness is tested after the
    // insert.
    for (int i = 0; i < 300; ++i) {
        QString line = QString(i % 37, QLatin1Char('a' + i % 26));
        if (i % 7 == 3)
            line.insert(line.size() / 2, QStringLiteral("中"));
        many += line.toUtf8() + '\n';
        if (!line.isEmpty())
            manyLines << line;
    }
    QTest::newRow("a read of many lines") << Chunks { many } << QByteArray("UTF-8") << big << manyLines << QString();
    QTest::newRow("the same read in pieces") << Chunks { many.left(1000), many.mid(1000, 17), many.mid(1017) }
                                             << QByteArray("UTF-8") << big << manyLines << QString();
    QTest::newRow("lines of a read in GBK") << Chunks { "\xd6\xd0\n\n\xce\xc4\r\nx" } << QByteArray("GBK") << big
                                            << QStringList { QStringLiteral("中"), QStringLiteral("文\r") } << "x";
}

void TestConsoleLines::lines()
{
    // QFETCH finds a column by name and checks its type, so both must match addColumn in
    // lines_data().
    QFETCH(Chunks, chunks);
    QFETCH(QByteArray, codec);
    QFETCH(int, maxPending);
    QFETCH(QStringList, whole);
    QFETCH(QString, tail);

    ConsoleLines lines(QTextCodec::codecForName(codec), maxPending);
    Received received;
    for (const QByteArray& chunk : chunks)
        received.take(lines.feed(chunk));
    QCOMPARE(received.lines, whole);
    // Checked before the flush, which clears what is pending.
    QCOMPARE(lines.hasPending(), !tail.isEmpty());

    // The tail came without a line end, but take() requires the flushed block to end in one too.
    received.take(lines.flush());
    QCOMPARE(received.lines, tail.isEmpty() ? whole : whole + QStringList { tail });
    QVERIFY(!lines.hasPending());
}

void TestConsoleLines::decodesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("line");

    // Valid: passed on byte for byte.
    QTest::newRow("ASCII past a word") << QByteArray("0123456789abcdef0123");
    // The last two are the edges of the valid range: U+D7FF, just below the surrogates, and
    // U+10FFFF, the highest code point.
    QTest::newRow("every sequence length")
        << QByteArray("$ \xc2\xa2 \xe0\xa4\xb9 \xf0\x90\x8d\x88 \xed\x9f\xbf \xf4\x8f\xbf\xbf");
    // The literal is split because a hex escape takes in every hex digit after it: "\x87" followed
    // directly by "abcdef" would be read as one number.
    QTest::newRow("characters across words") << QByteArray("abcdef\xe4\xb8\xad\xe6\x96\x87"
                                                           "abcdefgh\xe4\xb8\xad");
    // Invalid: decoded as Qt decodes them.
    QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80"
                                             "b");
    QTest::newRow("overlong") << QByteArray("a\xc0\xaf"
                                            "b\xe0\x80\xaf"
                                            "c\xf0\x80\x80\xaf");
    QTest::newRow("beyond U+10FFFF") << QByteArray("a\xf4\x90\x80\x80"
                                                   "b\xf5\x80\x80\x80");
    QTest::newRow("lone continuation bytes") << QByteArray("abcdefgh\x80\xbf");
    QTest::newRow("sequence cut by the line end") << QByteArray("abc\xe4\xb8");
    QTest::newRow("sequence cut by a character") << QByteArray("\xe4\xb8"
                                                               "x\xf0\x90\x8d"
                                                               "y");
}

void TestConsoleLines::decodesAsQtDoes()
{
    QFETCH(QByteArray, line);

    // Read whole, and a byte at a time.
    for (const int step : { line.size() + 1, 1 }) {
        ConsoleLines lines(QTextCodec::codecForName("UTF-8"));
        Received received;
        // The line under test stands between two plain ones, so that a decoding error that spills
        // over into a neighbour shows.
        const QByteArray bytes = "first\n" + line + "\nlast\n";
        for (int at = 0; at < bytes.size(); at += step)
            received.take(lines.feed(bytes.mid(at, step)));
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(received.lines, (QStringList { "first", QString::fromUtf8(line), "last" }));
        // Bytes survive the round trip through QString only if they were valid. An invalid one
        // comes back as U+FFFD, three other bytes, so the byte comparison is left out for it.
        // Index 1 is the line after "first".
        if (QString::fromUtf8(line).toUtf8() == line)
            QCOMPARE(received.bytes.at(1), line);
    }
}

QTEST_GUILESS_MAIN(TestConsoleLines)
#include "tst_consolelines.moc"

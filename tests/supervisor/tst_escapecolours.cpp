/*
 * Checks that terminal colour sequences are taken out of the text and come back as spans over what
 * remains. Each row gives raw bytes, the plain text and the spans in the short form that
 * described() builds, so a failure shows as two readable strings. The style belongs to the caller
 * and is handed from one call to the next, which is how a colour outlives the read that set it.
 */
#include "EscapeSequences.h"

#include <QtTest>

namespace
{

// "line:start+length:colour" and a "b" when bold, space-separated, for a table that reads at a glance.
QString described(const ColourSpans& spans)
{
    QStringList parts;
    for (const ColourSpan& span : spans)
        parts << QStringLiteral("%1:%2+%3:%4%5")
                     .arg(span.line)
                     .arg(span.start)
                     .arg(span.length)
                     .arg(span.colour)
                     .arg(span.bold ? QStringLiteral("b") : QString());
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestEscapeColours : public QObject
{
    Q_OBJECT

private slots:
    void spans_data();
    void spans();
    void colourCarriesFromReadToRead();
};

void TestEscapeColours::spans_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("spans");

    // Codes 30 to 37 come out as colours 1 to 8, so 32 gives 3, and 01 adds the bold.
    QTest::newRow("ls's executable") << QByteArray("\x1b[0m\x1b[01;32mrun.sh\x1b[0m\n") << QByteArray("run.sh\n")
                                     << "0:0+6:3b";
    QTest::newRow("a colour in the middle")
        << QByteArray("a \x1b[31mred\x1b[39m b\n") << QByteArray("a red b\n") << "0:2+3:2";
    // Codes 90 to 97 continue as 9 to 16. A change of colour ends one span and starts the next
    // without a gap.
    QTest::newRow("bright colours") << QByteArray("\x1b[90mx\x1b[97my\x1b[m\n") << QByteArray("xy\n")
                                    << "0:0+1:9 0:1+1:16";
    QTest::newRow("bold alone, then off") << QByteArray("\x1b[1mB\x1b[22mn\n") << QByteArray("Bn\n") << "0:0+1:0b";
    QTest::newRow("an empty parameter resets") << QByteArray("\x1b[33my\x1b[;mn\n") << QByteArray("yn\n") << "0:0+1:4";
    // Palette index 1 is the same colour 2 as code 31. Index 200 leaves the current colour as it
    // was, so both letters share one span.
    QTest::newRow("the first 16 of 256 colours")
        << QByteArray("\x1b[38;5;1mr\x1b[38;5;200mr\x1b[0m\n") << QByteArray("rr\n") << "0:0+2:2";
    // The numbers after 38 and 48 belong to that colour: the 1 in 38;2;1;2;3 must not turn on
    // bold.
    QTest::newRow("a true colour and a background change nothing")
        << QByteArray("\x1b[38;2;1;2;3mx\x1b[41;48;5;3my\n") << QByteArray("xy\n") << "";
    QTest::newRow("a private sequence is no colour") << QByteArray("\x1b[?25mx\n") << QByteArray("x\n") << "";
    QTest::newRow("cursor moves colour nothing")
        << QByteArray("\x1b[2K\x1b[1G\x1b[32mok\n") << QByteArray("ok\n") << "0:0+2:3";
    // Spans count UTF-16 units of the plain line, as the page lays it out.
    QTest::newRow("Chinese and beyond the first plane")
        << QByteArray("程序\x1b[31m启动😀!\x1b[0m\n") << QByteArray("程序启动😀!\n") << "0:2+5:2";
    QTest::newRow("a colour goes on past the line's end")
        << QByteArray("\x1b[34mone\ntwo\x1b[0m\nthree\n") << QByteArray("one\ntwo\nthree\n") << "0:0+3:5 1:0+3:5";
    QTest::newRow("a dropped line numbers none")
        << QByteArray("a\n\x1b[31m\nb\x1b[0m\n") << QByteArray("a\nb\n") << "1:0+1:2";
}

void TestEscapeColours::spans()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(QString, spans);

    EscapeSequences::TextStyle style;
    ColourSpans found;
    // Starting at -1 shows that the count is really written, even for a result of zero.
    int lines = -1;
    QCOMPARE(EscapeSequences::stripped(in, lines, style, found), out);
    QCOMPARE(lines, out.count('\n'));
    QCOMPARE(described(found), spans);
    // The plain form takes the same sequences out.
    int plainLines = -1;
    QCOMPARE(EscapeSequences::stripped(in, plainLines), out);
}

void TestEscapeColours::colourCarriesFromReadToRead()
{
    EscapeSequences::TextStyle style;
    ColourSpans spans;
    int lines = 0;
    EscapeSequences::stripped("\x1b[1;35mstarts\n", lines, style, spans);
    // Code 35 gives colour 6, and it must still be set after the line has ended.
    QCOMPARE(int(style.colour), 6);
    QVERIFY(style.bold);
    // Emptied so that the next check sees the spans of its own read alone.
    spans.clear();
    QCOMPARE(EscapeSequences::stripped("goes on\n", lines, style, spans), QByteArray("goes on\n"));
    QCOMPARE(described(spans), QStringLiteral("0:0+7:6b"));
    spans.clear();
    EscapeSequences::stripped("\x1b[0mends\n", lines, style, spans);
    QVERIFY(style.isPlain());
    QVERIFY(spans.isEmpty());
}

QTEST_GUILESS_MAIN(TestEscapeColours)
#include "tst_escapecolours.moc"

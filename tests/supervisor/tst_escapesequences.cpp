/*
 * Checks the plain form of the stripping: which bytes count as a sequence, which lines vanish with
 * them, and how many lines are left. Each row must contain an escape sequence or a piece of one,
 * because the test also requires contains() to find it.
 */
#include "EscapeSequences.h"

#include <QtTest>

class TestEscapeSequences : public QObject
{
    Q_OBJECT

private slots:
    void stripped_data();
    void stripped();
};

void TestEscapeSequences::stripped_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("lines");

    QTest::newRow("colours") << QByteArray("\x1b[1;31mred\x1b[0m plain\n") << QByteArray("red plain\n") << 1;
    // @ is the lowest byte that can end a CSI sequence, so this row tests the edge of that range.
    QTest::newRow("a CSI ending in @") << QByteArray("\x1b[4@x\n") << QByteArray("x\n") << 1;
    QTest::newRow("a window title by BEL") << QByteArray("\x1b]0;title\aafter\n") << QByteArray("after\n") << 1;
    QTest::newRow("a window title by ESC \\") << QByteArray("\x1b]2;t\x1b\\after\n") << QByteArray("after\n") << 1;
    QTest::newRow("a character set") << QByteArray("\x1b(Bx\n") << QByteArray("x\n") << 1;
    // The emptied line goes together with its line feed, so three lines in give a count of 2.
    QTest::newRow("a line of sequences alone is dropped")
        << QByteArray("a\n\x1b[2K\x1b[1G\nb\n") << QByteArray("a\nb\n") << 2;
    QTest::newRow("Windows' line end is kept") << QByteArray("\x1b[32mok\x1b[0m\r\n") << QByteArray("ok\r\n") << 1;
    QTest::newRow("Chinese around a sequence") << QByteArray("程序\x1b[33m启动\n") << QByteArray("程序启动\n") << 1;
    // A sequence cut off by the line's end takes nothing of the next line.
    QTest::newRow("an unfinished CSI") << QByteArray("x\x1b[12\nnext\n") << QByteArray("x\nnext\n") << 2;
    QTest::newRow("an unfinished OSC") << QByteArray("x\x1b]0;ti\nnext\n") << QByteArray("x\nnext\n") << 2;
    QTest::newRow("ESC at a line's end") << QByteArray("x\x1b\nnext\n") << QByteArray("x\nnext\n") << 2;
    // The lone ESC after the last line feed leaves nothing behind and adds no line.
    QTest::newRow("ESC at the block's end") << QByteArray("x\n\x1b") << QByteArray("x\n") << 1;
}

void TestEscapeSequences::stripped()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(int, lines);

    QVERIFY(EscapeSequences::contains(in));
    int counted = -1;
    QCOMPARE(EscapeSequences::stripped(in, counted), out);
    QCOMPARE(counted, lines);
}

QTEST_GUILESS_MAIN(TestEscapeSequences)
#include "tst_escapesequences.moc"

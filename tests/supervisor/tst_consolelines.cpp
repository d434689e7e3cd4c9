#include "ConsoleLines.h"

#include <QtTest>

using Chunks = QList<QByteArray>;

class TestConsoleLines : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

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
    QTest::newRow("endless line cut at the limit")
        << Chunks { "abcd", "efg", "h\n" } << QByteArray("UTF-8") << 4 << QStringList { "abcd", "efgh" } << QString();
}

void TestConsoleLines::lines()
{
    QFETCH(Chunks, chunks);
    QFETCH(QByteArray, codec);
    QFETCH(int, maxPending);
    QFETCH(QStringList, whole);
    QFETCH(QString, tail);

    ConsoleLines lines(QTextCodec::codecForName(codec), maxPending);
    QStringList received;
    const auto sink = [&received](const QString& line) { received.append(line); };
    for (const QByteArray& chunk : chunks)
        lines.feed(chunk, sink);
    QCOMPARE(received, whole);
    QCOMPARE(lines.hasPending(), !tail.isEmpty());

    lines.flush(sink);
    QCOMPARE(received, tail.isEmpty() ? whole : whole + QStringList { tail });
    QVERIFY(!lines.hasPending());
}

QTEST_GUILESS_MAIN(TestConsoleLines)
#include "tst_consolelines.moc"

#include "JournalEcho.h"
#include "OutputBlock.h"

#include <QDateTime>
#include <QtTest>

// A read's lines as a journal takes them: each after the time it was read and the service's name.
class TestJournalEcho : public QObject
{
    Q_OBJECT

private slots:
    void formatsEveryLine_data();
    void formatsEveryLine();
};

void TestJournalEcho::formatsEveryLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("expected"); // each line after the time

    QTest::newRow("one line") << QStringLiteral("ticker") << QByteArray("tick 1\n") << 1
                              << QByteArray("ticker: tick 1\n");
    QTest::newRow("a read of three") << QStringLiteral("示例服务") << QByteArray("a\nbb\n\xe4\xb8\xad\n") << 3
                                     << QByteArray("示例服务: a\n示例服务: bb\n示例服务: 中\n");
    QTest::newRow("a line end in the name")
        << QStringLiteral("two\nlines\r") << QByteArray("x\n") << 1 << QByteArray("two lines : x\n");
    QTest::newRow("no whole line") << QStringLiteral("ticker") << QByteArray() << 0 << QByteArray();
}

void TestJournalEcho::formatsEveryLine()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, utf8);
    QFETCH(int, lines);
    QFETCH(QByteArray, expected);

    OutputBlock block;
    block.name = name;
    block.utf8 = utf8;
    block.lines = lines;
    block.readAtMsecs = QDateTime(QDate(2026, 12, 31), QTime(14, 3, 7, 123)).toMSecsSinceEpoch();
    const QByteArray time = "2026-12-31 14:03:07.123 ";
    QByteArray whole;
    for (const QByteArray& line : expected.split('\n')) {
        if (!line.isEmpty())
            whole += time + line + '\n';
    }
    QCOMPARE(JournalEcho::format(block), whole);
}

QTEST_GUILESS_MAIN(TestJournalEcho)
#include "tst_journalecho.moc"

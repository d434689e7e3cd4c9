#include "LogTail.h"
#include "ServiceLogFile.h"

#include "support/FileContent.h"

#include <QTemporaryDir>
#include <QTest>

namespace
{

const QString Id = QStringLiteral("{d0000000-0000-4000-8000-000000000001}");

QString file(const QTemporaryDir& dir, int generation)
{
    return ServiceLogFile::path(dir.path(), Id, generation);
}

QStringList texts(const QVector<LogTail::Line>& lines)
{
    QStringList out;
    for (const LogTail::Line& line : lines)
        out << line.text;
    return out;
}

} // namespace

class TestLogTail : public QObject
{
    Q_OBJECT

private slots:
    void newestLinesAcrossFiles_data();
    void newestLinesAcrossFiles();
    void olderFilesWithoutTheCurrentOne();
    void longLineIsCutOnACharacter();
    void timeStampsAreSplitOff();
};

void TestLogTail::newestLinesAcrossFiles_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << 0 << QStringList();
    QTest::newRow("from the current file") << 2 << QStringList { "e", "f" };
    QTest::newRow("into the older file") << 4 << QStringList { "c", "d", "e", "f" };
    QTest::newRow("through the oldest") << 6 << QStringList { "a", "b", "c", "d", "e", "f" };
    QTest::newRow("more than there are") << 100 << QStringList { "a", "b", "c", "d", "e", "f" };
}

// <id>.log.2 holds the oldest lines, <id>.log the newest; an empty line is a line too.
void TestLogTail::newestLinesAcrossFiles()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(writeFile(file(dir, 2), "a\nb\n"));
    QVERIFY(writeFile(file(dir, 1), "c\nd\n"));
    QVERIFY(writeFile(file(dir, 0), "e\nf\n"));
    QCOMPARE(texts(LogTail::read(dir.path(), Id, count)), expected);

    QVERIFY(writeFile(file(dir, 0), "e\n\nf"));
    QCOMPARE(texts(LogTail::read(dir.path(), Id, 3)), (QStringList { "e", "", "f" }));
}

// A log turned off and on again has no current file until its next line, but the older ones are still read.
void TestLogTail::olderFilesWithoutTheCurrentOne()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(file(dir, 2), "a\nb\n"));
    QVERIFY(writeFile(file(dir, 1), "c\nd\n"));
    QCOMPARE(texts(LogTail::read(dir.path(), Id, 3)), (QStringList { "b", "c", "d" }));
}

// A line far past the limit costs its first kMaxLineBytes, never a split character, and the lines before it come.
void TestLogTail::longLineIsCutOnACharacter()
{
    QTemporaryDir dir;
    // "中" is three bytes, so the limit falls inside one.
    const QByteArray wide = QByteArray("x") + QString(300000, QChar(0x4e2d)).toUtf8();
    QVERIFY(writeFile(file(dir, 0), "before\n" + wide + "\nafter\n"));
    const QVector<LogTail::Line> lines = LogTail::read(dir.path(), Id, 3);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].text, QStringLiteral("before"));
    QCOMPARE(lines[2].text, QStringLiteral("after"));
    const QString cut = lines[1].text;
    QVERIFY(cut.endsWith(QChar(0x2026)));
    QVERIFY(cut.toUtf8().size() <= LogTail::kMaxLineBytes + 3);
    QVERIFY(!cut.contains(QChar::ReplacementCharacter));
    QCOMPARE(cut.chopped(1), QString(wide.left(cut.toUtf8().size() - 3)));
}

void TestLogTail::timeStampsAreSplitOff()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(file(dir, 0), "2026-12-31 14:03:07.123 started\n2026-12-31 14:03:08.004 \nnot stamped\n"));
    const QVector<LogTail::Line> lines = LogTail::read(dir.path(), Id, 3);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].time, QStringLiteral("2026-12-31 14:03:07.123"));
    QCOMPARE(lines[0].text, QStringLiteral("started"));
    QCOMPARE(lines[1].time, QStringLiteral("2026-12-31 14:03:08.004"));
    QCOMPARE(lines[1].text, QString());
    QCOMPARE(lines[2].time, QString());
    QCOMPARE(lines[2].text, QStringLiteral("not stamped"));
}

QTEST_MAIN(TestLogTail)
#include "tst_logtail.moc"

#include "LogTail.h"
#include "ServiceLogFile.h"

#include "support/FileContent.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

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
    void aBoundLeavesOutWhatCameAfter_data();
    void aBoundLeavesOutWhatCameAfter();
    void aNulKeepsTheWholeLine();
    void olderFilesAfterAnInterruptedRotation_data();
    void olderFilesAfterAnInterruptedRotation();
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

// The file that was current moved on by rotations, and lines written after the writer told its end.
void TestLogTail::aBoundLeavesOutWhatCameAfter_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no bound") << 0 << qint64(-1) << QStringList { "a", "b", "c", "d", "e" };
    QTest::newRow("the current file up to its end then") << 0 << qint64(2) << QStringList { "a", "b", "c", "d" };
    QTest::newRow("rotated once since") << 1 << qint64(2) << QStringList { "a", "b" };
    QTest::newRow("rotated once, to its end") << 1 << qint64(4) << QStringList { "a", "b", "c" };
}

void TestLogTail::aBoundLeavesOutWhatCameAfter()
{
    QFETCH(int, generation);
    QFETCH(qint64, end);
    QTemporaryDir dir;
    QVERIFY(writeFile(file(dir, 2), "a\n"));
    QVERIFY(writeFile(file(dir, 1), "b\nc\n"));
    QVERIFY(writeFile(file(dir, 0), "d\ne\n"));
    LogTail tail(dir.path(), Id, LogTail::Bound { generation, end });
    tail.find(100);
    QStringList lines;
    for (int i = 0; i < tail.count(); ++i)
        lines << tail.line(i).text;
    QTEST(lines, "expected");
}

void TestLogTail::aNulKeepsTheWholeLine()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(file(dir, 0), QByteArray("2026-12-31 14:03:07.123 nul[\0]end\n", 34)));
    const QVector<LogTail::Line> lines = LogTail::read(dir.path(), Id, 1);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].text, QString::fromUtf8("nul[\0]end", 9));
}

// What a crash in the middle of a rotation, or a file removed by hand, leaves: a missing generation is stepped
// over, and a generation that is the same file as the newer one (a rotation cut short) is read once.
void TestLogTail::olderFilesAfterAnInterruptedRotation_data()
{
    QTest::addColumn<QList<int>>("generations");
    QTest::addColumn<int>("sameAsNewer"); // a generation made a second name of the one below it, or 0

    QTest::newRow("a gap") << QList<int> { 0, 1, 3, 4 } << 0;
    QTest::newRow("a gap at the first older file") << QList<int> { 0, 2 } << 0;
    QTest::newRow("no current file and a gap") << QList<int> { 1, 3 } << 0;
    QTest::newRow("one older file named twice") << QList<int> { 0, 1, 2, 3 } << 3;
    QTest::newRow("the current file named twice") << QList<int> { 0, 1, 2 } << 1;
}

void TestLogTail::olderFilesAfterAnInterruptedRotation()
{
    QFETCH(QList<int>, generations);
    QFETCH(int, sameAsNewer);
    QTemporaryDir dir;
    QStringList expected;
    // Oldest first: the highest generation holds the oldest lines.
    for (auto it = generations.crbegin(); it != generations.crend(); ++it) {
        if (*it == sameAsNewer)
            continue;
        const QString text = QStringLiteral("generation %1").arg(*it);
        QVERIFY(writeFile(file(dir, *it), text.toUtf8() + "\n"));
        expected << text;
    }
    if (sameAsNewer > 0)
        std::filesystem::create_hard_link(std::filesystem::u8path(file(dir, sameAsNewer - 1).toStdString()),
                                          std::filesystem::u8path(file(dir, sameAsNewer).toStdString()));
    QCOMPARE(texts(LogTail::read(dir.path(), Id, 100)), expected);
    QCOMPARE(texts(LogTail::read(dir.path(), Id, 2)), expected.mid(expected.size() - 2));
}

QTEST_MAIN(TestLogTail)
#include "tst_logtail.moc"

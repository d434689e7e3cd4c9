/*
 * Checks a LogHistory against real log files in temporary folders: the older generations and the
 * current file must read as one run of rows, oldest first. Most tests write files at the paths
 * ServiceLogFile gives, call refresh() until indexing() turns false, then compare rows with the
 * texts written; the rotation test has a LogWriter produce the files instead. What refresh()
 * returns is checked too, since it tells whether rows were added, everything was replaced or
 * nothing happened. The last tests cover bounded memory and the odd sets of files an interrupted
 * rotation leaves.
 */
#include "LogBatch.h"
#include "LogHistory.h"
#include "LogWriter.h"
#include "ServiceLogFile.h"

#include "support/FileContent.h"
#include "support/ProcStatus.h"
#include "support/Sanitizers.h"

#include <QFile>
#include <QTemporaryDir>

#include <QtTest>
#include <filesystem>

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once a row.
class TestLogHistory : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryFileOldestFirst_data();
    void readsEveryFileOldestFirst();
    void growsWithTheCurrentFile();
    void startsAfreshWhenTheFilesRotate();
    void aLineWithoutItsEndWaits();
    void findsForwardAndBack();
    void aLongLineIsCutShortWithoutBeingHeld();
    void viewsAFileFarLargerThanWhatItHolds();
    void stepsOverWhatACutRotationLeft_data();
    void stepsOverWhatACutRotationLeft();
};

namespace
{

const QString kId = QStringLiteral("{1f0c9a2e-0000-4000-8000-00000000000a}");

// Every line gets its line feed, the last one too, because a line without one is not yet a row. A
// range with to below from gives no bytes at all, which is how the empty files are made.
QByteArray lines(const QString& prefix, int from, int to)
{
    QByteArray content;
    for (int i = from; i <= to; ++i)
        content += (prefix + QString::number(i)).toUtf8() + '\n';
    return content;
}

QStringList all(LogHistory& history)
{
    QStringList texts;
    for (qint64 row = 0; row < history.lineCount(); ++row)
        texts << history.line(row);
    return texts;
}

QStringList numbered(const QString& prefix, int from, int to)
{
    QStringList texts;
    for (int i = from; i <= to; ++i)
        texts << prefix + QString::number(i);
    return texts;
}

// One refresh() may stop at its budget with bytes still unread, so it is repeated until indexing()
// is false; row counts are final only after that.
void indexAll(LogHistory& history)
{
    history.refresh();
    while (history.indexing())
        history.refresh();
}

// The write goes to QFile's buffer first, so the flush is what brings a failed write to light in
// the result.
bool appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

void TestLogHistory::readsEveryFileOldestFirst_data()
{
    QTest::addColumn<int>("olderFiles");
    QTest::addColumn<int>("linesPerFile");
    QTest::addColumn<int>("linesPerMark");
    QTest::addColumn<qint64>("budget");

    QTest::newRow("the current file alone") << 0 << 10 << 4 << LogHistory::kDefaultBudget;
    QTest::newRow("three older files, marks inside them") << 3 << 10 << 4 << LogHistory::kDefaultBudget;
    QTest::newRow("a mark a line") << 2 << 5 << 1 << LogHistory::kDefaultBudget;
    QTest::newRow("files shorter than a mark's reach") << 2 << 3 << 100 << LogHistory::kDefaultBudget;
    // The shortest line, such as "g3 中 1" with its line feed, is 9 bytes (中 alone takes three), so
    // a budget of 7 is smaller than any line.
    QTest::newRow("indexed a few bytes at a time") << 3 << 10 << 4 << qint64(7);
    // Three files without a byte: no rows are expected, yet files() must still count all three.
    QTest::newRow("an empty older file") << 2 << 0 << 4 << LogHistory::kDefaultBudget;
}

void TestLogHistory::readsEveryFileOldestFirst()
{
    QFETCH(int, olderFiles);
    QFETCH(int, linesPerFile);
    QFETCH(int, linesPerMark);
    QFETCH(qint64, budget);

    QTemporaryDir dir;
    QStringList expected;
    // The highest generation is the oldest file, so counting down to 0, the current file, builds
    // the expected texts in reading order.
    for (int generation = olderFiles; generation >= 0; --generation) {
        const QString prefix = QStringLiteral("g%1 中 ").arg(generation);
        QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, generation), lines(prefix, 1, linesPerFile)));
        expected << numbered(prefix, 1, linesPerFile);
    }
    LogHistory history(dir.path(), kId, linesPerMark);
    int calls = 0;
    // The cap on calls turns an index that never finishes into a failed comparison below instead
    // of a test that hangs.
    do {
        history.refresh(budget);
        ++calls;
    } while (history.indexing() && calls < 100000);
    QCOMPARE(history.lineCount(), qint64(expected.size()));
    QCOMPARE(all(history), expected);
    // And read backwards, block by block.
    for (qint64 row = history.lineCount() - 1; row >= 0; --row)
        QCOMPARE(history.line(row), expected.at(int(row)));
    QCOMPARE(history.files().size(), olderFiles + 1);
}

// The rows already known keep their numbers throughout, so even the first appearance of a current
// file counts as Grew and not as Reset.
void TestLogHistory::growsWithTheCurrentFile()
{
    QTemporaryDir dir;
    const QString current = ServiceLogFile::path(dir.path(), kId);
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, 1), lines("old ", 1, 3)));
    LogHistory history(dir.path(), kId, 2);
    QCOMPARE(history.refresh(), LogHistory::Change::Grew);
    QCOMPARE(history.lineCount(), qint64(3));
    QCOMPARE(history.refresh(), LogHistory::Change::None);
    // The current file appears, then grows.
    QVERIFY(writeFile(current, lines("new ", 1, 2)));
    QCOMPARE(history.refresh(), LogHistory::Change::Grew);
    QVERIFY(appendTo(current, lines("new ", 3, 5)));
    QCOMPARE(history.refresh(), LogHistory::Change::Grew);
    QCOMPARE(all(history), numbered("old ", 1, 3) + numbered("new ", 1, 5));
}

void TestLogHistory::startsAfreshWhenTheFilesRotate()
{
    QTemporaryDir dir;
    LogLimits limits;
    limits.maxBytes = 24 + 5; // one line "l-nn" a file
    // Three older files and the current one make four lines at most on disk.
    limits.keep = 3;
    LogWriter writer(dir.path(), limits);
    const auto hand = [&writer](const QString& text) {
        LogBatch batch;
        batch.setTime(0);
        batch.add(text);
        writer.hand(kId, batch);
        // The history reads the files themselves, so the lines must be written before it looks.
        writer.flush();
    };
    hand(QStringLiteral("l-01"));
    hand(QStringLiteral("l-02"));
    LogHistory history(dir.path(), kId);
    indexAll(history);
    QCOMPARE(history.lineCount(), qint64(2));
    hand(QStringLiteral("l-03"));
    // Writing l-03 moved l-01 to generation 2 and l-02 to generation 1, so each name seen before
    // now stands for another file.
    QCOMPARE(history.refresh(), LogHistory::Change::Reset);
    QCOMPARE(history.lineCount(), qint64(3));
    for (const char* text : { "l-04", "l-05", "l-06" })
        hand(QString::fromLatin1(text));
    // Once every older file is kept, a rotation removes the oldest: the names are the same, the files are not.
    QCOMPARE(history.refresh(), LogHistory::Change::Reset);
    // With room for four lines, l-05 pushed out l-01 and l-06 pushed out l-02. The first 24
    // characters of each row are the time stamp and are cut off before comparing.
    QStringList texts;
    for (const QString& text : all(history))
        texts << text.mid(24);
    QCOMPARE(texts, (QStringList { "l-03", "l-04", "l-05", "l-06" }));
}

// The unfinished "hal" is no row, and the later "f" with its line feed completes it as "half"
// rather than adding a row "f".
void TestLogHistory::aLineWithoutItsEndWaits()
{
    QTemporaryDir dir;
    const QString current = ServiceLogFile::path(dir.path(), kId);
    QVERIFY(writeFile(current, "whole\nhal"));
    LogHistory history(dir.path(), kId);
    indexAll(history);
    QCOMPARE(all(history), QStringList { "whole" });
    QVERIFY(appendTo(current, "f\n"));
    QCOMPARE(history.refresh(), LogHistory::Change::Grew);
    QCOMPARE(all(history), (QStringList { "whole", "half" }));
}

void TestLogHistory::findsForwardAndBack()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, 1), lines("a ", 0, 9)));
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId), lines("b ", 0, 9)));
    LogHistory history(dir.path(), kId, 3);
    indexAll(history);
    // Rows 0 to 9 are the older file and 10 to 19 the current one, so the matches are rows 7 and
    // 17. The searches from 8 and from 16 each have to cross from one file into the other; those
    // from 6 backwards and 18 forwards run out of rows and give -1.
    const auto endsInSeven = [](const QString& text) { return text.endsWith(QLatin1Char('7')); };
    QCOMPARE(history.find(0, 1, endsInSeven), qint64(7));
    QCOMPARE(history.find(8, 1, endsInSeven), qint64(17));
    QCOMPARE(history.find(16, -1, endsInSeven), qint64(7));
    QCOMPARE(history.find(6, -1, endsInSeven), qint64(-1));
    QCOMPARE(history.find(18, 1, endsInSeven), qint64(-1));
}

void TestLogHistory::aLongLineIsCutShortWithoutBeingHeld()
{
    QTemporaryDir dir;
    QByteArray content = "before\n";
    content += QByteArray(4 * 1024 * 1024, 'x') + '\n';
    content += "after\n";
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId), content));
    LogHistory history(dir.path(), kId);
    // A budget shorter than the line: the line's end is still found.
    int calls = 0;
    // The line is four times as long as this budget, so its end has to be looked for across
    // several refreshes.
    do {
        history.refresh(1024 * 1024);
    } while (history.indexing() && ++calls < 100);
    QCOMPARE(history.lineCount(), qint64(3));
    const QString longLine = history.line(1);
    // The text is ASCII, one byte a character, so the cut line has kMaxLineBytes characters and
    // the ellipsis.
    QCOMPARE(longLine.size(), LogHistory::kMaxLineBytes + 1);
    QVERIFY(longLine.endsWith(QChar(0x2026)));
    QCOMPARE(history.line(2), QStringLiteral("after"));
    QVERIFY(history.heldBytes() < 256 * 1024);
}

// A file of 256 MiB is viewed from end to end while the history holds well under a megabyte, and the process grows
// by far less than the file: what "larger than memory would allow to load" asks, scaled to a test.
void TestLogHistory::viewsAFileFarLargerThanWhatItHolds()
{
#ifdef TENDWELL_SANITIZED
    QSKIP("memory figures are the sanitizer's own");
#endif
    QTemporaryDir dir;
    const QString path = ServiceLogFile::path(dir.path(), kId);
    // A line is 75 bytes with its line feed, so 40 chunks of 100000 lines come to 300,000,000
    // bytes, above the 268,435,456 that are 256 MiB.
    constexpr int kChunkLines = 100000;
    constexpr int kChunks = 40;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The chunk takes about 7.5 MB; it goes out of scope with the file before memory is
        // measured.
        QByteArray chunk;
        for (int i = 0; i < kChunkLines; ++i)
            chunk += "2026-12-31 14:03:07.123 a line of output that is about as long as most are\n";
        for (int i = 0; i < kChunks; ++i)
            QVERIFY(file.write(chunk) == chunk.size());
    }
    const qint64 fileBytes = QFileInfo(path).size();
    QVERIFY(fileBytes > 256 * 1024 * 1024);
    // VmHWM is the peak of resident memory and does not fall by itself: without the reset, the
    // peak from building the chunk could hide what the history adds.
    QVERIFY(resetPeakRss());
    const qint64 before = statusValue("VmHWM");
    LogHistory history(dir.path(), kId);
    indexAll(history);
    QCOMPARE(history.lineCount(), qint64(kChunkLines) * kChunks);
    for (qint64 row : { qint64(0), history.lineCount() / 2, history.lineCount() - 1 })
        QVERIFY(history.line(row).startsWith(QStringLiteral("2026-12-31")));
    QVERIFY2(history.heldBytes() < 1024 * 1024, qPrintable(QString::number(history.heldBytes())));
    const qint64 grownKiB = statusValue("VmHWM") - before;
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grownKiB)));
}

// A missing generation, or one file under two neighbouring names, hides nothing and shows nothing twice; a NUL is
// part of its line.
void TestLogHistory::stepsOverWhatACutRotationLeft_data()
{
    QTest::addColumn<QList<int>>("generations"); // oldest first
    // The generation that becomes a second name of the one below it, or 0 for none. In the row
    // with 3, 1, 0 and a second name of 2, names 1 and 2 lead to the same file and its line is
    // expected once.
    QTest::addColumn<int>("secondName");

    QTest::newRow("a gap") << QList<int> { 4, 2, 0 } << 0;
    QTest::newRow("an older file under two names") << QList<int> { 3, 1, 0 } << 2;
    QTest::newRow("the current file under two names") << QList<int> { 3, 2, 0 } << 1;
}

void TestLogHistory::stepsOverWhatACutRotationLeft()
{
    QFETCH(QList<int>, generations);
    QFETCH(int, secondName);
    QTemporaryDir dir;
    QStringList expected;
    for (const int generation : generations) {
        // The explicit length of 3 keeps the NUL and the bracket after it; without it the text
        // would end at the NUL.
        const QByteArray text = "g" + QByteArray::number(generation) + QByteArray("[\0]", 3);
        QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, generation), text + '\n'));
        expected << QString::fromUtf8(text.constData(), text.size());
    }
    // A hard link gives one file two names. A copy would be a separate file with equal content,
    // which is another case.
    if (secondName > 0)
        std::filesystem::create_hard_link(
            std::filesystem::u8path(ServiceLogFile::path(dir.path(), kId, secondName - 1).toStdString()),
            std::filesystem::u8path(ServiceLogFile::path(dir.path(), kId, secondName).toStdString()));
    LogHistory history(dir.path(), kId);
    indexAll(history);
    QCOMPARE(all(history), expected);
    // A gap or a doubled name must not look like a change each time the files are checked again.
    QCOMPARE(history.refresh(), LogHistory::Change::None);
}

QTEST_GUILESS_MAIN(TestLogHistory)
#include "tst_loghistory.moc"

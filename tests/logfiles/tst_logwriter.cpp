#include "LogBatch.h"
#include "LogTail.h"
#include "LogTimestamp.h"
#include "LogWriter.h"
#include "ServiceLogFile.h"

#include "support/Fifo.h"
#include "support/FileContent.h"
#include "support/FileSizeLimit.h"
#include "support/TextUnits.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <thread>

class TestLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void timestampIsLocalTimeWithMilliseconds_data();
    void timestampIsLocalTimeWithMilliseconds();
    void writesEachLineWithTheTimeItWasRead();
    void writesUtf8WhateverTheText();
    void filesAreKeyedByServiceId();
    void rotatesBetweenLines_data();
    void rotatesBetweenLines();
    void keepsOnlyTheConfiguredOlderFiles();
    void aLoweredKeepRemovesTheOlderFilesBeyondIt();
    void continuesAnExistingFileUpToItsLimit();
    void aCutRotationLeavesEveryFileAndIsFinished_data();
    void aCutRotationLeavesEveryFileAndIsFinished();
    void aTailSeesTheFilesAsTheyWereOpened();
    void offMeansNoFile();
    void aFullDiskDropsWholeLinesAndResumes();
    void anUnwritableFolderDropsLinesAndTellsOnce();
    void aBatchBeyondTheBoundIsDroppedAndCounted();
    void aSlowDiskHoldsTheRunnerUpAndAHangingOneDoesNot();
    void aBlockCountedWrongIsWrittenAsItIs_data();
    void aBlockCountedWrongIsWrittenAsItIs();
    void linesReachTheDiskWithoutAFlush();
    void anUrgentBatchIsWrittenWithoutWaitingForCompany();
    void quietLinesGoSoonAFloodGathers();
    void everythingHandedOverIsWrittenAtTheEnd();
};

namespace
{

const QString kId = QStringLiteral("{1f0c9a2e-0000-4000-8000-000000000001}");
// 2026-12-31 14:03:07.123 local time.
const qint64 kTime = QDateTime(QDate(2026, 12, 31), QTime(14, 3, 7, 123)).toMSecsSinceEpoch();

void hand(LogWriter& writer, const QStringList& lines, qint64 time = kTime, const QString& id = kId)
{
    LogBatch batch;
    batch.setTime(time);
    for (const QString& line : lines)
        batch.add(line);
    writer.hand(id, batch);
}

// The lines as a reader hands them on: one block in UTF-8.
void handBlock(LogWriter& writer, const QStringList& lines, qint64 time = kTime)
{
    LogBatch batch;
    batch.setTime(time);
    batch.addLines((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), lines.size());
    writer.hand(kId, batch);
}

QStringList numbered(const QString& prefix, int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

// The lines of a file without their time stamps.
QStringList texts(const QByteArray& content)
{
    QStringList lines;
    for (const QByteArray& line : content.split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line.mid(LogTimestamp::kLength));
    }
    return lines;
}

QStringList texts(const QVector<LogTail::Line>& lines)
{
    QStringList out;
    for (const LogTail::Line& line : lines)
        out << line.text;
    return out;
}

// Every file of the service, oldest first: what a reader of its history sees.
QStringList history(const QString& dir, const QString& id = kId)
{
    QStringList lines;
    for (int generation = 64; generation >= 0; --generation) {
        const QString path = ServiceLogFile::path(dir, id, generation);
        if (QFileInfo::exists(path))
            lines << texts(readFile(path));
    }
    return lines;
}

int olderFiles(const QString& dir, const QString& id = kId)
{
    int count = 0;
    for (int generation = 1; generation <= 64; ++generation)
        count += QFileInfo::exists(ServiceLogFile::path(dir, id, generation)) ? 1 : 0;
    return count;
}

} // namespace

void TestLogWriter::timestampIsLocalTimeWithMilliseconds_data()
{
    QTest::addColumn<qint64>("time");
    QTest::newRow("the example") << kTime;
    QTest::newRow("a whole second") << kTime - 123;
    QTest::newRow("the last millisecond of a second") << kTime + 876;
    QTest::newRow("the epoch") << qint64(0);
    QTest::newRow("before the epoch") << qint64(-1);
    QTest::newRow("a leap day") << QDateTime(QDate(2028, 2, 29), QTime(23, 59, 59, 999)).toMSecsSinceEpoch();
}

void TestLogWriter::timestampIsLocalTimeWithMilliseconds()
{
    QFETCH(qint64, time);
    LogTimestamp timestamp;
    char out[LogTimestamp::kLength];
    // Once a second apart first, so that a text kept from another second would show.
    timestamp.write(out, time - 1000);
    timestamp.write(out, time);
    const QString expected
        = QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(' ');
    QCOMPARE(QString::fromLatin1(out, LogTimestamp::kLength), expected);
}

void TestLogWriter::writesEachLineWithTheTimeItWasRead()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), LogLimits());
    LogBatch batch;
    batch.setTime(kTime);
    batch.add(QStringLiteral("first"));
    batch.add(QStringLiteral("second\r"));
    batch.setTime(kTime + 1001);
    batch.add(QStringLiteral("third"));
    writer.hand(kId, batch);
    QVERIFY(batch.isEmpty());
    writer.flush();
    QCOMPARE(readFile(dir.path() + QStringLiteral("/1f0c9a2e-0000-4000-8000-000000000001.log")),
             QByteArray("2026-12-31 14:03:07.123 first\n"
                        "2026-12-31 14:03:07.123 second\r\n"
                        "2026-12-31 14:03:08.124 third\n"));
}

void TestLogWriter::writesUtf8WhateverTheText()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), LogLimits());
    // A decoder's replacement character, an unpaired surrogate, a character beyond the BMP and a line feed inside
    // a supervisor's text, which must not make a line of its own.
    hand(writer,
         { QStringLiteral("中文 \uFFFD"), fromUnits({ 'a', 0xd800, 'b' }), QStringLiteral("\U0001F600"),
           QStringLiteral("two\nparts") });
    writer.flush();
    const QByteArray content = readFile(ServiceLogFile::path(dir.path(), kId));
    QCOMPARE(texts(content),
             (QStringList { QStringLiteral("中文 \uFFFD"), QStringLiteral("a?b"), QStringLiteral("\U0001F600"),
                            QStringLiteral("two parts") }));
    QCOMPARE(QString::fromUtf8(content).toUtf8(), content);
}

void TestLogWriter::filesAreKeyedByServiceId()
{
    QTemporaryDir dir;
    const QString other = QStringLiteral("{1f0c9a2e-0000-4000-8000-000000000002}");
    {
        LogWriter writer(dir.path(), LogLimits());
        hand(writer, { QStringLiteral("one") });
        hand(writer, { QStringLiteral("two") }, kTime, other);
    }
    QCOMPARE(history(dir.path()), QStringList { "one" });
    QCOMPARE(history(dir.path(), other), QStringList { "two" });
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TestLogWriter::rotatesBetweenLines_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("perBatch");
    QTest::addColumn<QList<int>>("linesPerFile"); // oldest first

    // Each line is 24 bytes of time stamp, its text and a line end.
    const QString chinese = QStringLiteral("中文字符三字节");
    const QList<int> onePerFile = QVector<int>(9, 1).toList();
    QTest::newRow("ASCII, exactly two lines a file")
        << qint64(2 * (24 + 7)) << numbered("line-", 9) << 1 << QList<int> { 2, 2, 2, 2, 1 };
    // Each batch too long for what is left, so that its lines are placed one by one.
    QTest::newRow("ASCII, exactly two lines a file, three lines a batch")
        << qint64(2 * (24 + 7)) << numbered("line-", 9) << 3 << QList<int> { 2, 2, 2, 2, 1 };
    QTest::newRow("ASCII, one byte short of two lines")
        << qint64(2 * (24 + 7) - 1) << numbered("line-", 9) << 9 << onePerFile;
    QStringList wide;
    for (int i = 0; i < 9; ++i)
        wide << chinese + QString::number(i);
    QTest::newRow("three-byte characters, limit inside a character") << qint64(24 + 23 + 10) << wide << 4 << onePerFile;
    const QString longLine(300, QLatin1Char('L'));
    QStringList mixed = numbered("x", 5);
    mixed.insert(2, longLine);
    QTest::newRow("a line longer than the limit stands alone") << qint64(100) << mixed << 2 << QList<int> { 2, 1, 3 };
    // No empty file goes before it: it would push a real one out of those kept.
    QTest::newRow("a first line longer than the limit stands alone")
        << qint64(100) << QStringList { longLine } + numbered("x", 3) << 1 << QList<int> { 1, 3 };
}

void TestLogWriter::rotatesBetweenLines()
{
    QFETCH(qint64, maxBytes);
    QFETCH(QStringList, lines);
    QFETCH(int, perBatch);
    QFETCH(QList<int>, linesPerFile);
    // Line by line, and in blocks whose lines are placed together unless the limit falls among them.
    for (const bool blocks : { false, true }) {
        QTemporaryDir dir;
        LogLimits limits;
        limits.maxBytes = maxBytes;
        limits.keep = 64;
        {
            LogWriter writer(dir.path(), limits);
            for (int i = 0; i < lines.size(); i += perBatch)
                blocks ? handBlock(writer, lines.mid(i, perBatch)) : hand(writer, lines.mid(i, perBatch));
        }
        QCOMPARE(history(dir.path()), lines);
        QList<int> counted;
        for (int generation = olderFiles(dir.path()); generation >= 0; --generation) {
            const QByteArray content = readFile(ServiceLogFile::path(dir.path(), kId, generation));
            QVERIFY(content.endsWith('\n'));
            // Over the limit only when one line alone is.
            if (content.size() > maxBytes)
                QCOMPARE(content.count('\n'), 1);
            QCOMPARE(QString::fromUtf8(content).toUtf8(), content);
            counted << content.count('\n');
        }
        // Every whole line that fits stays in its file, up to a line that fills it exactly.
        QCOMPARE(counted, linesPerFile);
    }
}

void TestLogWriter::keepsOnlyTheConfiguredOlderFiles()
{
    QTemporaryDir dir;
    LogLimits limits;
    limits.maxBytes = 24 + 4; // one line "nnn\n" a file
    limits.keep = 3;
    {
        LogWriter writer(dir.path(), limits);
        for (const QString& line : numbered("n", 9))
            hand(writer, { line.rightJustified(3, QLatin1Char('0')) });
    }
    QCOMPARE(olderFiles(dir.path()), 3);
    QCOMPARE(history(dir.path()), (QStringList { "0n6", "0n7", "0n8", "0n9" }));
    QCOMPARE(texts(readFile(ServiceLogFile::path(dir.path(), kId, 1))), QStringList { "0n8" });
}

void TestLogWriter::aLoweredKeepRemovesTheOlderFilesBeyondIt()
{
    QTemporaryDir dir;
    LogLimits limits;
    limits.maxBytes = 24 + 3;
    limits.keep = 5;
    {
        LogWriter writer(dir.path(), limits);
        hand(writer, { "a1" });
        hand(writer, { "a2" });
        hand(writer, { "a3" });
        hand(writer, { "a4" });
        hand(writer, { "a5" });
        writer.flush();
        QCOMPARE(olderFiles(dir.path()), 4);
        limits.keep = 2;
        writer.setLimits(kId, limits);
        hand(writer, { "a6" });
    }
    QCOMPARE(olderFiles(dir.path()), 2);
    QCOMPARE(history(dir.path()), (QStringList { "a4", "a5", "a6" }));
}

void TestLogWriter::continuesAnExistingFileUpToItsLimit()
{
    QTemporaryDir dir;
    LogLimits limits;
    limits.maxBytes = 2 * (24 + 3);
    {
        LogWriter writer(dir.path(), limits);
        hand(writer, { "b1" });
    }
    LogWriter writer(dir.path(), limits);
    hand(writer, { "b2" });
    hand(writer, { "b3" });
    writer.flush();
    QCOMPARE(texts(readFile(ServiceLogFile::path(dir.path(), kId, 1))), (QStringList { "b1", "b2" }));
    QCOMPARE(texts(readFile(ServiceLogFile::path(dir.path(), kId))), QStringList { "b3" });
}

// The files as a crash at each step of a rotation of c (current), b (.1) and a (.2) leaves them: each older file takes
// the next name while it keeps its own, the current file's name goes last. Also a gap, as renames cut short left it.
void TestLogWriter::aCutRotationLeavesEveryFileAndIsFinished_data()
{
    QTest::addColumn<QList<int>>("generations"); // holding a, b, c in turn
    QTest::addColumn<int>("secondName"); // a generation that is a second name of the one below it, or 0

    QTest::newRow("none cut") << QList<int> { 2, 1, 0 } << 0;
    QTest::newRow("cut after the oldest took its next name") << QList<int> { 2, 1, 0 } << 3;
    QTest::newRow("cut after the next") << QList<int> { 3, 1, 0 } << 2;
    QTest::newRow("cut before the current file let its name go") << QList<int> { 3, 2, 0 } << 1;
    QTest::newRow("a gap") << QList<int> { 3, 1, 0 } << 0;
}

void TestLogWriter::aCutRotationLeavesEveryFileAndIsFinished()
{
    QFETCH(QList<int>, generations);
    QFETCH(int, secondName);
    QTemporaryDir dir;
    const auto stamped = [](const char* text) { return QByteArray("2026-12-31 14:03:07.123 ") + text + '\n'; };
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, generations[0]), stamped("a")));
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, generations[1]), stamped("b")));
    QVERIFY(writeFile(ServiceLogFile::path(dir.path(), kId, generations[2]), stamped("c")));
    const auto fsPath = [&](int generation) {
        return std::filesystem::u8path(ServiceLogFile::path(dir.path(), kId, generation).toStdString());
    };
    if (secondName > 0)
        std::filesystem::create_hard_link(fsPath(secondName - 1), fsPath(secondName));
    QCOMPARE(texts(LogTail::read(dir.path(), kId, 100)), (QStringList { "a", "b", "c" }));

    LogLimits limits;
    limits.maxBytes = 24 + 2; // one line a file
    limits.keep = 10;
    {
        LogWriter writer(dir.path(), limits);
        hand(writer, { "d" });
        hand(writer, { "e" });
    }
    const QStringList expected { "a", "b", "c", "d", "e" };
    QCOMPARE(texts(LogTail::read(dir.path(), kId, 100)), expected);
    QCOMPARE(history(dir.path()), expected);
    // Each file under one name; the gap, where there was one, stays where the rotations moved it.
    const QVector<int> there = ServiceLogFile::generations(dir.path(), kId);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), there.size());
    if (generations == QList<int> { 3, 1, 0 } && secondName == 0)
        QCOMPARE(there, (QVector<int> { 0, 1, 2, 3, 5 }));
    else
        QCOMPARE(there, (QVector<int> { 0, 1, 2, 3, 4 }));
}

// What a reader opened holds the lines written by then and their last number, however the files grow and rotate
// afterwards; lines are numbered on across batches and rotations.
void TestLogWriter::aTailSeesTheFilesAsTheyWereOpened()
{
    QTemporaryDir dir;
    LogLimits limits;
    limits.maxBytes = 3 * (24 + 2); // three lines a file
    limits.keep = 10;
    LogWriter writer(dir.path(), limits);
    hand(writer, { "a", "b" });
    hand(writer, { "c", "d" });
    const LogWriter::Tail opened = writer.openTail(kId);
    QCOMPARE(opened.line, qint64(4));
    hand(writer, { "e", "f", "g", "h" });
    writer.flush();
    const LogWriter::Tail later = writer.openTail(kId);
    QCOMPARE(later.line, qint64(8));
    for (int count : { 2, 100 }) {
        opened.tail->find(count);
        QStringList lines;
        for (int i = 0; i < opened.tail->count(); ++i)
            lines << opened.tail->line(i).text;
        QCOMPARE(lines, (QStringList { "a", "b", "c", "d" }).mid(4 - std::min(count, 4)));
    }
    later.tail->find(100);
    QCOMPARE(later.tail->count(), 8);
    QCOMPARE(writer.openTail(QStringLiteral("{1f0c9a2e-0000-4000-8000-0000000000ff}")).line, qint64(0));
}

void TestLogWriter::offMeansNoFile()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), LogLimits());
    const QString other = QStringLiteral("{1f0c9a2e-0000-4000-8000-000000000002}");
    writer.setLimits(kId, LogLimits { 0, 0 });
    hand(writer, { "unseen" });
    // Rotated without older files: only the current file, begun afresh.
    writer.setLimits(other, LogLimits { 24 + 3, 0 });
    hand(writer, { "c1", "c2" }, kTime, other);
    writer.flush();
    QVERIFY(!QFileInfo::exists(ServiceLogFile::path(dir.path(), kId)));
    QCOMPARE(history(dir.path(), other), QStringList { "c2" });
}

void TestLogWriter::aFullDiskDropsWholeLinesAndResumes()
{
    if (!FileSizeLimit::available())
        QSKIP("Windows has no file size limit to play a full disk with");
    QTemporaryDir dir;
    LogWriter writer(dir.path(), LogLimits());
    QSignalSpy notices(&writer, &LogWriter::sigNotice);
    hand(writer, { "before" });
    writer.flush();
    {
        // Room for the first line and part of the next: what is cut must not stay.
        const FileSizeLimit full(24 + 7 + 24 + 10);
        hand(writer, numbered("during-", 5));
        writer.flush();
        hand(writer, numbered("later-", 3));
        writer.flush();
    }
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), kId);
    QVERIFY2(notices.at(0).at(1).toString().contains(QStringLiteral("写入失败")),
             qPrintable(notices.at(0).at(1).toString()));
    QCOMPARE(texts(readFile(ServiceLogFile::path(dir.path(), kId))), (QStringList { "before", "during-1" }));

    hand(writer, { "after" });
    writer.flush();
    QCOMPARE(notices.size(), 2);
    const QString resumed = notices.at(1).at(1).toString();
    QVERIFY2(resumed.contains(QStringLiteral("丢弃了 7 行")), qPrintable(resumed));
    QVERIFY2(resumed.contains(QStringLiteral("File too large")), qPrintable(resumed));
    QCOMPARE(texts(readFile(ServiceLogFile::path(dir.path(), kId))), (QStringList { "before", "during-1", "after" }));
}

void TestLogWriter::anUnwritableFolderDropsLinesAndTellsOnce()
{
    QTemporaryDir dir;
    // A file where the folder should be: nothing can be made inside it, even by root.
    const QString blocked = dir.path() + QStringLiteral("/logs");
    QVERIFY(writeFile(blocked, "not a folder"));
    LogWriter writer(blocked, LogLimits());
    QSignalSpy notices(&writer, &LogWriter::sigNotice);
    hand(writer, { "x1", "x2" });
    writer.flush();
    hand(writer, { "x3" });
    writer.flush();
    QCOMPARE(notices.size(), 1);
    // The notice tells why, as the open that failed said it.
    QVERIFY2(notices.at(0).at(1).toString().contains(QStringLiteral("is not a folder")),
             qPrintable(notices.at(0).at(1).toString()));

    QVERIFY(QFile::remove(blocked));
    hand(writer, { "x4" });
    writer.flush();
    QCOMPARE(notices.size(), 2);
    QVERIFY2(notices.at(1).at(1).toString().contains(QStringLiteral("丢弃了 3 行")),
             qPrintable(notices.at(1).at(1).toString()));
    QCOMPARE(history(blocked), QStringList { "x4" });
}

void TestLogWriter::aBatchBeyondTheBoundIsDroppedAndCounted()
{
    QTemporaryDir dir;
    // Written only when asked, so that every drop falls in one spell.
    LogWriter writer(dir.path(), LogLimits(), std::chrono::hours(1), std::chrono::hours(1));
    QSignalSpy notices(&writer, &LogWriter::sigNotice);
    // A batch holds its lines in UTF-8: five of these pass the bound.
    const QString big(int(LogWriter::kMaxQueuedBytes / 4), QLatin1Char('z'));
    hand(writer, { big, big, big, big, big });
    hand(writer, { "small" });
    LogBatch urgent;
    urgent.add(QStringLiteral("exit"));
    hand(writer, { big, big, big, big, big });
    writer.hand(kId, urgent, LogWriter::Urgency::AtOnce);
    writer.flush();
    // The run's own texts are never dropped.
    QCOMPARE(history(dir.path()), (QStringList { "small", "exit" }));
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.at(0).at(1).toString().contains(QStringLiteral("丢弃了 10 行")),
             qPrintable(notices.at(0).at(1).toString()));

    // More lost soon after: counted on, told once the interval has passed, not with every write.
    hand(writer, { big, big, big, big, big });
    urgent.add(QStringLiteral("exit again"));
    writer.hand(kId, urgent, LogWriter::Urgency::AtOnce);
    writer.flush();
    QCOMPARE(history(dir.path()), (QStringList { "small", "exit", "exit again" }));
    QCOMPARE(notices.size(), 1);
}

void TestLogWriter::aSlowDiskHoldsTheRunnerUpAndAHangingOneDoesNot()
{
    if (!Fifo::available())
        QSKIP("Windows has no named pipe at a file's path to play a slow disk with");
    // The log file is a pipe: nobody reading it is a disk that hangs, a slow reader a slow disk.
    LogLimits neverRotated;
    neverRotated.maxBytes = 0;
    const QByteArray line = QByteArray(63, 'x') + '\n';
    const int linesPerBatch = 4096;
    const QByteArray block = line.repeated(linesPerBatch);
    const auto handMany = [&](LogWriter& writer, int batches) {
        for (int i = 0; i < batches; ++i) {
            LogBatch batch;
            batch.addLines(block, linesPerBatch);
            writer.hand(kId, batch);
        }
    };
    const int batches = int(3 * LogWriter::kMaxQueuedBytes / block.size());

    QTemporaryDir hanging;
    QVERIFY(Fifo::make(ServiceLogFile::path(hanging.path(), kId)));
    std::thread drain;
    {
        LogWriter writer(hanging.path(), neverRotated);
        QElapsedTimer handing;
        handing.start();
        handMany(writer, batches);
        // One wait for room, not one a batch.
        QVERIFY2(handing.elapsed() < 20 * LogWriter::kStallTime.count(),
                 qPrintable(QString::number(handing.elapsed())));
        // A reader at last lets the writer finish, whatever it kept; the end of the writer is the end of the pipe.
        drain = std::thread([&hanging] {
            QFile fifo(ServiceLogFile::path(hanging.path(), kId));
            if (fifo.open(QIODevice::ReadOnly))
                while (!fifo.read(1 << 20).isEmpty()) { }
        });
        writer.flush();
    }
    drain.join();

    QTemporaryDir slow;
    const QString path = ServiceLogFile::path(slow.path(), kId);
    QVERIFY(Fifo::make(path));
    qint64 received = 0;
    std::thread reader([&] {
        QFile fifo(path);
        if (!fifo.open(QIODevice::ReadOnly))
            return;
        for (QByteArray piece = fifo.read(64 * 1024); !piece.isEmpty(); piece = fifo.read(64 * 1024)) {
            received += piece.count('\n');
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    QStringList notices;
    {
        LogWriter writer(slow.path(), neverRotated);
        QSignalSpy spy(&writer, &LogWriter::sigNotice);
        handMany(writer, batches);
        writer.flush();
        for (const QList<QVariant>& notice : spy)
            notices << notice.at(1).toString();
    }
    reader.join();
    QVERIFY2(notices.isEmpty(), qPrintable(notices.join(QLatin1Char('\n'))));
    QCOMPARE(received, qint64(batches) * linesPerBatch);
}

void TestLogWriter::aBlockCountedWrongIsWrittenAsItIs_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("fewer than it holds") << 1;
    QTest::newRow("more than it holds") << 9;
}

void TestLogWriter::aBlockCountedWrongIsWrittenAsItIs()
{
    QFETCH(int, lines);
    QTemporaryDir dir;
    {
        LogWriter writer(dir.path(), LogLimits());
        LogBatch batch;
        batch.setTime(kTime);
        batch.addLines("one\ntwo\nthree\n", lines);
        writer.hand(kId, batch);
        hand(writer, { "after" });
    }
    QCOMPARE(history(dir.path()), (QStringList { "one", "two", "three", "after" }));
}

void TestLogWriter::linesReachTheDiskWithoutAFlush()
{
    QTemporaryDir dir;
    LogWriter writer(dir.path(), LogLimits());
    hand(writer, { "soon" });
    QTRY_COMPARE(history(dir.path()), QStringList { "soon" });
}

void TestLogWriter::anUrgentBatchIsWrittenWithoutWaitingForCompany()
{
    QTemporaryDir dir;
    // Gathered lines would wait an hour.
    LogWriter writer(dir.path(), LogLimits(), std::chrono::hours(1), std::chrono::hours(1));
    hand(writer, { "gathered" });
    LogBatch batch;
    batch.setTime(kTime);
    batch.add(QStringLiteral("the end of a run"));
    writer.hand(kId, batch, LogWriter::Urgency::AtOnce);
    QTRY_COMPARE(history(dir.path()), (QStringList { "gathered", "the end of a run" }));
}

void TestLogWriter::quietLinesGoSoonAFloodGathers()
{
    QTemporaryDir dir;
    // A spell of an hour: only the quick time lets a line through before a flush.
    LogWriter writer(dir.path(), LogLimits(), std::chrono::hours(1));
    hand(writer, { "alone" });
    QTRY_COMPARE(history(dir.path()), QStringList { "alone" });

    const QStringList flood = numbered(QString(40, QLatin1Char('f')), 2000);
    hand(writer, flood);
    QTest::qWait(100);
    QCOMPARE(history(dir.path()), QStringList { "alone" });
    writer.flush();
    QCOMPARE(history(dir.path()), QStringList { "alone" } + flood);
}

void TestLogWriter::everythingHandedOverIsWrittenAtTheEnd()
{
    QTemporaryDir dir;
    const QStringList lines = numbered("end-", 20000);
    {
        LogWriter writer(dir.path(), LogLimits());
        for (int i = 0; i < lines.size(); i += 100)
            hand(writer, lines.mid(i, 100));
    }
    QCOMPARE(history(dir.path()), lines);
}

QTEST_GUILESS_MAIN(TestLogWriter)
#include "tst_logwriter.moc"

// The supervisor's side of the log files: what each run puts in its service's file, with which time stamps, and the
// copy of output lines in the debug log.
#include "ChildProcesses.h"
#include "EventRecorder.h"
#include "LineBlock.h"
#include "LogTimestamp.h"
#include "LogWriter.h"
#include "ServiceLogFile.h"
#include "ServiceManage.h"
#include "support/Fifo.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

struct FileLine {
    qint64 time;
    QString text;
};

QList<FileLine> fileLines(const QByteArray& content)
{
    QList<FileLine> lines;
    for (const QByteArray& line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(line.left(LogTimestamp::kLength - 1)),
                                                     QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        lines.append(
            { time.isValid() ? time.toMSecsSinceEpoch() : -1, QString::fromUtf8(line.mid(LogTimestamp::kLength)) });
    }
    return lines;
}

QStringList textsOf(const QList<FileLine>& lines)
{
    QStringList texts;
    for (const FileLine& line : lines)
        texts.append(line.text);
    return texts;
}

} // namespace

class TestServiceLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup();

    void aRunGoesToItsServiceFile();
    void eachLineHasTheTimeItWasRead();
    void gbkOutputRotatesBetweenWholeCharacters();
    void aServiceOwnLimitsTurnItsFileOff();
    void echoServiceOutput_data();
    void echoServiceOutput();
    void blocksCarryEveryLineOnceWithItsReadTime();
    void aHeldUpLogFileHoldsOnlyItsService_data();
    void aHeldUpLogFileHoldsOnlyItsService();

private:
    QString path(const ServiceInfo& info, int generation = 0) const
    {
        return ServiceLogFile::path(m_dir->path(), info.id, generation);
    }
    // Started, run to its end, and written.
    void run(const ServiceInfo& info);
    // The service's log file becomes a pipe that nobody reads until drain(): to the writer, a disk that has stopped.
    void holdUpFile(const ServiceInfo& info, std::chrono::milliseconds stallTime);
    // Reads the pipe to its end, counting its lines, which comes once the writer has gone.
    void drain();
    // Commands that may wait on a loop held up: carried out off the test's thread, waited for at the cleanup.
    void command(std::function<void()> f) { m_commands.push_back(std::async(std::launch::async, std::move(f))); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogWriter> m_writer;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
    QString m_fifo;
    std::thread m_drain;
    std::atomic<qint64> m_drained { 0 };
    bool m_drainStarted = false;
    std::atomic<bool> m_drainEnded { false };
    std::vector<std::future<void>> m_commands;
};

void TestServiceLogs::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_writer = std::make_unique<LogWriter>(m_dir->path(), LogLimits());
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    m_events = std::make_unique<EventRecorder>(*m_manage);
    LogSettings settings;
    settings.dir = m_dir->path();
    m_manage->setLogging(settings, m_writer.get());
}

void TestServiceLogs::cleanup()
{
    drain();
    m_commands.clear();
    m_events.reset();
    m_manage.reset();
    m_writer.reset();
    // A pipe the writer never opened has a reader waiting for its first writer: one that comes and goes ends it.
    while (m_drain.joinable() && !m_drainEnded) {
        Fifo::release(m_fifo);
        QTest::qWait(10);
    }
    if (m_drain.joinable())
        m_drain.join();
    m_fifo.clear();
    m_drained = 0;
    m_drainStarted = false;
    m_drainEnded = false;
    m_dir.reset();
}

void TestServiceLogs::holdUpFile(const ServiceInfo& info, std::chrono::milliseconds stallTime)
{
    m_events.reset();
    m_manage.reset();
    m_writer.reset();
    m_fifo = path(info);
    QVERIFY(Fifo::make(m_fifo));
    m_writer = std::make_unique<LogWriter>(m_dir->path(), LogLimits(), LogWriter::kGatherTime, LogWriter::kQuickTime,
                                           stallTime);
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    m_events = std::make_unique<EventRecorder>(*m_manage);
    LogSettings settings;
    settings.dir = m_dir->path();
    m_manage->setLogging(settings, m_writer.get());
}

void TestServiceLogs::drain()
{
    if (m_fifo.isEmpty() || m_drainStarted)
        return;
    m_drainStarted = true;
    m_drain = std::thread([this] {
        QFile fifo(m_fifo);
        if (!fifo.open(QIODevice::ReadOnly))
            return;
        for (QByteArray piece = fifo.read(1 << 20); !piece.isEmpty(); piece = fifo.read(1 << 20))
            m_drained += piece.count('\n');
        m_drainEnded = true;
    });
}

void TestServiceLogs::run(const ServiceInfo& info)
{
    m_manage->addService(info);
    m_manage->startService(info.id);
    QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(info.id)), 20000);
    m_writer->flush();
}

void TestServiceLogs::aRunGoesToItsServiceFile()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ServiceInfo info = childService(QStringLiteral("Svc"), QStringLiteral("--out a\\nb\\r\\n --exit 3"));
    run(info);
    const QList<FileLine> lines = fileLines(readFile(path(info)));
    QCOMPARE(textsOf(lines), (QStringList { "程序启动", "a", "b\r", "程序退出，退出代码:3 正常退出" }));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = before;
    for (const FileLine& line : lines) {
        QVERIFY2(line.time >= previous && line.time <= after, qPrintable(line.text));
        previous = line.time;
    }
}

void TestServiceLogs::eachLineHasTheTimeItWasRead()
{
    const QString gate = m_dir->filePath(QStringLiteral("gate"));
    const ServiceInfo info = childService(QStringLiteral("Svc"),
                                          QStringLiteral("--out first\\n --wait-file %1 --out second\\n").arg(gate));
    m_manage->addService(info);
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(QStringLiteral("Svc"), QStringLiteral("first"))));
    const qint64 between = QDateTime::currentMSecsSinceEpoch();
    QTest::qWait(20); // the next millisecond at least, on any clock
    QVERIFY(writeFile(gate, "go"));
    QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(info.id)), 20000);
    m_writer->flush();
    const QList<FileLine> lines = fileLines(readFile(path(info)));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(1).text, QStringLiteral("first"));
    QVERIFY(lines.at(1).time <= between);
    QCOMPARE(lines.at(2).text, QStringLiteral("second"));
    QVERIFY(lines.at(2).time > between);
}

void TestServiceLogs::gbkOutputRotatesBetweenWholeCharacters()
{
    // "中文" in GBK, then a line end: 24 + 6 + 1 bytes a line in UTF-8.
    ServiceInfo info = childService(QStringLiteral("Svc"), QString());
    QStringList args;
    for (int i = 0; i < 20; ++i)
        args << QStringLiteral("--hex d6d0cec40a");
    info.args = args.join(QLatin1Char(' '));
    info.encode = QStringLiteral("GBK");
    info.settings.logMaxBytes = 3 * 31 + 20; // a limit that falls inside a character
    info.settings.logKeep = 20;
    run(info);

    QStringList history;
    int files = 0;
    for (int generation = 20; generation >= 0; --generation) {
        if (!QFileInfo::exists(path(info, generation)))
            continue;
        ++files;
        const QByteArray content = readFile(path(info, generation));
        QVERIFY(content.size() <= *info.settings.logMaxBytes);
        QVERIFY(content.endsWith('\n'));
        QCOMPARE(QString::fromUtf8(content).toUtf8(), content);
        history << textsOf(fileLines(content));
    }
    QCOMPARE(history.size(), 22);
    QCOMPARE(history.count(QStringLiteral("中文")), 20);
    QVERIFY(files >= 7);
}

void TestServiceLogs::aServiceOwnLimitsTurnItsFileOff()
{
    ServiceInfo info = childService(QStringLiteral("Svc"), QStringLiteral("--out quiet\\n"));
    info.settings.logMaxBytes = 0;
    info.settings.logKeep = 0;
    run(info);
    QVERIFY(!QFileInfo::exists(path(info)));
    QVERIFY(m_events->contains(EventRecorder::out(QStringLiteral("Svc"), QStringLiteral("quiet"))));
}

void TestServiceLogs::echoServiceOutput_data()
{
    QTest::addColumn<bool>("echo");
    QTest::newRow("on, as by default") << true;
    QTest::newRow("off") << false;
}

void TestServiceLogs::echoServiceOutput()
{
    QFETCH(bool, echo);
    LogSettings settings;
    settings.echoServiceOutput = echo;
    m_manage->setLogging(settings, m_writer.get());
    const ServiceInfo info = childService(QStringLiteral("Svc"), QStringLiteral("--out echoed-line\\n"));
    run(info);
    QCOMPARE(LogCapture::count(QStringLiteral("\"echoed-line\"")), echo ? 1 : 0);
    // Everything else is logged all the same, and the file has the line either way.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("Start Service:")), 1);
    QVERIFY(textsOf(fileLines(readFile(path(info)))).contains(QStringLiteral("echoed-line")));
}

void TestServiceLogs::blocksCarryEveryLineOnceWithItsReadTime()
{
    std::mutex mutex;
    std::vector<OutputBlock> blocks;
    connect(
        m_manage.get(), &ServiceManage::sigOutput, this,
        [&](const OutputBlock& block) {
            const std::lock_guard<std::mutex> lock(mutex);
            blocks.push_back(block);
        },
        Qt::DirectConnection);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ServiceInfo info
        = childService(QStringLiteral("Svc"), QStringLiteral("--out a\\n\\nb\\xff\\r\\n --flood 20000 --exit 2"));
    run(info);
    const std::lock_guard<std::mutex> lock(mutex);
    QStringList output;
    QStringList notices;
    qint64 previous = before;
    for (const OutputBlock& block : blocks) {
        QCOMPARE(block.id, info.id);
        QCOMPARE(block.name, QStringLiteral("Svc"));
        QVERIFY(block.readAtMsecs >= previous);
        previous = block.readAtMsecs;
        QCOMPARE(block.lines, int(block.utf8.count('\n')));
        QVERIFY(block.utf8.endsWith('\n'));
        QStringList& kind = block.kind == OutputBlock::Kind::Output ? output : notices;
        LineBlock::forEachLine(block.utf8, [&kind](const char* line, int size) {
            QVERIFY(size > 0);
            kind.append(QString::fromUtf8(line, size));
        });
    }
    QVERIFY(previous <= QDateTime::currentMSecsSinceEpoch());
    // The same lines as the per-line signal, and as the file.
    QCOMPARE(output, m_events->programLines(QStringLiteral("Svc")));
    QCOMPARE(output.size(), 2 + 20000);
    QCOMPARE(output.at(1), QStringLiteral("b\ufffd\r"));
    QCOMPARE(notices, (QStringList { "程序启动", "程序退出，退出代码:2 正常退出" }));
    QCOMPARE(textsOf(fileLines(readFile(path(info)))),
             QStringList { notices.first() } + output + QStringList { notices.last() });
}

void TestServiceLogs::aHeldUpLogFileHoldsOnlyItsService_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<bool>("catchesUp"); // the disk takes lines again while the service is held
    QTest::newRow("a slow disk, stopped while held: nothing is lost") << false << false;
    QTest::newRow("a slow disk that catches up: it is read again") << false << true;
    QTest::newRow("a dead disk: its lines are dropped, counted") << true << false;
}

void TestServiceLogs::aHeldUpLogFileHoldsOnlyItsService()
{
    QFETCH(bool, hangs);
    QFETCH(bool, catchesUp);
    if (!Fifo::available())
        QSKIP("a log file that holds its writer up is a named pipe at its path, which this system has not");
    // Some 25 MB of lines, well past what the writer queues.
    const int floodLines = 25000;
    ServiceInfo flood
        = childService(QStringLiteral("Flood"), QStringLiteral("--line-width 1000 --flood %1").arg(floodLines));
    flood.settings.logMaxBytes = 0; // never rotated: the pipe stays its file
    // A slow disk is one that writes now and then: never taken to hang within the test.
    holdUpFile(flood, hangs ? LogWriter::kStallTime : std::chrono::milliseconds(std::chrono::hours(1)));
    std::mutex mutex;
    QMap<QString, QStringList> notices;
    connect(
        m_writer.get(), &LogWriter::sigNotice, this,
        [&](const QString& id, const QString& text) {
            const std::lock_guard<std::mutex> lock(mutex);
            notices[id] << text;
        },
        Qt::DirectConnection);
    m_manage->addService(flood);
    m_manage->startService(flood.id);
    const auto linesRead = [&] { return m_manage->status(flood.id).outputLines; };
    if (hangs) {
        // Read on once its lines have been given up: it runs to its end by itself.
        QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(flood.id)), 30000);
        QCOMPARE(linesRead(), qint64(floodLines));
    } else {
        // Held by its pipe: the lines read stop short of the flood, and stay there.
        qint64 seen = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qint64 now = linesRead();
                const bool still = now == seen && now > 0;
                seen = now;
                return still;
            }(),
            20000);
        QVERIFY2(seen < floodLines, qPrintable(QString::number(seen)));
    }

    // Every other service goes on meanwhile, and so does every command.
    // Its line fits what room the flood leaves, unless the writer has been found hanging meanwhile.
    const int otherLines = 1;
    const ServiceInfo other = childService(QStringLiteral("Other"), QStringLiteral("--out line\\n --exit 4"));
    command([&] {
        m_manage->addService(other);
        m_manage->startService(other.id);
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(other.id)), 20000);
    if (!hangs)
        QVERIFY(!m_events->contains(EventRecorder::exited(flood.id)));
    if (catchesUp) {
        drain();
        QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(flood.id)), 30000);
        QCOMPARE(linesRead(), qint64(floodLines));
    }
    command([&] { m_manage->stopService(flood.id); });
    QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(flood.id)), 20000);
    const qint64 read = linesRead();

    drain();
    m_writer->flush();
    // Its own texts are never dropped.
    const QStringList otherTexts = textsOf(fileLines(readFile(path(other))));
    QVERIFY(otherTexts.size() >= 2);
    QCOMPARE(otherTexts.first(), QStringLiteral("程序启动"));
    QCOMPARE(otherTexts.last(), QStringLiteral("程序退出，退出代码:4 正常退出"));
    for (int i = 1; i < otherTexts.size() - 1; ++i)
        QCOMPARE(otherTexts.at(i), QStringLiteral("line"));
    const int otherWritten = otherTexts.size() - 2;
    m_commands.clear();
    m_events.reset();
    m_manage.reset();
    m_writer.reset();
    m_drain.join();
    const std::lock_guard<std::mutex> lock(mutex);
    if (hangs) {
        // Everything read is in the file or counted as dropped, and the file says it was.
        QCOMPARE(notices.value(flood.id).size(), 1);
        const QRegularExpression told(QStringLiteral("^日志文件丢弃了 (\\d+) 行（日志写入跟不上输出），现已恢复写入$"));
        const QRegularExpressionMatch match = told.match(notices.value(flood.id).first());
        QVERIFY2(match.hasMatch(), qPrintable(notices.value(flood.id).first()));
        const qint64 dropped = match.captured(1).toLongLong();
        QVERIFY(dropped > 0);
        QCOMPARE(m_drained + dropped, read + 2);
        const QStringList otherTold = notices.value(other.id);
        const int otherDropped = otherTold.isEmpty() ? 0 : told.match(otherTold.first()).captured(1).toInt();
        QCOMPARE(otherWritten + otherDropped, otherLines);
    } else {
        QVERIFY2(notices.isEmpty(), qPrintable(notices.value(flood.id).join(QLatin1Char('\n'))));
        QCOMPARE(m_drained.load(), read + 2);
        QCOMPARE(otherWritten, otherLines);
    }
}

QTEST_GUILESS_MAIN(TestServiceLogs)
#include "tst_servicelogs.moc"

// The supervisor's side of the log files: what each run puts in its service's file, with which time stamps, and the
// copy of output lines in the debug log.
#include "ChildProcesses.h"
#include "EventRecorder.h"
#include "LineBlock.h"
#include "LogTimestamp.h"
#include "LogWriter.h"
#include "ServiceLogFile.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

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

private:
    QString path(const ServiceInfo& info, int generation = 0) const
    {
        return ServiceLogFile::path(m_dir->path(), info.id, generation);
    }
    // Started, run to its end, and written.
    void run(const ServiceInfo& info);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogWriter> m_writer;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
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
    m_events.reset();
    m_manage.reset();
    m_writer.reset();
    m_dir.reset();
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

QTEST_GUILESS_MAIN(TestServiceLogs)
#include "tst_servicelogs.moc"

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

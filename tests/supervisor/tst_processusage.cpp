// The process trees of running services as one pass over /proc sees them: real services, real grandchildren.
#include "ChildProcesses.h"
#include "ProcessUsage.h"
#include "ServiceManage.h"
#include "UsageMonitor.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

// The resident size /proc/PID/stat gives now.
qint64 residentBytes(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 21 ? fields.at(21).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The files of other processes' /proc entries this one holds open.
int procFilesOpen()
{
    const QString fds = QStringLiteral("/proc/self/fd");
    int count = 0;
    for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        char target[256] = {};
        if (::readlink(qPrintable(fds + QLatin1Char('/') + fd), target, sizeof target - 1) < 0)
            continue;
        const QByteArray path(target);
        if (path.startsWith("/proc/") && !path.endsWith("/fd"))
            ++count;
    }
    return count;
}

// The soft limit on open files, lowered for one test and put back after it.
class OpenFileLimit final
{
public:
    explicit OpenFileLimit(rlim_t files)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = files;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    Q_DISABLE_COPY_MOVE(OpenFileLimit)

    bool isLowered() const { return m_lowered; }

private:
    rlimit m_saved {};
    bool m_lowered = false;
};

} // namespace

class TestProcessUsage final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aTreeCountsEveryProcessUnderTheLauncher();
    void cpuIsTheShareSinceThePassBefore();
    void aBusyProgramNeverReadsIdle_data();
    void aBusyProgramNeverReadsIdle();
    void programsThatAreNotOursHaveNoEntry();
    void aLowOpenFileLimitLosesNoTree();
    void endedProcessesKeepNoFileOpen();
    void theMonitorSamplesOnItsOwnThread();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // A shell script as the service's program, with its argv as given.
    qint64 startScript(const QString& script, const QString& shell = QStringLiteral("/bin/sh"));

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<QProcess> m_own; // a program run without the launcher, as our own child
};

void TestProcessUsage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{}\n"));
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    QVERIFY(m_manage->loadConfig());
}

void TestProcessUsage::cleanup()
{
    if (m_own) {
        m_own->kill();
        m_own->waitForFinished();
        m_own.reset();
    }
    m_manage.reset();
    m_dir.reset();
}

qint64 TestProcessUsage::startScript(const QString& script, const QString& shell)
{
    ServiceInfo info = childService(QStringLiteral("svc"), QString());
    info.bin = shell;
    info.settings.argv = QStringList { QStringLiteral("-c"), script };
    m_manage->addService(info);
    m_manage->startService(info.id);
    // 0 where it never started, which the caller's checks then show.
    return QTest::qWaitFor([&] { return m_manage->status(info.id).pid > 0; }, 10000) ? m_manage->status(info.id).pid
                                                                                     : 0;
}

// The program, a grandchild in its group, and an orphan that left the group: the launcher adopted it.
void TestProcessUsage::aTreeCountsEveryProcessUnderTheLauncher()
{
    const QString child = QStringLiteral(TENDWELL_CHILD_PATH);
    const qint64 program
        = startScript(QStringLiteral("%1 --pid-file %2 --sleep -1 & (setsid %1 --pid-file %3 --sleep -1 &); exec %1 "
                                     "--pid-file %4 --sleep -1")
                          .arg(child, path("grandchild"), path("orphan"), path("program")));
    QTRY_VERIFY(readPid(path("grandchild")) > 0 && readPid(path("orphan")) > 0 && readPid(path("program")) > 0);
    QCOMPARE(readPid(path("program")), program);
    ProcessEntry orphan;
    QVERIFY(readEntry(pid_t(readPid(path("orphan"))), orphan));
    QVERIFY(orphan.parent != pid_t(program));

    ProcessUsageSampler sampler;
    const ProcessUsages usages = sampler.sample({ program });
    QCOMPARE(usages.size(), 1);
    const ProcessUsage usage = usages.value(program);
    QCOMPARE(usage.processes, 3);
    QVERIFY(usage.cpuPercent < 0);
    qint64 expected = 0;
    for (const char* name : { "grandchild", "orphan", "program" })
        expected += residentBytes(readPid(path(QString::fromLatin1(name))));
    // Sizes move a little between two reads.
    QVERIFY2(qAbs(usage.residentBytes - expected) <= expected / 10, qPrintable(QString::number(usage.residentBytes)));
}

void TestProcessUsage::cpuIsTheShareSinceThePassBefore()
{
    const qint64 busy = startScript(QStringLiteral("while :; do :; done"));
    const qint64 idle = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    ProcessUsageSampler sampler;
    sampler.sample({ busy, idle });
    QTest::qWait(500);
    const ProcessUsages usages = sampler.sample({ busy, idle });
    // A loaded machine gives the loop less than a core, but far more than nothing.
    QVERIFY2(usages.value(busy).cpuPercent > 10 && usages.value(busy).cpuPercent < 110,
             qPrintable(QString::number(usages.value(busy).cpuPercent)));
    QVERIFY2(usages.value(idle).cpuPercent >= 0 && usages.value(idle).cpuPercent < 5,
             qPrintable(QString::number(usages.value(idle).cpuPercent)));
    QCOMPARE(usages.value(idle).processes, 1);
}

void TestProcessUsage::aBusyProgramNeverReadsIdle_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<bool>("launched");
    QTest::newRow("under the launcher") << QStringLiteral("/bin/sh") << true;
    // Its name in /proc/PID/stat, between parentheses, holds blanks and parentheses of its own.
    QTest::newRow("named with blanks and parentheses") << QStringLiteral("a) (b c") << true;
    // As the supervisor runs programs without a process guard.
    QTest::newRow("our own child") << QStringLiteral("/bin/sh") << false;
}

// Pass after pass, over more than the passes that read each process's stat file in turn.
void TestProcessUsage::aBusyProgramNeverReadsIdle()
{
    QFETCH(QString, shell);
    QFETCH(bool, launched);
    if (!shell.startsWith(QLatin1Char('/'))) {
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), path(shell)));
        QVERIFY(QFile::setPermissions(path(shell), QFile::ReadOwner | QFile::ExeOwner));
        shell = path(shell);
    }
    const QString loop = QStringLiteral("while :; do :; done");
    qint64 program = 0;
    if (launched) {
        program = startScript(loop, shell);
    } else {
        m_own = std::make_unique<QProcess>();
        m_own->start(shell, { QStringLiteral("-c"), loop });
        QVERIFY(m_own->waitForStarted());
        program = m_own->processId();
    }
    QVERIFY(program > 0);
    ProcessUsageSampler sampler;
    sampler.sample({ program });
    for (int pass = 1; pass <= 24; ++pass) {
        QTest::qWait(100);
        const ProcessUsage usage = sampler.sample({ program }).value(program);
        QCOMPARE(usage.processes, 1);
        QVERIFY2(usage.cpuPercent > 0, qPrintable(QStringLiteral("pass %1: %2").arg(pass).arg(usage.cpuPercent)));
    }
}

void TestProcessUsage::programsThatAreNotOursHaveNoEntry()
{
    ProcessUsageSampler sampler;
    const qint64 ours = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    const ProcessUsages usages = sampler.sample({ 1, ::getpid(), 999999999, ours });
    QCOMPARE(usages.keys(), QList<qint64> { ours });
}

// A machine may run more processes than the sampler may hold files open: the files of the processes it lists are
// never all open at once, and it keeps no more of them than its share.
void TestProcessUsage::aLowOpenFileLimitLosesNoTree()
{
    const QString sleeper = QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH));
    QVector<qint64> programs;
    for (int i = 0; i < 3; ++i)
        programs.append(startScript(sleeper));
    QVERIFY(!programs.contains(0));
    const int before = openFiles();
    const rlim_t limit = rlim_t(before) + 24;
    const OpenFileLimit lowered(limit);
    QVERIFY(lowered.isLowered());
    ProcessUsageSampler sampler;
    for (int pass = 0; pass < 3; ++pass) {
        const ProcessUsages usages = sampler.sample(programs);
        for (const qint64 program : qAsConst(programs))
            QCOMPARE(usages.value(program).processes, 1);
        QVERIFY2(rlim_t(openFiles() - before) <= limit / 4, qPrintable(QString::number(openFiles() - before)));
    }
}

void TestProcessUsage::endedProcessesKeepNoFileOpen()
{
    const qint64 program = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    ProcessUsageSampler sampler;
    sampler.sample({ program });
    sampler.sample({ program });
    QVERIFY(procFilesOpen() > 0);
    m_manage.reset(); // ends the run and waits for its end
    QVERIFY(sampler.sample({ program }).isEmpty());
    QCOMPARE(procFilesOpen(), 0);
}

// The signal comes from the monitor's thread, so it is taken as the window takes it: queued to a receiver here.
void TestProcessUsage::theMonitorSamplesOnItsOwnThread()
{
    const qint64 program = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    UsageMonitor monitor;
    std::atomic<bool> onAnotherThread { true };
    connect(
        &monitor, &UsageMonitor::sampled, this,
        [&onAnotherThread] {
            if (QThread::currentThread() == qApp->thread())
                onAnotherThread = false;
        },
        Qt::DirectConnection);
    QVector<ProcessUsages> received;
    connect(&monitor, &UsageMonitor::sampled, this,
            [&received](const ProcessUsages& usages) { received.append(usages); });
    monitor.request({ program });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    QCOMPARE(received.at(0).value(program).processes, 1);
    QVERIFY(received.at(0).value(program).cpuPercent < 0);
    monitor.request({ program });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
    QVERIFY(received.at(1).value(program).cpuPercent >= 0);
    QVERIFY(onAnotherThread);
}

QTEST_GUILESS_MAIN(TestProcessUsage)
#include "tst_processusage.moc"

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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cctype>

#include <sys/resource.h>
#include <sys/stat.h>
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
        if (path.size() > 6 && path.startsWith("/proc/") && std::isdigit(path.at(6)) && !path.endsWith("/fd"))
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
    void processorTimeIsTheKernels_data();
    void processorTimeIsTheKernels();
    void aNewProcessCountsFromTheNextPass();
    void theFigureNeverFallsBack();
    void aLauncherThatWaitedCountsAtOnce();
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

void TestProcessUsage::processorTimeIsTheKernels_data()
{
    // Each script spends processor time until the file "stop" appears.
    QTest::addColumn<QString>("script");
    const QString loop = QStringLiteral("while [ ! -e stop ]; do %1; done");
    // Short-lived children that the program waits for: their time is only ever in the program's figure.
    QTest::newRow("gzip loop") << loop.arg(QStringLiteral("gzip -c < data > /dev/null"));
    QTest::newRow("busy loop") << loop.arg(QStringLiteral(":"));
    // Children whose time is nearly all the system's.
    QTest::newRow("system time") << loop.arg(
        QStringLiteral("dd if=/dev/zero of=/dev/null bs=1M count=500 2>/dev/null"));
    // Children that outlive the subshell that started them, and are waited for by the launcher: the gzip loop until
    // it ends, the busy loop for as long as the tree runs.
    QTest::newRow("orphans the launcher waits for")
        << QStringLiteral("(sh -c '%1' &); (sh -c '%2' &); %3")
               .arg(loop.arg(QStringLiteral("gzip -c < data > /dev/null")), loop.arg(QStringLiteral(":")),
                    loop.arg(QStringLiteral("sleep 0.05")));
    // Orphans that end between two passes, mostly never seen: their time is only ever in the launcher's figure.
    QTest::newRow("short-lived orphans") << loop.arg(QStringLiteral("(gzip -c < data > /dev/null &); sleep 0.05"));
}

// What the row, the API and the metrics show is the sampler's figure: it must be the kernel's for the whole tree,
// the time of processes that have ended included. The kernel's figure is what this process, the launcher's parent,
// has been given for the children it waited for, once the run has ended.
void TestProcessUsage::processorTimeIsTheKernels()
{
    QFETCH(QString, script);
    QByteArray data(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(24);
    for (char& byte : data)
        byte = char(generator.bounded(16)); // gzip works on it, and not for long
    QVERIFY(writeFile(path(QStringLiteral("data")), data));
    const auto childrenSeconds = [] {
        rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = childrenSeconds();
    // The program sleeps once its loops are over.
    const qint64 program = startScript(QStringLiteral("cd '%1' && %2; exec %3 --sleep -1")
                                           .arg(m_dir->path(), script, QStringLiteral(TENDWELL_CHILD_PATH)));
    QVERIFY(program > 0);

    ProcessUsageSampler sampler;
    double seen = sampler.sample({ program }).value(program).cpuSeconds;
    double shares = 0; // each pass's share of a core, times the time since the pass before
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (clock.elapsed() < 3000) {
        QTest::qWait(200);
        const ProcessUsage usage = sampler.sample({ program }).value(program);
        const double seconds = sinceLast.restart() / 1000.0;
        QVERIFY2(usage.cpuSeconds >= seen, qPrintable(QStringLiteral("%1 after %2").arg(usage.cpuSeconds).arg(seen)));
        QVERIFY(usage.cpuPercent >= 0);
        shares += usage.cpuPercent / 100 * seconds;
        seen = usage.cpuSeconds;
    }
    // The shares follow the same time: they add up to what the passes counted.
    const QString shared = QStringLiteral("shares %1 s, counted %2 s").arg(shares).arg(seen);
    QVERIFY2(qAbs(shares - seen) <= seen / 5 + 0.05, qPrintable(shared));
    // A while without a pass, so that a figure that only held on to what it saw before would fall short.
    QTest::qWait(1000);
    QVERIFY(writeFile(path(QStringLiteral("stop")), QByteArray()));
    // Once the loops have ended, and the launcher has waited for those it adopted, nothing more is spent: then one
    // pass, which has to see at once what was waited for since the pass before.
    ProcessEntry programEntry;
    QVERIFY(readEntry(pid_t(program), programEntry));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(QStringLiteral("/proc/%1/comm").arg(program)) == "tendwell_child\n"
                                 && childrenOf(programEntry.parent).size() == 1 && childrenOf(pid_t(program)).isEmpty(),
                             10000);
    const ProcessUsage usage = sampler.sample({ program }).value(program);
    QCOMPARE(usage.processes, 1);
    m_manage.reset(); // ends the run and waits for its end
    const double kernel = childrenSeconds() - before;
    const QString figures = QStringLiteral("sampled %1 s, kernel %2 s").arg(usage.cpuSeconds).arg(kernel);
    QVERIFY2(kernel > 0.5, qPrintable(figures)); // a loaded machine gives the loops less than a core
    QVERIFY2(qAbs(usage.cpuSeconds - kernel) <= kernel / 10, qPrintable(figures));
}

// A process started between two passes is counted from the second, with its processor time so far.
void TestProcessUsage::aNewProcessCountsFromTheNextPass()
{
    // The program waits at the gate in a read of its own, so that nothing else runs in its tree until the gate opens.
    QVERIFY(::mkfifo(qPrintable(path(QStringLiteral("gate"))), 0600) == 0);
    const qint64 program = startScript(
        QStringLiteral(
            "cd '%1' && read line < gate; sh -c 'echo $$ > busy.new && mv busy.new busy; while :; do :; done' "
            "& wait")
            .arg(m_dir->path()));
    QVERIFY(program > 0);
    ProcessUsageSampler sampler;
    // Past the first pass, and a few more that may list the machine's processes anyway.
    for (int pass = 0; pass < 3; ++pass)
        QCOMPARE(sampler.sample({ program }).value(program).processes, 1);
    QVERIFY(writeFile(path(QStringLiteral("gate")), "go\n"));
    QTRY_VERIFY(readPid(path(QStringLiteral("busy"))) > 0);
    QTest::qWait(100);
    const ProcessUsage usage = sampler.sample({ program }).value(program);
    QCOMPARE(usage.processes, 2);
    QVERIFY2(usage.cpuSeconds > 0.02, qPrintable(QString::number(usage.cpuSeconds)));
}

// A program that ignores SIGCHLD has its ended children taken away unwaited for, and the kernel forgets their time:
// the figure, a counter, keeps what it has seen.
void TestProcessUsage::theFigureNeverFallsBack()
{
    const qint64 program = startScript(
        QStringLiteral("cd '%1' && exec python3 -c 'import signal, subprocess, time\n"
                       "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                       "subprocess.Popen([\"sh\", \"-c\", \"echo $$ > child.new && mv child.new child; i=0; "
                       "while [ $i -lt 1000000 ]; do i=$((i+1)); done\"])\n"
                       "time.sleep(1000)'")
            .arg(m_dir->path()));
    QVERIFY(program > 0);
    QTRY_VERIFY(readPid(path(QStringLiteral("child"))) > 0);
    const qint64 child = readPid(path(QStringLiteral("child")));
    ProcessUsageSampler sampler;
    double most = 0;
    QElapsedTimer clock;
    clock.start();
    for (bool ended = false; !ended && clock.elapsed() < 30000;) {
        ended = !isAlive(child);
        QTest::qWait(50);
        const ProcessUsage usage = sampler.sample({ program }).value(program);
        QVERIFY2(usage.cpuSeconds >= most, qPrintable(QStringLiteral("%1 after %2").arg(usage.cpuSeconds).arg(most)));
        most = usage.cpuSeconds;
    }
    QVERIFY(!isAlive(child));
    QCOMPARE(sampler.sample({ program }).value(program).processes, 1);
    QVERIFY2(most > 0.2, qPrintable(QString::number(most)));
}

// Orphans that live and end between two passes, never seen: once the launcher has been found waiting for one (within
// ten passes), the next one counts in the first pass after its end.
void TestProcessUsage::aLauncherThatWaitedCountsAtOnce()
{
    const QString orphan = QStringLiteral(
        "(sh -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; times > %1.new && mv %1.new %1' &)");
    for (const char* gate : { "gate1", "gate2" })
        QVERIFY(::mkfifo(qPrintable(path(QString::fromLatin1(gate))), 0600) == 0);
    const qint64 program
        = startScript(QStringLiteral("cd '%1' && read l < gate1; %2; read l < gate2; %3; exec %4 --sleep -1")
                          .arg(m_dir->path(), orphan.arg(QStringLiteral("o1")), orphan.arg(QStringLiteral("o2")),
                               QStringLiteral(TENDWELL_CHILD_PATH)));
    QVERIFY(program > 0);
    ProcessEntry programEntry;
    QVERIFY(readEntry(pid_t(program), programEntry));
    const pid_t launcher = programEntry.parent;
    ProcessUsageSampler sampler;
    sampler.sample({ program });
    // Each orphan runs and is waited for by the launcher with no pass in between.
    const auto runOrphan = [&](const char* gate, const char* report) {
        return writeFile(path(QString::fromLatin1(gate)), "go\n")
            && QTest::qWaitFor([&] { return QFile::exists(path(QString::fromLatin1(report))); }, 30000)
            && QTest::qWaitFor([&] { return childrenOf(launcher).size() == 1; }, 30000);
    };
    QVERIFY(runOrphan("gate1", "o1"));
    double seen = 0;
    for (int pass = 0; pass < 10; ++pass)
        seen = sampler.sample({ program }).value(program).cpuSeconds;
    QVERIFY2(seen >= 0.1, qPrintable(QString::number(seen)));
    QVERIFY(runOrphan("gate2", "o2"));
    const double now = sampler.sample({ program }).value(program).cpuSeconds;
    QVERIFY2(now - seen >= 0.1, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(seen)));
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
    // A process of the tree may still be leaving /proc on a loaded machine: the next passes let go of it.
    QTRY_VERIFY(sampler.sample({ program }).isEmpty() && procFilesOpen() == 0);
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

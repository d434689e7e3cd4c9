// The process trees of running services as one pass over /proc sees them: real services, real grandchildren.
#include "ChildProcesses.h"
#include "ProcessUsage.h"
#include "ServiceManage.h"
#include "UsageMonitor.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class TestProcessUsage final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aTreeCountsEveryProcessUnderTheLauncher();
    void cpuIsTheShareSinceThePassBefore();
    void programsThatAreNotOursHaveNoEntry();
    void theMonitorSamplesOnItsOwnThread();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // A shell script as the service's program, with its argv as given.
    qint64 startScript(const QString& script);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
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
    m_manage.reset();
    m_dir.reset();
}

qint64 TestProcessUsage::startScript(const QString& script)
{
    ServiceInfo info = childService(QStringLiteral("svc"), QString());
    info.bin = QStringLiteral("/bin/sh");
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

void TestProcessUsage::programsThatAreNotOursHaveNoEntry()
{
    ProcessUsageSampler sampler;
    const qint64 ours = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    const ProcessUsages usages = sampler.sample({ 1, ::getpid(), 999999999, ours });
    QCOMPARE(usages.keys(), QList<qint64> { ours });
}

void TestProcessUsage::theMonitorSamplesOnItsOwnThread()
{
    const qint64 program = startScript(QStringLiteral("exec %1 --sleep -1").arg(QStringLiteral(TENDWELL_CHILD_PATH)));
    UsageMonitor monitor;
    QSignalSpy sampled(&monitor, &UsageMonitor::sampled);
    monitor.request({ program });
    QVERIFY(sampled.wait(10000));
    QCOMPARE(sampled.at(0).at(0).value<ProcessUsages>().value(program).processes, 1);
    monitor.request({ program });
    QVERIFY(sampled.wait(10000));
    QVERIFY(sampled.at(1).at(0).value<ProcessUsages>().value(program).cpuPercent >= 0);
}

QTEST_GUILESS_MAIN(TestProcessUsage)
#include "tst_processusage.moc"

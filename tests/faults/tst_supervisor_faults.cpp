// The supervisor's worst days: killed with SIGKILL while its services run, and a thousand start/stop toggles in a row.
// Neither may leave a process or a thread behind.
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/ProcStatus.h"
#include "support/Processes.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{

const QString kIdA = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}");
const QString kIdB = QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000002}");

QStringList namesOf(const QList<ProcessEntry>& entries)
{
    QStringList names;
    for (const ProcessEntry& entry : entries)
        names << QStringLiteral("%1 %2 (%3)").arg(entry.pid).arg(QString::fromLocal8Bit(entry.name)).arg(entry.state);
    return names;
}

nlohmann::json service(const QString& id, const QString& args, bool autorestart)
{
    return { { "id", id.toStdString() },     { "name", "faults" },  { "bin", TENDWELL_CHILD_PATH },
             { "args", args.toStdString() }, { "encode", "UTF-8" }, { "autostart", true },
             { "autorestart", autorestart } };
}

void writeServices(const QTemporaryDir& dir, const std::vector<nlohmann::json>& services)
{
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    const nlohmann::json document { { "service", nlohmann::json(services) } };
    QVERIFY(writeFile(dir.filePath(QStringLiteral("etc/service.conf")),
                      QByteArray::fromStdString(document.dump(4) + '\n')));
}

// Runs counted on the runner threads; the test thread waits on them without polling.
class RunCounter
{
public:
    void count(ProcessState state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++(state == ProcessStarted ? m_started : m_exited);
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    int exited()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exited;
    }
    bool waitForStartsAbove(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_started > count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    int m_exited = 0;
};

} // namespace

class TestSupervisorFaults : public QObject
{
    Q_OBJECT

private slots:
    void killedSupervisorLeavesNoProcess();
    void thousandTogglesLeaveNothingBehind();
};

void TestSupervisorFaults::killedSupervisorLeavesNoProcess()
{
    QTemporaryDir dir;
    const QString leader = dir.filePath(QStringLiteral("a.pid"));
    const QString grandchild = dir.filePath(QStringLiteral("grandchild.pid"));
    const QString restarting = dir.filePath(QStringLiteral("b.pid"));
    writeServices(dir,
                  { service(kIdA, QStringLiteral("--spawn %1 --pid-file %2 --sleep -1").arg(grandchild, leader), false),
                    service(kIdB, QStringLiteral("--pid-file %1 --sleep -1").arg(restarting), true) });

    QProcess host;
    host.setStandardOutputFile(QProcess::nullDevice());
    host.start(QStringLiteral(TENDWELL_SUPERVISOR_HOST_PATH), { dir.path() });
    QVERIFY(host.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(readPid(leader) && readPid(grandchild) && readPid(restarting), 20000);

    // The guard and both services' leaders; the grandchild belongs to the first leader.
    const QList<ProcessEntry> children = childrenOf(pid_t(host.processId()));
    QVERIFY2(children.size() >= 3, qPrintable(namesOf(children).join(QStringLiteral(", "))));
    QVERIFY(isAlive(readPid(grandchild)));

    QCOMPARE(::kill(pid_t(host.processId()), SIGKILL), 0);
    QVERIFY(host.waitForFinished());
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);

    QList<pid_t> left { pid_t(readPid(grandchild)) };
    for (const ProcessEntry& child : children)
        left << child.pid;
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(left.begin(), left.end(), isAlive), 20000);
}

void TestSupervisorFaults::thousandTogglesLeaveNothingBehind()
{
    constexpr int kToggles = 1000;
    QTemporaryDir dir;
    writeServices(dir, { service(kIdA, QStringLiteral("--sleep -1"), false) });
    const int withoutSupervisor = threadCount();
    auto manage = std::make_unique<ServiceManage>(dir.path());
    QVERIFY(manage->loadConfig());
    const int baseline = threadCount();

    RunCounter runs;
    QObject receiver;
    connect(
        manage.get(), &ServiceManage::sigProcessStateEvent, &receiver,
        [&](const QString&, ProcessState state) { runs.count(state); }, Qt::DirectConnection);

    // Every other toggle waits for the launch, so that half of them stop a running child and half stop a runner
    // that may not have launched yet.
    for (int toggle = 0; toggle < kToggles; ++toggle) {
        const int before = runs.started();
        manage->startService(kIdA);
        if (toggle % 2 == 0)
            QVERIFY(runs.waitForStartsAbove(before));
        manage->stopService(kIdA);
    }
    // One loop waits on every run: no thread comes or goes with them, so the ends themselves are waited for.
    QTRY_COMPARE_WITH_TIMEOUT(runs.exited(), runs.started(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() == baseline, 20000);
    QVERIFY(runs.started() >= kToggles / 2);

    QList<ProcessEntry> services = childrenOf(::getpid());
    services.erase(std::remove_if(services.begin(), services.end(),
                                  [](const ProcessEntry& entry) { return entry.name == "tendwell-guard"; }),
                   services.end());
    QVERIFY2(services.isEmpty(), qPrintable(namesOf(services).join(QStringLiteral(", "))));

    manage.reset();
    QVERIFY2(childrenOf(::getpid()).isEmpty(), qPrintable(namesOf(childrenOf(::getpid())).join(QStringLiteral(", "))));
    QCOMPARE(threadCount(), withoutSupervisor);
}

QTEST_GUILESS_MAIN(TestSupervisorFaults)

#include "tst_supervisor_faults.moc"

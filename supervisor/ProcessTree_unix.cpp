#include "ProcessTree.h"

#include "ProcessGuard.h"

#include <QDebug>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

ProcessTree::ProcessTree(const ProcessGuard& guard)
    : m_process(std::make_unique<QProcess>())
    , m_guard(guard)
{
}

ProcessTree::~ProcessTree()
{
    if (m_process->state() != QProcess::NotRunning) {
        kill();
        m_process->waitForFinished(-1);
    }
    finish();
    if (m_ownGroup)
        m_guard.forget(m_pid);
}

void ProcessTree::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    // The guard program starts the service in a process group of its own, then becomes the service's program under
    // the same pid. A program that cannot run is started directly instead, so that it fails the way Qt reports it.
    const QFileInfo file(program);
    const bool runnable = file.isExecutable() && !file.isDir();
    const bool grouped = m_guard.isActive() && runnable;
    if (grouped) {
        m_process->start(m_guard.program(),
                         QStringList { QStringLiteral("--exec"), QString::number(::getpid()), program } + arguments,
                         QIODevice::ReadWrite);
    } else {
        if (!m_guard.isActive())
            qDebug() << "no process guard: the processes of" << program << "are not grouped";
        m_process->start(program, arguments, QIODevice::ReadWrite);
    }
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return;
    m_ownGroup = grouped;
    m_leaderRuns = true;
    m_pid = pid;
    if (grouped)
        m_guard.watch(pid);
}

bool ProcessTree::waitForStarted()
{
    return m_process->waitForStarted(-1);
}

void ProcessTree::kill()
{
    const qint64 pid = m_pid.load();
    if (pid <= 0)
        return;
    if (m_ownGroup)
        ::kill(-pid_t(pid), SIGKILL);
    // Also before the child has made its group, and for a leader that left it; never once it may have been reaped.
    if (m_leaderRuns)
        ::kill(pid_t(pid), SIGKILL);
}

void ProcessTree::finish()
{
    m_leaderRuns = false;
    // A group outlives its leader only as long as a member does, so its id cannot have been handed out again.
    const qint64 pid = m_pid.load();
    if (pid > 0 && m_ownGroup)
        ::kill(-pid_t(pid), SIGKILL);
}

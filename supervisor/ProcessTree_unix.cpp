#include "ProcessTree.h"

#include "ProcessGuard.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A child that leads a process group of its own, so that one signal reaches everything it starts.
class GroupLeaderProcess final : public QProcess {
public:
    explicit GroupLeaderProcess(const ProcessGuard& guard)
        : m_guard(guard)
        , m_parent(::getpid())
    {
    }

protected:
    // Runs in the forked child before exec: async-signal-safe calls only. The child announces its group to the guard
    // itself, so that no moment exists in which it runs unguarded.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != m_parent)
            ::_exit(127);
        m_guard.watch(::getpid());
    }

private:
    const ProcessGuard& m_guard;
    const pid_t m_parent;
};

} // namespace

ProcessTree::ProcessTree(const ProcessGuard& guard)
    : m_process(std::make_unique<GroupLeaderProcess>(guard))
    , m_guard(guard)
{
}

ProcessTree::~ProcessTree()
{
    // What is left of the group once its leader is gone belongs to this run too.
    if (const qint64 group = m_group.exchange(0)) {
        ::kill(-pid_t(group), SIGKILL);
        m_guard.forget(group);
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
}

void ProcessTree::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    m_process->start(program, arguments, QIODevice::ReadWrite);
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return;
    // Set from both sides, so the group exists from here on whichever side runs first.
    ::setpgid(pid_t(pid), pid_t(pid));
    m_group = pid;
}

bool ProcessTree::waitForStarted()
{
    return m_process->waitForStarted(-1);
}

void ProcessTree::kill()
{
    if (const qint64 group = m_group.load()) {
        ::kill(-pid_t(group), SIGKILL);
        // A leader that left its group still ends.
        ::kill(pid_t(group), SIGKILL);
    }
}

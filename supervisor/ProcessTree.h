#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ProcessGuard;
#ifdef Q_OS_WIN
namespace win
{
class ProcessJob;
} // namespace win
#endif

// The child process of one run together with every process it starts. The tree is ended as a whole by kill() and
// when the ProcessTree goes away, and none of it outlives an abrupt end of the supervisor (Linux: the child leads a
// process group that the ProcessGuard watches; Windows: a job object that kills on close).
// Linux keeps to a plain QProcess: a subclass would make Qt watch children through a SIGCHLD handler instead of
// pidfds, and the grouping is done by the guard program, which execs the service's program in place.
// process(), start(), waitForStarted() and finish() belong to the thread that runs the child; kill() may be called
// from any.
class ProcessTree final
{
public:
    explicit ProcessTree(const ProcessGuard& guard);
    ~ProcessTree();
    Q_DISABLE_COPY_MOVE(ProcessTree)

    QProcess& process() { return *m_process; }
    void start(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    // Waits for the launch; on success the whole tree is under control.
    bool waitForStarted();
    void kill();
    // Once the child has ended: ends whatever it left running.
    void finish();

private:
    std::unique_ptr<QProcess> m_process;
#ifdef Q_OS_WIN
    std::unique_ptr<win::ProcessJob> m_job;
    std::atomic<bool> m_inJob { false };
#else
    const ProcessGuard& m_guard;
    std::atomic<bool> m_ownGroup { false };
    std::atomic<bool> m_leaderRuns { false };
    std::atomic<qint64> m_pid { 0 };
#endif
};

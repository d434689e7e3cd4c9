#pragma once

#include "ChildProcess.h"
#include "ServiceSettings.h"
#include "ServiceStatus.h"

#include <QList>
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
// when the ProcessTree goes away, and none of it outlives an abrupt end of the supervisor (Linux: the guard program's
// launcher is the child, a subreaper that runs the service's program in a process group of its own and ends every
// descendant with it, and the ProcessGuard watches both; Windows: a job object that kills on close).
// process() carries the merged output of the program either way.
// start() belongs to the thread that launches the child, process(), waitForStarted(), the results and finish() to
// the one that watches it from then on; kill() and terminate() may be called from any.
class ProcessTree final
{
public:
    explicit ProcessTree(const ProcessGuard& guard);
    ~ProcessTree();
    Q_DISABLE_COPY_MOVE(ProcessTree)

    // How a stop asks the program to end, and whether it leaves a daemon to supervise in its place.
    struct Options {
        QString stopSignal; // StopSignal's names; empty: the system's default
        int stopTimeoutMs = ServiceSettings::kDefaultStopTimeoutMs;
        bool daemon = false;
        QString pidFile; // relative to the working folder; empty: the one leader the program leaves
    };

    ChildProcess& process() { return *m_process; }
    const ChildProcess& process() const { return *m_process; }
    // Before start(): the program runs on a pseudo-terminal of its own instead of pipes (Linux only for now).
    void setTerminal(bool terminal);
    // Before start().
    void setOptions(const Options& options) { m_options = options; }
    void start(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    // Waits for the launch of the service's program; on success the whole tree is under control.
    bool waitForStarted();
#ifndef Q_OS_WIN
    // For a loop that reads the launcher's report itself, from process().errorFd(): whether one comes at all, and
    // what its line (without the line end; empty when none came) says, as waitForStarted() gives it.
    bool launcherReports() const
    {
        return m_launched;
    }
    bool takeLauncherReport(const QByteArray& line);
#endif
    // A later word of the launcher's: the daemon it found, now the program (programId() gives it), or the processes
    // the program left behind when it ended, which the launcher ends as a stop would.
    struct Notice {
        enum class Kind { None, Daemon, Left } kind = Kind::None;
        QList<qint64> pids;
    };
#ifndef Q_OS_WIN
    Notice takeLauncherNotice(const QByteArray& line);
#endif
    // Why the launch failed, once it has.
    ServiceStatus::Failure launchFailure() const;
    // As QProcess gives them, also for a program the launcher could not execute.
    QString errorString() const;
    int exitCode() const;
    // The service's own program, never the launcher; 0 while unknown.
    qint64 programId() const;
    void kill();
    // Asks the program to end with the stop signal of its options (by default as the system asks it: Linux: SIGTERM
    // to its process group; Windows: CTRL_BREAK_EVENT to its process group and WM_CLOSE to its top-level windows).
    // False while the program is not known yet, or has ended: then there is no one to ask.
    bool terminate();
    // Once the child has ended: ends whatever it left running.
    void finish();

private:
    std::unique_ptr<ChildProcess> m_process;
    Options m_options;
#ifdef Q_OS_WIN
    std::unique_ptr<win::ProcessJob> m_job;
    std::atomic<bool> m_inJob { false };
    std::atomic<unsigned long> m_programPid { 0 }; // from its resumption until it has been waited for
#else
    bool readLauncherReport();

    const ProcessGuard& m_guard;
    std::atomic<bool> m_launched { false };
    std::atomic<bool> m_launcherRuns { false };
    std::atomic<qint64> m_launcherPid { 0 };
    std::atomic<qint64> m_programPid { 0 };
    QString m_launchError; // set when the launcher could not execute the program
    int m_launchErrno = 0; // with it
#endif
};

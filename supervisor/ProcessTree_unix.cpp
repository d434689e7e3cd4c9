#include "ProcessTree.h"

#include "ProcessGuard.h"
#include "ProgramLimits.h"
#include "StopSignal.h"

#include <QDebug>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace
{

// What QProcess gives for a program it cannot execute itself.
const int kFailedStartExitCode = 255;

} // namespace

ProcessTree::ProcessTree(const ProcessGuard& guard)
    : m_process(std::make_unique<ChildProcess>())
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
    if (m_programPid > 0)
        m_guard.forget(m_programPid);
    if (m_launched)
        m_guard.forget(m_launcherPid);
}

void ProcessTree::setTerminal(bool terminal)
{
    m_process->setTerminal(terminal);
}

void ProcessTree::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    if (!m_guard.isActive()) {
        qDebug() << "no process guard: the processes of" << program << "are not grouped";
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(program, arguments);
        m_launcherPid = m_process->processId();
        m_launcherRuns = m_launcherPid > 0;
        return;
    }
    // The launcher joins the program's standard error to its output itself, and reports on its own.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    const unsigned long long openFileLimit = ProgramLimits::openFileLimit();
    QString daemon = QStringLiteral("-");
    if (m_options.daemon)
        daemon = m_options.pidFile.isEmpty() ? QStringLiteral("+") : QLatin1Char('@') + m_options.pidFile;
    m_process->start(m_guard.program(),
                     QStringList { QStringLiteral("--exec"), QString::number(::getpid()),
                                   openFileLimit > 0 ? QString::number(openFileLimit) : QStringLiteral("-"),
                                   QString::number(StopSignal::number(m_options.stopSignal)),
                                   QString::number(qMax(0, m_options.stopTimeoutMs)), daemon, program }
                         + arguments);
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return;
    m_launcherPid = pid;
    m_launcherRuns = true;
    m_launched = true;
    m_guard.watchLauncher(pid);
}

bool ProcessTree::waitForStarted()
{
    if (!m_process->waitForStarted())
        return false;
    return !m_launched || readLauncherReport();
}

bool ProcessTree::readLauncherReport()
{
    m_process->setReadChannel(QProcess::StandardError);
    while (!m_process->canReadLine() && m_process->waitForReadyRead(-1)) { }
    const QByteArray line = m_process->readLine().trimmed();
    m_process->setReadChannel(QProcess::StandardOutput);
    if (takeLauncherReport(line))
        return true;
    m_process->waitForFinished(-1);
    return false;
}

bool ProcessTree::takeLauncherReport(const QByteArray& line)
{
    const qint64 value = line.mid(1).toLongLong();
    if (line.startsWith('P') && value > 0) {
        m_programPid = value;
        m_guard.watch(value);
        return true;
    }
    // No line: the launcher was killed before it could tell, and its end reads as the run's.
    if (!line.startsWith('E') && !line.startsWith('F'))
        return true;
    const QString call = line.startsWith('E') ? QStringLiteral("execvp: ") : QStringLiteral("fork: ");
    m_launchError = call + qt_error_string(int(value));
    m_launchErrno = line.startsWith('E') ? int(value) : 0;
    return false;
}

ProcessTree::Notice ProcessTree::takeLauncherNotice(const QByteArray& line)
{
    Notice notice;
    const QList<QByteArray> numbers = line.mid(1).split(' ');
    for (const QByteArray& number : numbers) {
        const qint64 pid = number.toLongLong();
        if (pid > 0)
            notice.pids.append(pid);
    }
    if (line.startsWith('D') && notice.pids.size() == 1) {
        const qint64 before = m_programPid.exchange(notice.pids.first());
        m_guard.watch(notice.pids.first());
        if (before > 0)
            m_guard.forget(before);
        notice.kind = Notice::Kind::Daemon;
    } else if (line.startsWith('L') && !notice.pids.isEmpty()) {
        notice.kind = Notice::Kind::Left;
    }
    return notice;
}

ServiceStatus::Failure ProcessTree::launchFailure() const
{
    using Failure = ServiceStatus::Failure;
    if (m_process->folderError() != 0)
        return m_process->folderError() == ENOENT || m_process->folderError() == ENOTDIR ? Failure::WorkdirMissing
                                                                                         : Failure::Other;
    switch (m_launchErrno) {
    case ENOENT:
    case ENOTDIR:
        return Failure::NotFound;
    case EACCES:
    case EPERM:
        return Failure::NotExecutable;
    case ENOEXEC:
    case ELIBBAD:
        return Failure::NotForThisMachine;
    default:
        break;
    }
    return Failure::Other;
}

QString ProcessTree::errorString() const
{
    return m_launchError.isEmpty() ? m_process->errorString() : m_launchError;
}

int ProcessTree::exitCode() const
{
    return m_launchError.isEmpty() ? m_process->exitCode() : kFailedStartExitCode;
}

qint64 ProcessTree::programId() const
{
    return m_launched ? m_programPid.load() : m_launcherPid.load();
}

void ProcessTree::kill()
{
    const qint64 program = m_programPid.load();
    if (program > 0)
        ::kill(-pid_t(program), SIGKILL);
    // Never once the launcher may have been reaped. The launcher ends the whole tree itself, those that left the
    // program's group included; it holds SIGTERM back from its first step, so one that comes before the program
    // exists either ends it before it forks or waits until the program can be ended with it.
    if (!m_launcherRuns)
        return;
    const pid_t launcher = pid_t(m_launcherPid.load());
    if (launcher > 0)
        ::kill(launcher, m_launched ? SIGTERM : SIGKILL);
}

bool ProcessTree::terminate()
{
    // As kill(), never once the launcher may have been reaped: until then the group's id is the program's.
    if (!m_launcherRuns)
        return false;
    const int signal = StopSignal::number(m_options.stopSignal);
    if (!m_launched) {
        const pid_t alone = pid_t(m_launcherPid.load());
        return alone > 0 && ::kill(alone, signal) == 0;
    }
    // A daemon named by its pid file may lead no group: then it alone is asked.
    const pid_t program = pid_t(m_programPid.load());
    if (program <= 0)
        return false;
    return ::kill(::getpgid(program) == program ? -program : program, signal) == 0;
}

void ProcessTree::finish()
{
    m_launcherRuns = false;
    // What is left when the launcher was killed from outside. A group outlives its leader only as long as a member
    // does, so its id cannot have been handed out again.
    const qint64 program = m_programPid.load();
    if (program > 0)
        ::kill(-pid_t(program), SIGKILL);
}

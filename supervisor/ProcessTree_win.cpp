#include "ProcessTree.h"

#include "StopSignal.h"
#include "win/EndRequest.h"
#include "win/ProcessJob.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace
{

// The exit code QProcess::kill gives on Windows, kept so that a stop reads the same in the log.
constexpr unsigned int kKilledExitCode = 62097;

} // namespace

ProcessTree::ProcessTree(const ProcessGuard&)
    : m_process(std::make_unique<ChildProcess>())
    , m_job(std::make_unique<win::ProcessJob>())
{
}

ProcessTree::~ProcessTree()
{
    if (m_process->state() != QProcess::NotRunning) {
        kill();
        m_process->waitForFinished(-1);
    }
    // Closing the job ends whatever the child left behind.
    m_job.reset();
}

void ProcessTree::finish()
{
    m_programPid = 0;
    if (m_inJob)
        m_job->terminate(kKilledExitCode);
}

// On a launch thread: the child is created suspended, put in its job and only then let run, so that nothing it
// starts escapes the job. From here on the loop watches it.
void ProcessTree::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    m_process->start(program, arguments);
    if (m_process->state() != QProcess::Running)
        return;
    const auto pid = static_cast<unsigned long>(m_process->processId());
    m_inJob = m_job->isValid() && m_job->assign(pid);
    if (!m_inJob)
        qDebug() << "job object unavailable for process" << pid;
    m_process->resume();
    m_programPid = pid;
}

bool ProcessTree::waitForStarted()
{
    return m_process->state() == QProcess::Running;
}

// ConPTY is not used yet: the program keeps its pipes.
void ProcessTree::setTerminal(bool terminal)
{
    if (terminal)
        qDebug() << "tty: no pseudo-terminal on this system yet, the program runs on pipes";
}

QString ProcessTree::errorString() const
{
    return m_process->errorString();
}

int ProcessTree::exitCode() const
{
    return m_process->exitCode();
}

qint64 ProcessTree::programId() const
{
    return m_process->processId();
}

void ProcessTree::kill()
{
    if (m_inJob)
        m_job->terminate(kKilledExitCode);
    else
        m_process->kill();
}

bool ProcessTree::terminate()
{
    const unsigned long pid = m_programPid.load();
    if (pid == 0)
        return false;
    const QString how = StopSignal::effectiveName(m_options.stopSignal);
    bool asked = false;
    if (how == QLatin1String("CTRL_BREAK_EVENT"))
        asked = win::sendCtrlBreak(pid);
    else if (how == QLatin1String("WM_CLOSE"))
        asked = win::closeTopLevelWindows(pid) > 0;
    else
        asked = win::askToEnd(pid);
    // A program that has neither a console to hear CTRL_BREAK_EVENT nor a window has been asked all the same: its
    // stop timeout then ends it, where a refusal would leave it running for good.
    if (!asked)
        qDebug() << "no console or window of process" << pid << "took the request to end";
    return true;
}

// QProcess tells no error code of its own: what the folder and the file are tells instead.
ServiceStatus::Failure ProcessTree::launchFailure() const
{
    using Failure = ServiceStatus::Failure;
    const QString folder = m_process->workingDirectory();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        return Failure::WorkdirMissing;
    const QFileInfo program(QDir(folder).absoluteFilePath(m_process->program()));
    if (!program.exists() || program.isDir())
        return Failure::NotFound;
    if (!program.isExecutable())
        return Failure::NotExecutable;
    return Failure::NotForThisMachine;
}

#include "ProcessTree.h"

#include "StopSignal.h"
#include "win/EndRequest.h"
#include "win/InheritedHandles.h"
#include "win/ProcessJob.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <windows.h>

namespace
{

// The exit code QProcess::kill gives on Windows, kept so that a stop reads the same in the log.
const unsigned int kKilledExitCode = 62097;

} // namespace

ProcessTree::ProcessTree(const ProcessGuard&)
    : m_process(std::make_unique<QProcess>())
    , m_job(std::make_unique<win::ProcessJob>())
{
    m_process->setCreateProcessArgumentsModifier([this](QProcess::CreateProcessArguments* arguments) {
        // Created suspended, the child cannot start anything before it is in the job. A process group of its own
        // is what a stop's CTRL_BREAK_EVENT is sent to.
        arguments->flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
        // QProcess asks for inheritance so that the pipes reach the child; the list keeps everything else
        // inheritable in this process (an accepted socket of the service center, say) from going along.
        m_inheritedHandles = std::make_unique<win::InheritedHandles>(*arguments->startupInfo);
        if (!m_inheritedHandles->isValid()) {
            m_inheritedHandles.reset();
            m_startError = QStringLiteral("cannot limit the handles the program inherits");
            return;
        }
        arguments->flags |= EXTENDED_STARTUPINFO_PRESENT;
        arguments->inheritHandles = !m_inheritedHandles->handles().empty();
        arguments->startupInfo = m_inheritedHandles->startupInfo();
    });
    // Belonging to no thread from the start, it may be taken by the run's own thread, which starts it and waits on
    // it, whichever thread the launch was made on.
    m_process->moveToThread(nullptr);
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

// QProcess reads its pipes with completion routines that run only on the thread that started the read, and makes
// its notifiers on the thread it belongs to: the run's thread starts it in waitForStarted(), after taking it over.
void ProcessTree::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    m_program = program;
    m_arguments = arguments;
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
}

bool ProcessTree::waitForStarted()
{
    m_process->moveToThread(QThread::currentThread());
    m_process->start(m_program, m_arguments, QIODevice::ReadWrite);
    // CreateProcessW has returned: the child holds its own copies of the listed handles.
    m_inheritedHandles.reset();
    if (!m_process->waitForStarted(-1))
        return false;
    if (!m_startError.isEmpty()) {
        // Still suspended, it has run nothing with the handles it should not hold.
        m_process->kill();
        m_process->waitForFinished(-1);
        return false;
    }
    const auto pid = static_cast<unsigned long>(m_process->processId());
    m_inJob = m_job->isValid() && m_job->assign(pid);
    if (!m_inJob)
        qDebug() << "job object unavailable for process" << pid;
    win::resumeProcess(pid);
    m_programPid = pid;
    return true;
}

// ConPTY is not used yet: the program keeps its pipes.
void ProcessTree::setTerminal(bool terminal)
{
    if (terminal)
        qDebug() << "tty: no pseudo-terminal on this system yet, the program runs on pipes";
}

QString ProcessTree::errorString() const
{
    return m_startError.isEmpty() ? m_process->errorString() : m_startError;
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

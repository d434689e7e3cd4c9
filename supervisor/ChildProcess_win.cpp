#include "ChildProcess.h"

#include "win/ChildLaunch.h"

#include <QCoreApplication>
#include <QDir>

#include <vector>

namespace
{

// What QProcess's kill ends a program with, and reads back as a crash.
constexpr unsigned long kKilledExitCode = 0xf291;

QString processText(const char* text)
{
    return QCoreApplication::translate("QProcess", text);
}

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// The codes of an unhandled exception (NTSTATUS errors and warnings), as QProcess tells a crash from an exit.
bool isCrash(unsigned long code)
{
    return code == kKilledExitCode || (code >= 0x80000000UL && code < 0xD0000000UL);
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeAll();
}

void ChildProcess::setProcessEnvironment(const QProcessEnvironment& environment)
{
    m_environment = environment.toStringList();
    m_hasEnvironment = true;
}

void ChildProcess::start(const QString& program, const QStringList& arguments)
{
    m_program = program;
    m_error = QProcess::UnknownError;
    m_errorString.clear();
    m_exitCode = 0;
    m_exitStatus = QProcess::NormalExit;
    if (program.isEmpty()) {
        failToStart(processText("No program defined"));
        return;
    }
    std::vector<std::wstring> argumentList;
    argumentList.reserve(std::size_t(arguments.size()));
    for (const QString& argument : arguments)
        argumentList.push_back(wide(argument));
    win::LaunchRequest request;
    request.commandLine = win::commandLine(wide(QDir::toNativeSeparators(program)), argumentList);
    if (!m_workingDirectory.isEmpty())
        request.workingDirectory = wide(QDir::toNativeSeparators(m_workingDirectory));
    request.ownEnvironment = m_hasEnvironment;
    for (const QString& entry : qAsConst(m_environment))
        request.environment.push_back(wide(entry));

    const win::LaunchedChild child = win::launchSuspended(request);
    if (!child.process) {
        if (child.handleListFailed)
            failToStart(QStringLiteral("cannot limit the handles the program inherits"));
        else
            failToStart(QProcess::tr("Process failed to start: %1").arg(qt_error_string(int(child.error))));
        return;
    }
    m_process = child.process;
    m_thread = child.thread;
    m_output = child.output;
    m_input = child.input;
    m_pid = qint64(child.pid);
    m_state = QProcess::Running;
}

bool ChildProcess::resume()
{
    const bool resumed = win::resumeThread(m_thread);
    win::closeHandle(m_thread);
    return resumed;
}

void* ChildProcess::takeOutput()
{
    void* output = m_output;
    m_output = nullptr;
    return output;
}

void ChildProcess::reap()
{
    unsigned long code = 0;
    if (m_state != QProcess::Running || !win::exitCodeOf(m_process, code))
        return;
    m_exitCode = int(code);
    m_exitStatus = isCrash(code) ? QProcess::CrashExit : QProcess::NormalExit;
    if (m_exitStatus == QProcess::CrashExit) {
        m_error = QProcess::Crashed;
        m_errorString = processText("Process crashed");
    }
    m_state = QProcess::NotRunning;
    m_pid = 0;
    closeAll();
}

bool ChildProcess::waitForFinished(int msecs)
{
    if (m_state != QProcess::Running)
        return false;
    if (!win::waitForEnd(m_process, msecs)) {
        m_error = QProcess::Timedout;
        m_errorString = processText("Process operation timed out");
        return false;
    }
    reap();
    return true;
}

void ChildProcess::kill()
{
    if (m_state == QProcess::Running)
        win::terminateProcess(m_process, kKilledExitCode);
}

QString ChildProcess::errorString() const
{
    return m_errorString.isEmpty() ? processText("Unknown error") : m_errorString;
}

void ChildProcess::failToStart(const QString& text)
{
    closeAll();
    m_state = QProcess::NotRunning;
    m_pid = 0;
    m_error = QProcess::FailedToStart;
    m_errorString = text;
}

void ChildProcess::closeAll()
{
    win::closeHandle(m_process);
    win::closeHandle(m_thread);
    win::closeHandle(m_output);
    win::closeHandle(m_input);
}

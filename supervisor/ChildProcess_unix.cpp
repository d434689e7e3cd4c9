#include "ChildProcess.h"
#include "PosixSpawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

// What QProcess gives for a child that could not execute its program, whose exit code it then reads.
constexpr int kFailedStartExitCode = 255;
// How often the end of a child is looked for where the kernel has no pidfd to wait on.
constexpr int kEndPollMs = 10;

QString processText(const char* text)
{
    return QCoreApplication::translate("QProcess", text);
}

void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// A pseudo-terminal as the child's input and output: ends[0] our master, ends[1] the child's end, input[0] the same
// end again for its standard input. Neither becomes our own controlling terminal.
bool makeTerminal(int ends[2], int input[2])
{
    ends[0] = aboveStandard(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0)
        return false;
    char name[128];
    if (::ptsname_r(ends[0], name, sizeof name) != 0)
        return false;
    ends[1] = aboveStandard(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (ends[1] < 0)
        return false;
    termios modes {};
    if (::tcgetattr(ends[1], &modes) == 0) {
        // Nobody types: nothing to echo. A line feed stays one, as on a pipe.
        modes.c_lflag &= ~tcflag_t(ECHO);
        modes.c_oflag &= ~tcflag_t(ONLCR);
        ::tcsetattr(ends[1], TCSANOW, &modes);
    }
    const winsize size { 50, 200, 0, 0 };
    ::ioctl(ends[0], TIOCSWINSZ, &size);
    input[0] = ::fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    return input[0] >= 0;
}

// Close-on-exec and above the standard descriptors, so that the child's dup2 onto 0, 1 and 2 cannot overwrite one
// with another; the end that is ours does not block.
bool makePipe(int ends[2], int ours)
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] > STDERR_FILENO)
            continue;
        const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(ends[i]);
        ends[i] = moved;
        if (moved < 0) {
            closeFd(ends[0]);
            closeFd(ends[1]);
            errno = error;
            return false;
        }
    }
    ::fcntl(ends[ours], F_SETFL, ::fcntl(ends[ours], F_GETFL) | O_NONBLOCK);
    return true;
}

// glibc keeps the signals below SIGRTMIN for itself, and its posix_spawn leaves them ignored in the child, who would
// keep that through its own exec, unless they are among the signals set to their default; sigaddset refuses to name
// them, so their bits are set as glibc's own sigaddset sets them.
void addLibcSignals(sigset_t& set)
{
    constexpr int kWordBits = 8 * int(sizeof set.__val[0]);
    for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal)
        set.__val[(signal - 1) / kWordBits] |= 1UL << ((signal - 1) % kWordBits);
}

// The program as QProcess runs it: a bare name found on PATH, anything else as given.
QByteArray programPath(const QString& program)
{
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            return QFile::encodeName(found);
    }
    return QFile::encodeName(program);
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (m_state == QProcess::Running) {
        ::kill(pid_t(m_pid), SIGKILL);
        siginfo_t info {};
        while (::waitid(P_PID, id_t(m_pid), &info, WEXITED) < 0 && errno == EINTR) { }
    }
    closeAll();
}

void ChildProcess::setProcessEnvironment(const QProcessEnvironment& environment)
{
    m_environment = environment.toStringList();
    m_hasEnvironment = true;
}

void ChildProcess::start(const QString& program, const QStringList& arguments)
{
    // QProcess's first start makes every later write to a closed pipe or socket fail instead of ending the program;
    // the rest of the program has come to rely on that.
    ignoreBrokenPipes();
    m_folderError = 0;
    if (program.isEmpty()) {
        failToStart(processText("No program defined"), 0);
        return;
    }
    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };
    int errors[2] = { -1, -1 };
    const bool made = m_terminal ? makeTerminal(output, input) : makePipe(input, 1) && makePipe(output, 0);
    if (!made || (!m_merged && !makePipe(errors, 0))) {
        const int error = errno;
        for (int* ends : { input, output, errors }) {
            closeFd(ends[0]);
            closeFd(ends[1]);
        }
        failToStart(qt_error_string(error), 0);
        return;
    }
    m_input = input[1];
    m_out.fd = output[0];
    m_err.fd = errors[0];

    // posix_spawn tells only an errno, not which step failed: the folder is opened here, so that what keeps a child
    // out of it reads as chdir's as it does from QProcess, and the child enters it through the descriptor.
    int folder = -1;
    if (!m_workingDirectory.isEmpty()) {
        const QByteArray path = QFile::encodeName(m_workingDirectory);
        folder = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::access(path.constData(), X_OK) != 0) {
            const int error = errno;
            closeFd(folder);
            closeFd(input[0]);
            closeFd(output[1]);
            closeFd(errors[1]);
            failToStart(QStringLiteral("chdir: ") + qt_error_string(error), kFailedStartExitCode);
            m_folderError = error;
            return;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, m_merged ? output[1] : errors[1], STDERR_FILENO);
    if (folder >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, folder);
    // Ignored here, SIGPIPE would stay ignored in the child; its other handlers do not survive the exec anyway.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    addLibcSignals(defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<QByteArray> argumentTexts { programPath(program) };
    for (const QString& argument : arguments)
        argumentTexts.push_back(QFile::encodeName(argument));
    std::vector<char*> argv = PosixSpawn::pointersTo(argumentTexts);
    std::vector<QByteArray> environmentTexts;
    for (const QString& variable : qAsConst(m_environment))
        environmentTexts.push_back(QFile::encodeName(variable));
    std::vector<char*> envp = PosixSpawn::pointersTo(environmentTexts);

    pid_t pid = 0;
    const int error
        = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), m_hasEnvironment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    closeFd(folder);
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(errors[1]);
    if (error != 0) {
        const QString call = m_hasEnvironment ? QStringLiteral("execve: ") : QStringLiteral("execvp: ");
        failToStart(call + qt_error_string(error), kFailedStartExitCode);
        return;
    }
    m_pid = pid;
    m_pidFd = PosixSpawn::openPidFd(pid);
    m_state = QProcess::Running;
}

QByteArray ChildProcess::read(qint64 maxSize)
{
    QByteArray& buffer = m_readChannel == QProcess::StandardOutput ? m_out.buffer : m_err.buffer;
    if (maxSize >= buffer.size()) {
        QByteArray all;
        all.swap(buffer);
        return all;
    }
    QByteArray part = buffer.left(int(maxSize));
    buffer.remove(0, int(maxSize));
    return part;
}

qint64 ChildProcess::read(char* data, qint64 maxSize)
{
    QByteArray& buffer = m_readChannel == QProcess::StandardOutput ? m_out.buffer : m_err.buffer;
    const int size = int(std::min<qint64>(maxSize, buffer.size()));
    std::memcpy(data, buffer.constData(), std::size_t(size));
    if (size == buffer.size())
        buffer.resize(0);
    else
        buffer.remove(0, size);
    return size;
}

QByteArray ChildProcess::readLine()
{
    const int end = current().buffer.indexOf('\n');
    return read(end < 0 ? current().buffer.size() : end + 1);
}

bool ChildProcess::waitForReadyRead(int msecs)
{
    return m_state == QProcess::Running && waitFor(Wait::ForRead, msecs);
}

bool ChildProcess::waitForFinished(int msecs)
{
    return m_state == QProcess::Running && waitFor(Wait::ForEnd, msecs);
}

QString ChildProcess::errorString() const
{
    return m_errorString.isEmpty() ? QCoreApplication::translate("QIODevice", "Unknown error") : m_errorString;
}

void ChildProcess::failToStart(const QString& text, int exitCode)
{
    closeAll();
    m_state = QProcess::NotRunning;
    m_pid = 0;
    m_exitCode = exitCode;
    setError(QProcess::FailedToStart, text);
}

void ChildProcess::setError(QProcess::ProcessError error, const QString& text)
{
    m_error = error;
    m_errorString = text;
}

// One loop for both waits, as QProcess has it: output is read as it comes, so that a full pipe never stops the
// child, and the end is taken only when no output was there.
bool ChildProcess::waitFor(Wait what, int msecs)
{
    const bool forEver = msecs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(msecs, 0));
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        const auto watch = [&](int fd) {
            if (fd < 0)
                return -1;
            fds[count] = { fd, POLLIN, 0 };
            return int(count++);
        };
        const int out = watch(m_out.fd);
        const int err = watch(m_err.fd);
        const int end = watch(m_pidFd);
        int timeout = -1;
        if (!forEver) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        if (m_pidFd < 0)
            timeout = timeout < 0 ? kEndPollMs : std::min(timeout, kEndPollMs);
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0 && !forEver && Clock::now() >= deadline) {
            setError(QProcess::Timedout, processText("Process operation timed out"));
            return false;
        }
        bool more = false;
        if (out >= 0 && fds[out].revents != 0 && readFrom(m_out) && m_readChannel == QProcess::StandardOutput)
            more = true;
        if (err >= 0 && fds[err].revents != 0 && readFrom(m_err) && m_readChannel == QProcess::StandardError)
            more = true;
        if (more && what == Wait::ForRead)
            return true;
        const bool mayHaveEnded = end >= 0 ? fds[end].revents != 0 : m_pidFd < 0;
        if (mayHaveEnded && hasEnded())
            return what == Wait::ForEnd;
    }
}

// All that is there now, or the end of the channel.
bool ChildProcess::readFrom(Channel& channel)
{
    int available = 0;
    if (::ioctl(channel.fd, FIONREAD, &available) < 0 || available <= 0)
        available = 1;
    const int old = channel.buffer.size();
    channel.buffer.resize(old + available);
    ssize_t got;
    while ((got = ::read(channel.fd, channel.buffer.data() + old, std::size_t(available))) < 0 && errno == EINTR) { }
    channel.buffer.resize(old + int(std::max<ssize_t>(got, 0)));
    if (got > 0)
        return true;
    if (got < 0 && errno == EAGAIN)
        return false;
    if (got < 0)
        setError(QProcess::ReadError, processText("Error reading from process"));
    closeFd(channel.fd);
    return false;
}

bool ChildProcess::hasExited() const
{
    if (m_state != QProcess::Running)
        return true;
    siginfo_t info {};
    int result;
    while ((result = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) { }
    return result < 0 || info.si_pid != 0;
}

void ChildProcess::reap()
{
    if (m_state == QProcess::Running)
        hasEnded();
}

bool ChildProcess::hasEnded()
{
    // Never waits: a pidfd that reads as ready says the child may have ended, and a loop must not block on it.
    siginfo_t info {};
    int result;
    while ((result = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG)) < 0 && errno == EINTR) { }
    if (result < 0) {
        // Reaped by someone else: its end is all there is to know.
        ended(CLD_EXITED, 0);
        return true;
    }
    if (info.si_pid == 0)
        return false;
    ended(info.si_code, info.si_status);
    return true;
}

void ChildProcess::ended(int code, int status)
{
    // What it wrote last, read as it is there at its end.
    if (m_out.fd >= 0)
        readFrom(m_out);
    if (m_err.fd >= 0)
        readFrom(m_err);
    m_exitCode = status;
    m_exitStatus = code == CLD_EXITED ? QProcess::NormalExit : QProcess::CrashExit;
    if (m_exitStatus == QProcess::CrashExit)
        setError(QProcess::Crashed, processText("Process crashed"));
    closeAll();
    m_pid = 0;
    m_state = QProcess::NotRunning;
}

void ChildProcess::closeAll()
{
    closeFd(m_input);
    closeFd(m_out.fd);
    closeFd(m_err.fd);
    closeFd(m_pidFd);
}

/*
 * Starts the guard process with one end of a socket pair as its standard input and tells it over
 * the other end which processes to watch. The watch and forget calls become short text messages,
 * written by send(). Without a guard m_socket stays -1 and those calls do nothing, so callers need
 * not check. The destructor closes the socket and then waits for the guard to exit.
 */
#include "ProcessGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

const char* const kGuardName = "tendwell-guard";

} // namespace

// The first two places are checked for an executable; the last answer is returned unchecked, and a
// wrong path shows up as a failed spawn in the constructor.
QString ProcessGuard::defaultProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QLatin1Char('/') + QLatin1String(kGuardName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString installed
        = QDir::cleanPath(dir + QStringLiteral("/" TENDWELL_PRIVATE_FROM_BIN "/") + QLatin1String(kGuardName));
    if (QFileInfo(installed).isExecutable())
        return installed;
#ifdef TENDWELL_GUARD_PATH
    return QStringLiteral(TENDWELL_GUARD_PATH);
#else
    return beside;
#endif
}

ProcessGuard::ProcessGuard(const QString& program)
    : m_program(program)
{
    // SOCK_SEQPACKET keeps every message whole with several writers, and the peer sees end of input on close.
    // Close-on-exec keeps our end out of every service: one inherited copy would keep the guard waiting forever.
    int ends[2];
    // ends[0] stays here, ends[1] goes to the guard.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        qDebug() << "process guard not started:" << qt_error_string(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not have close-on-exec, so the guard keeps its end as standard
    // input while both original descriptors close in it.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray path = QFile::encodeName(program);
    char* const argv[] = { const_cast<char*>(path.constData()), nullptr };
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        qDebug() << "process guard not started:" << program << qt_error_string(error);
        return;
    }
    // Set only after a successful spawn, so a valid socket also means there is a child to wait
    // for.
    m_socket = ends[0];
    m_pid = pid;
}

ProcessGuard::~ProcessGuard()
{
    if (m_socket < 0)
        return;
    ::close(m_socket);
    // The socket has to be closed first: the guard runs until it sees end of input, and waiting
    // before that would block.
    while (::waitpid(pid_t(m_pid), nullptr, 0) < 0 && errno == EINTR) { }
}

void ProcessGuard::watch(qint64 group) const noexcept
{
    send('+', group);
}

void ProcessGuard::watchLauncher(qint64 pid) const noexcept
{
    send('*', pid);
}

void ProcessGuard::forget(qint64 id) const noexcept
{
    send('-', id);
}

// One message is the op followed by the decimal id: watch(4321) sends "+4321", forget(4321) sends
// "-4321".
void ProcessGuard::send(char op, qint64 id) const noexcept
{
    // An id of 0 or less names no single process or group, so it is never sent.
    if (m_socket < 0 || id <= 0)
        return;
    const QByteArray message = op + QByteArray::number(id);
    // MSG_NOSIGNAL: a guard that is gone must not take the supervisor with it through SIGPIPE.
    while (::send(m_socket, message.constData(), std::size_t(message.size()), MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

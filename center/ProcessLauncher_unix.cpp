#include "ProcessLauncher.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Only async-signal-safe calls from here on: the caller is multi-threaded.
void closeDescriptorsExcept(int keep)
{
    const unsigned first = 3;
    const auto kept = static_cast<unsigned>(keep);
    if ((kept == first || close_range(first, kept - 1, 0) == 0) && close_range(kept + 1, UINT_MAX, 0) == 0)
        return;
    rlimit limit {};
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
    for (int fd = 3; fd < highest; ++fd) {
        if (fd != keep)
            close(fd);
    }
}

// The HTTP library ignores SIGPIPE process-wide; the program should start with the usual dispositions.
void resetSignals()
{
    struct sigaction defaultAction {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void reportAndExit(int reportFd, int error)
{
    while (write(reportFd, &error, sizeof error) < 0 && errno == EINTR) { }
    _exit(127);
}

// Runs in the intermediate child. The program's parent exits at once, so init adopts and reaps the program.
[[noreturn]] void startGrandchild(const char* program, int reportFd)
{
    const pid_t grandchild = fork();
    if (grandchild < 0)
        reportAndExit(reportFd, errno);
    if (grandchild > 0)
        _exit(0);
    closeDescriptorsExcept(reportFd);
    resetSignals();
    char* const argv[] = { const_cast<char*>(program), nullptr };
    execve(program, argv, environ);
    reportAndExit(reportFd, errno);
}

// 0 when the program was started, otherwise the errno that stopped it.
int spawnDetached(const QByteArray& program)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        startGrandchild(program.constData(), report[1]);
    }
    const int forkError = errno;
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return forkError;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    // The pipe closes on a successful exec, so an empty read means the program runs.
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    close(report[0]);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

int launchProcess(const QString& commandLine)
{
    const int error = spawnDetached(QFile::encodeName(commandLine));
    if (error != 0) {
        qDebug().noquote() << QStringLiteral("CreateProcess Failed %1").arg(error);
        return -1;
    }
    qDebug() << "CreateProcess Ok";
    return 0;
}

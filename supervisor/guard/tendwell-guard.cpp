// tendwell-guard, the supervisor's helper on Linux, in one of two roles.
//
// tendwell-guard: the guard. Started once by the supervisor with one end of a SOCK_SEQPACKET socket as standard
// input. Messages: "+PGID" watch a program's process group, "*PID" watch a launcher, "-ID" forget either. End of input
// means the supervisor has gone, however it ended: every program group still watched is killed with SIGKILL, every
// launcher is asked to end (SIGTERM, so that it ends the rest of its program's descendants) and killed if it has not
// within two seconds, and the guard exits.
//
// tendwell-guard --exec SUPERVISOR-PID OPEN-FILE-LIMIT PROGRAM [ARGUMENT...]: the launcher. Keeps no descriptor but
// 0, 1 and 2, becomes a child subreaper and starts PROGRAM as its only child, in a process group of its own, with
// standard error joined to standard output and OPEN-FILE-LIMIT as its soft limit on open descriptors ("-": the
// launcher's own). On standard error, which the supervisor reads apart from the output, it then writes one
// line: "P<pid>" once PROGRAM runs, or "E<errno>" when it could not be executed ("F<errno>" when no child could be
// made), and closes it. It stays PROGRAM's parent: when PROGRAM ends, or on SIGTERM (the supervisor's stop, or the
// supervisor's death), it kills whatever of PROGRAM's descendants is left, those that left its process group
// included, and exits as PROGRAM did: with its exit code, or by the same signal.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

void closeDescriptorsAbove2()
{
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    rlimit limit {};
    const long max
        = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1048576 ? long(limit.rlim_cur) : 1048576L;
    for (long fd = 3; fd < max; ++fd)
        ::close(int(fd));
}

void detach()
{
    // Out of the supervisor's session, and deaf to the signals that end it along with its terminal or process group.
    ::setsid();
    for (const int signal : { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU })
        std::signal(signal, SIG_IGN);
    closeDescriptorsAbove2();
}

struct Watched {
    std::set<pid_t> groups;
    std::set<pid_t> launchers;
};

void apply(const char* message, Watched& watched)
{
    char* end = nullptr;
    const long id = std::strtol(message + 1, &end, 10);
    if (id <= 0 || end == message + 1 || *end != '\0')
        return;
    if (message[0] == '+') {
        watched.groups.insert(pid_t(id));
    } else if (message[0] == '*') {
        watched.launchers.insert(pid_t(id));
    } else if (message[0] == '-') {
        watched.groups.erase(pid_t(id));
        watched.launchers.erase(pid_t(id));
    }
}

// A zombie has ended too: its parent, the supervisor, is gone, and its new one may reap it late.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "re");
    if (!file)
        return true;
    char line[512];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return !close || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X';
}

void endAll(const Watched& watched)
{
    for (const pid_t group : watched.groups)
        ::kill(-group, SIGKILL);
    for (const pid_t launcher : watched.launchers)
        ::kill(launcher, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<pid_t> left(watched.launchers.begin(), watched.launchers.end());
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        left.erase(std::remove_if(left.begin(), left.end(), hasEnded), left.end());
        if (!left.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const pid_t launcher : left)
        ::kill(-launcher, SIGKILL);
}

int guard()
{
    detach();
    Watched watched;
    char message[64];
    for (;;) {
        const ssize_t size = ::recv(STDIN_FILENO, message, sizeof message - 1, 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        message[size] = '\0';
        apply(message, watched);
    }
    endAll(watched);
    return 0;
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

// The launcher's status line, then standard error is closed: the supervisor waits for the line or for the end.
void report(char kind, long value)
{
    writeAll(STDERR_FILENO, kind + std::to_string(value) + '\n');
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

// Runs in the new child, between fork and exec.
// A limit the hard limit does not allow is left as it is.
void setOpenFileLimit(const char* given)
{
    char* end = nullptr;
    const unsigned long long wanted = std::strtoull(given, &end, 10);
    rlimit limit {};
    if (end == given || *end != '\0' || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        return;
    limit.rlim_cur = rlim_t(wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

[[noreturn]] void execProgram(char** argv, const char* openFileLimit, pid_t launcher, const sigset_t& originalMask,
                              int statusFd)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher)
        ::_exit(127);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::signal(SIGPIPE, SIG_DFL);
    if (std::strcmp(openFileLimit, "-") != 0)
        setOpenFileLimit(openFileLimit);
    ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    ::execv(argv[0], argv);
    const int error = errno;
    while (::write(statusFd, &error, sizeof error) < 0 && errno == EINTR) { }
    ::_exit(127);
}

// The pids of this process's children, from the kernel's list when it keeps one, else from every process's parent.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", int(::getpid()));
    if (FILE* file = std::fopen(path, "re")) {
        int pid = 0;
        while (std::fscanf(file, "%d", &pid) == 1)
            found.push_back(pid_t(pid));
        std::fclose(file);
        return found;
    }
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* file = std::fopen(path, "re");
        if (!file)
            continue;
        char line[512];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        int parent = 0;
        if (close && std::sscanf(close + 1, " %*c %d", &parent) == 1 && parent == self)
            found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// Every descendant is this subreaper's child once its own parent has died, so killing the children round after
// round, until none is left, ends the whole tree, however its members left the program's process group.
void endDescendants(pid_t program, bool& programEnded, int& programStatus)
{
    ::kill(-program, SIGKILL);
    for (;;) {
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (pid == program) {
                programEnded = true;
                programStatus = status;
            }
        }
        if (pid < 0 && errno == ECHILD)
            return;
        for (const pid_t child : children())
            ::kill(child, SIGKILL);
        const timespec pause { 0, 2 * 1000 * 1000 };
        ::nanosleep(&pause, nullptr);
    }
}

[[noreturn]] void exitAs(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // The same end, without a core file of the launcher's.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::kill(::getpid(), SIGKILL);
    ::_exit(128 + signal);
}

int launch(char** argv)
{
    // First, so that a stop that comes this early waits until the program can be ended with the launcher.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigset_t originalMask;
    ::sigprocmask(SIG_BLOCK, &handled, &originalMask);
    closeDescriptorsAbove2();
    ::setpgid(0, 0);
    // The supervisor's death asks for the same orderly end as its stop.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The supervisor may have died before that request was in place.
    if (::getppid() != pid_t(std::strtol(argv[2], nullptr, 10)))
        return 127;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        report('F', errno);
        return 127;
    }
    const pid_t launcher = ::getpid();
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(status[0]);
        execProgram(argv + 4, argv[3], launcher, originalMask, status[1]);
    }
    const int forkError = errno;
    ::close(status[1]);
    if (program < 0) {
        report('F', forkError);
        return 127;
    }
    // Also here, so the group exists before anyone is told of it.
    ::setpgid(program, program);
    int execError = 0;
    ssize_t got;
    while ((got = ::read(status[0], &execError, sizeof execError)) < 0 && errno == EINTR) { }
    ::close(status[0]);
    if (got == ssize_t(sizeof execError)) {
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) { }
        report('E', execError);
        return 127;
    }
    report('P', program);
    // The program's output must end when the program's tree does, not when the launcher does.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);

    bool programEnded = false;
    int programStatus = 0;
    while (!programEnded) {
        siginfo_t info {};
        if (::sigwaitinfo(&handled, &info) < 0)
            continue;
        if (info.si_signo == SIGTERM) {
            endDescendants(program, programEnded, programStatus);
            break;
        }
        int childStatus = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &childStatus, WNOHANG)) > 0) {
            if (pid == program) {
                programEnded = true;
                programStatus = childStatus;
            }
        }
    }
    endDescendants(program, programEnded, programStatus);
    exitAs(programStatus);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--exec") == 0)
        return launch(argv);
    if (argc != 1)
        return 64;
    return guard();
}

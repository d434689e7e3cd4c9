// tendwell-guard, the supervisor's helper on Linux, in one of two roles.
//
// tendwell-guard: the guard. Started once by the supervisor with one end of a SOCK_SEQPACKET socket as standard
// input. Messages: "+PGID" watch a program's process group, "*PID" watch a launcher, "-ID" forget either. End of input
// means the supervisor has gone, however it ended: every program group still watched is killed with SIGKILL, every
// launcher is asked to end (SIGTERM, so that it ends the rest of its program's descendants) and killed if it has not
// within two seconds, and the guard exits.
//
// tendwell-guard --exec SUPERVISOR-PID OPEN-FILE-LIMIT STOP-SIGNAL STOP-TIMEOUT DAEMON PROGRAM [ARGUMENT...]: the
// launcher. Keeps no descriptor but 0, 1 and 2, becomes a child subreaper and starts PROGRAM as its only child, in a
// process group of its own, with standard error joined to standard output and OPEN-FILE-LIMIT as its soft limit on
// open descriptors ("-": the launcher's own). On standard error, which the supervisor reads apart from the output, it
// then writes one line: "P<pid>" once PROGRAM runs, or "E<errno>" when it could not be executed ("F<errno>" when no
// child could be made). It stays PROGRAM's parent: when PROGRAM ends, or on SIGTERM (the supervisor's stop, or the
// supervisor's death), it ends whatever of PROGRAM's descendants is left, those that left its process group
// included, and exits as PROGRAM did: with its exit code, or by the same signal.
// Descendants left when PROGRAM ends by itself are asked first, with signal number STOP-SIGNAL, and killed once
// STOP-TIMEOUT ms have passed; a line "L<pid> <pid>..." tells of them. DAEMON "-" means PROGRAM runs in the
// foreground; "+" that it leaves a daemon, the one session or group leader left, and "@PATH" the one whose pid it
// writes to PATH: once found, a line "D<pid>" tells of it, and it is then watched as PROGRAM was.
// Every service's run has a launcher of its own, so it is kept small: built without the C++ runtime (no exceptions,
// no standard library, linked as C), it uses the C library for its system calls and allocates nothing once started.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Room for a pid or an errno in decimal, with a sign.
constexpr int kNumberChars = 24;

// Writes value in decimal at the end of a buffer; returns where it starts.
char* formatNumber(long value, char (&buffer)[kNumberChars])
{
    char* p = buffer + kNumberChars;
    const bool negative = value < 0;
    unsigned long rest = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        *--p = '-';
    return p;
}

// A decimal number up to the first byte that is not a digit; false when there is none or it is too large.
bool parseNumber(const char* text, long& value, const char** end = nullptr)
{
    long result = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (result > (__LONG_MAX__ - 9) / 10)
            return false;
        result = result * 10 + (*p - '0');
    }
    if (end)
        *end = p;
    value = result;
    return p != text;
}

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

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void detach()
{
    // Out of the supervisor's session, and deaf to the signals that end it along with its terminal or process group.
    ::setsid();
    const int ignored[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU };
    for (const int signal : ignored)
        setHandler(signal, SIG_IGN);
    closeDescriptorsAbove2();
}

void pause(long milliseconds)
{
    const timespec length { milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000 };
    ::nanosleep(&length, nullptr);
}

long nowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / (1000 * 1000);
}

// The first line of a small file under /proc into buffer, ending in a NUL; false when it cannot be read.
bool readProcLine(const char* path, char* buffer, int size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got;
    while ((got = ::read(fd, buffer, std::size_t(size - 1))) < 0 && errno == EINTR) { }
    ::close(fd);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    return true;
}

// Appends text, or a number in decimal, at p and moves p past it; the caller leaves room for a NUL.
void append(char*& p, const char* text)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(p, text, length);
    p += length;
    *p = '\0';
}

void append(char*& p, long value)
{
    char digits[kNumberChars];
    const char* const number = formatNumber(value, digits);
    const std::size_t length = std::size_t(digits + kNumberChars - number);
    std::memcpy(p, number, length);
    p += length;
    *p = '\0';
}

// The state letter of /proc/<pid>/stat and its parent, which follow the name in parentheses; false when gone.
bool readStat(long pid, char& state, long& parent)
{
    char path[64];
    char* end = path;
    append(end, "/proc/");
    append(end, pid);
    append(end, "/stat");
    char line[512];
    if (!readProcLine(path, line, sizeof line))
        return false;
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ')
        return false;
    state = close[2];
    return parseNumber(close + 4, parent);
}

// The guard's watch list: ids that are added and removed as runs come and go, in one array that grows.
struct IdSet {
    IdSet() = default;
    IdSet(const IdSet&) = delete;
    IdSet& operator=(const IdSet&) = delete;
    ~IdSet() { std::free(ids); }

    pid_t* ids = nullptr;
    int size = 0;
    int capacity = 0;

    int find(pid_t id) const
    {
        for (int i = 0; i < size; ++i) {
            if (ids[i] == id)
                return i;
        }
        return -1;
    }
    void insert(pid_t id)
    {
        if (find(id) >= 0)
            return;
        if (size == capacity) {
            const int grown = capacity == 0 ? 64 : capacity * 2;
            void* const bigger = std::realloc(ids, std::size_t(grown) * sizeof *ids);
            if (!bigger)
                return;
            ids = static_cast<pid_t*>(bigger);
            capacity = grown;
        }
        ids[size++] = id;
    }
    void erase(pid_t id)
    {
        const int at = find(id);
        if (at >= 0)
            ids[at] = ids[--size];
    }
};

struct Watched {
    IdSet groups;
    IdSet launchers;
};

void apply(const char* message, Watched& watched)
{
    long id = 0;
    const char* end = nullptr;
    if (!parseNumber(message + 1, id, &end) || id <= 0 || *end != '\0')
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
    char state = 0;
    long parent = 0;
    return !readStat(pid, state, parent) || state == 'Z' || state == 'X';
}

void endAll(Watched& watched)
{
    for (int i = 0; i < watched.groups.size; ++i)
        ::kill(-watched.groups.ids[i], SIGKILL);
    IdSet& left = watched.launchers;
    for (int i = 0; i < left.size; ++i)
        ::kill(left.ids[i], SIGTERM);
    const long deadline = nowMs() + 2000;
    while (left.size > 0 && nowMs() < deadline) {
        for (int i = left.size - 1; i >= 0; --i) {
            if (hasEnded(left.ids[i]))
                left.erase(left.ids[i]);
        }
        if (left.size > 0)
            pause(5);
    }
    for (int i = 0; i < left.size; ++i)
        ::kill(-left.ids[i], SIGKILL);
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

void writeAll(int fd, const char* text, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

// A line of the launcher's on standard error: the supervisor waits for the first one or for the end.
void report(char kind, long value)
{
    char digits[kNumberChars + 2];
    char number[kNumberChars];
    const char* text = formatNumber(value, number);
    const std::size_t length = std::size_t(number + kNumberChars - text);
    digits[0] = kind;
    std::memcpy(digits + 1, text, length);
    digits[length + 1] = '\n';
    writeAll(STDERR_FILENO, digits, length + 2);
}

// Runs in the new child, between fork and exec.
// A limit the hard limit does not allow is left as it is.
void setOpenFileLimit(const char* given)
{
    long wanted = 0;
    const char* end = nullptr;
    rlimit limit {};
    if (!parseNumber(given, wanted, &end) || *end != '\0' || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_max != RLIM_INFINITY && rlim_t(wanted) > limit.rlim_max)
        return;
    limit.rlim_cur = rlim_t(wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

[[noreturn]] void execProgram(char** argv, const char* openFileLimit, pid_t launcher, const sigset_t& originalMask,
                              int statusFd, bool terminal)
{
    // On a terminal the program leads a session of its own, with the terminal as its controlling one; its group is
    // the session's, so it is ended as a group all the same.
    if (terminal) {
        ::setsid();
        ::ioctl(STDOUT_FILENO, TIOCSCTTY, 0);
    } else {
        ::setpgid(0, 0);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher)
        ::_exit(127);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    setHandler(SIGPIPE, SIG_DFL);
    if (std::strcmp(openFileLimit, "-") != 0)
        setOpenFileLimit(openFileLimit);
    ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    ::execv(argv[0], argv);
    const int error = errno;
    while (::write(statusFd, &error, sizeof error) < 0 && errno == EINTR) { }
    ::_exit(127);
}

// Calls f(pid) for each of this process's children: from the kernel's list when it keeps one, else from every
// process's parent, read through buffers on the stack.
template <typename F> void forEachChild(F&& f)
{
    const pid_t self = ::getpid();
    char path[64];
    char* end = path;
    append(end, "/proc/self/task/");
    append(end, long(self));
    append(end, "/children");
    const int list = ::open(path, O_RDONLY | O_CLOEXEC);
    if (list >= 0) {
        char buffer[4096];
        long pid = 0;
        bool inNumber = false;
        ssize_t got;
        while ((got = ::read(list, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] >= '0' && buffer[i] <= '9') {
                    pid = (inNumber ? pid * 10 : 0) + (buffer[i] - '0');
                    inNumber = true;
                } else if (inNumber) {
                    f(pid_t(pid));
                    inNumber = false;
                }
            }
        }
        if (inNumber)
            f(pid_t(pid));
        ::close(list);
        return;
    }
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    alignas(8) char entries[8192];
    long got;
    while ((got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length = 0;
            std::memcpy(&length, entries + offset + 16, sizeof length);
            const char* const name = entries + offset + 19;
            offset += length;
            long pid = 0;
            const char* after = nullptr;
            char state = 0;
            long parent = 0;
            if (parseNumber(name, pid, &after) && *after == '\0' && readStat(pid, state, parent) && parent == self)
                f(pid_t(pid));
        }
    }
    ::close(proc);
}

void killChildren()
{
    forEachChild([](pid_t pid) { ::kill(pid, SIGKILL); });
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
        killChildren();
        pause(2);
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
    setHandler(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::kill(::getpid(), SIGKILL);
    ::_exit(128 + signal);
}

// What the command line says of a run beyond the program.
struct RunOptions {
    int stopSignal = SIGTERM;
    long stopTimeoutMs = 0;
    char daemonMode = '-'; // '-': none; '+': the one leader left; '@': the pid in pidFile
    const char* pidFile = nullptr;
};

bool parseOptions(char** argv, RunOptions& options)
{
    long signal = 0;
    long timeout = 0;
    const char* end = nullptr;
    if (!parseNumber(argv[4], signal, &end) || *end != '\0' || signal <= 0 || signal >= 65)
        return false;
    if (!parseNumber(argv[5], timeout, &end) || *end != '\0')
        return false;
    const char* const daemon = argv[6];
    if (!((daemon[0] == '-' || daemon[0] == '+') && daemon[1] == '\0') && !(daemon[0] == '@' && daemon[1] != '\0'))
        return false;
    options.stopSignal = int(signal);
    options.stopTimeoutMs = timeout;
    options.daemonMode = daemon[0];
    options.pidFile = daemon + 1;
    return true;
}

// Reaps every child that has ended; tells whether any is left, and the status of watched when it was among them.
bool reapChildren(pid_t watched, bool& watchedEnded, int& watchedStatus)
{
    for (;;) {
        int childStatus = 0;
        const pid_t pid = ::waitpid(-1, &childStatus, WNOHANG);
        if (pid > 0) {
            if (pid == watched) {
                watchedEnded = true;
                watchedStatus = childStatus;
            }
            continue;
        }
        return !(pid < 0 && errno == ECHILD);
    }
}

bool hasChildren()
{
    bool ended = false;
    int status = 0;
    return reapChildren(0, ended, status);
}

// Waits at most ms for SIGCHLD or SIGTERM; true for SIGTERM.
bool waitForSignal(const sigset_t& handled, long ms)
{
    const timespec length { ms / 1000, (ms % 1000) * 1000 * 1000 };
    siginfo_t info {};
    return ::sigtimedwait(&handled, &info, &length) == SIGTERM;
}

// Until pid ends: true, with its status (that of a clean exit when it was no child of ours, whose end shows only as
// its going). False on SIGTERM.
bool waitForEnd(const sigset_t& handled, pid_t pid, int& status)
{
    for (;;) {
        bool ended = false;
        reapChildren(pid, ended, status);
        if (ended)
            return true;
        if (hasEnded(pid)) {
            reapChildren(pid, ended, status);
            if (!ended)
                status = 0;
            return true;
        }
        if (waitForSignal(handled, 100))
            return false;
    }
}

// A pid of this process's descendants, read from a file the daemon writes; 0 while there is none.
pid_t pidFromFile(const char* path)
{
    char line[32];
    if (!readProcLine(path, line, sizeof line))
        return 0;
    long pid = 0;
    if (!parseNumber(line, pid) || pid <= 1)
        return 0;
    const long self = ::getpid();
    long at = pid;
    for (int depth = 0; depth < 64; ++depth) {
        char state = 0;
        long parent = 0;
        if (!readStat(at, state, parent) || state == 'Z' || state == 'X')
            return 0;
        if (parent == self)
            return pid_t(pid);
        if (parent <= 1)
            return 0;
        at = parent;
    }
    return 0;
}

// The one child that leads a session or a group of its own, 0 while there is not exactly one.
pid_t soleLeader()
{
    pid_t found = 0;
    int leaders = 0;
    forEachChild([&found, &leaders](pid_t pid) {
        if (::getsid(pid) == pid || ::getpgid(pid) == pid) {
            found = pid;
            ++leaders;
        }
    });
    return leaders == 1 ? found : 0;
}

// How long a daemon may take to settle once the program has ended: to lead a session, or to write its pid.
constexpr long kDaemonSettleMs = 10000;

// The daemon the program left, once it has settled; 0 when none shows in time, -1 on SIGTERM or when nothing is left.
pid_t findDaemon(const sigset_t& handled, const RunOptions& options, int& status)
{
    const long deadline = nowMs() + kDaemonSettleMs;
    for (;;) {
        bool ended = false;
        if (!reapChildren(0, ended, status))
            return -1;
        const pid_t daemon = options.daemonMode == '@' ? pidFromFile(options.pidFile) : soleLeader();
        if (daemon > 0)
            return daemon;
        if (nowMs() >= deadline)
            return 0;
        if (waitForSignal(handled, 10))
            return -1;
    }
}

// Whether children are still there a moment after the program ended: those that end along with it (asked to by
// the same stop) have not left it. False also on SIGTERM.
bool childrenStay(const sigset_t& handled)
{
    constexpr long kAlongMs = 200;
    const long deadline = nowMs() + kAlongMs;
    while (hasChildren()) {
        const long left = deadline - nowMs();
        if (left <= 0)
            return true;
        if (waitForSignal(handled, left < 10 ? left : 10))
            return false;
    }
    return false;
}

// "L<pid> <pid>...": the children left behind when the program ended, which have been handed to this launcher.
void reportLeft()
{
    char line[4096];
    char* p = line;
    *p++ = 'L';
    *p = '\0';
    int listed = 0;
    forEachChild([&p, &line, &listed](pid_t pid) {
        if (p - line > long(sizeof line) - kNumberChars - 2)
            return;
        if (listed++ > 0)
            append(p, " ");
        append(p, long(pid));
    });
    append(p, "\n");
    writeAll(STDERR_FILENO, line, std::size_t(p - line));
}

// Asks what is left to end, as a stop asks the program, and waits until it has or the stop timeout has passed; the
// rest is then killed by the caller.
void endPolitely(const sigset_t& handled, pid_t program, const RunOptions& options)
{
    if (options.stopTimeoutMs <= 0)
        return;
    ::kill(-program, options.stopSignal);
    forEachChild([&options](pid_t pid) {
        if (::getpgid(pid) == pid)
            ::kill(-pid, options.stopSignal);
        ::kill(pid, options.stopSignal);
    });
    const long deadline = nowMs() + options.stopTimeoutMs;
    while (hasChildren()) {
        const long left = deadline - nowMs();
        if (left <= 0 || waitForSignal(handled, left < 50 ? left : 50))
            return;
    }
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
    long supervisor = 0;
    RunOptions options;
    if (!parseNumber(argv[2], supervisor) || ::getppid() != pid_t(supervisor) || !parseOptions(argv, options))
        return 127;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        report('F', errno);
        return 127;
    }
    const pid_t launcher = ::getpid();
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(status[0]);
        execProgram(argv + 7, argv[3], launcher, originalMask, status[1], terminal);
    }
    const int forkError = errno;
    ::close(status[1]);
    if (program < 0) {
        report('F', forkError);
        return 127;
    }
    // Also here, so the group exists before anyone is told of it; a session leader makes its own.
    if (!terminal)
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

    pid_t current = program;
    int endStatus = 0;
    if (waitForEnd(handled, current, endStatus)) {
        if (options.daemonMode != '-' && hasChildren()) {
            const pid_t daemon = findDaemon(handled, options, endStatus);
            if (daemon > 0) {
                report('D', daemon);
                current = daemon;
                if (waitForEnd(handled, current, endStatus) && hasChildren())
                    endPolitely(handled, program, options);
            } else if (daemon == 0 && hasChildren()) {
                reportLeft();
                endPolitely(handled, program, options);
            }
        } else if (childrenStay(handled)) {
            reportLeft();
            endPolitely(handled, program, options);
        }
    }
    bool ended = true;
    endDescendants(current, ended, endStatus);
    exitAs(endStatus);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 8 && std::strcmp(argv[1], "--exec") == 0)
        return launch(argv);
    if (argc != 1)
        return 64;
    return guard();
}

// tendwell-guard, the supervisor's helper on Linux, in one of two roles.
//
// tendwell-guard: the guard. Started once by the supervisor with one end of a SOCK_SEQPACKET socket as standard
// input. Messages: "+PGID" watch a service's process group, "-PGID" forget it. End of input means the supervisor has
// gone, however it ended; every group still watched is then killed with SIGKILL, and the guard exits.
//
// tendwell-guard --exec SUPERVISOR-PID PROGRAM [ARGUMENT...]: the launcher. Makes a process group of its own, asks
// for SIGKILL should its parent die first, then becomes PROGRAM (same pid). If PROGRAM cannot be executed it writes
// the reason to standard error and exits with 127.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

void detach()
{
    // Out of the supervisor's session, and deaf to the signals that end it along with its terminal or process group.
    ::setsid();
    for (const int signal : { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU })
        std::signal(signal, SIG_IGN);
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (long fd = 3, max = ::sysconf(_SC_OPEN_MAX); fd < max; ++fd)
            ::close(int(fd));
    }
}

void apply(const char* message, std::set<pid_t>& groups)
{
    char* end = nullptr;
    const long group = std::strtol(message + 1, &end, 10);
    if (group <= 0 || end == message + 1 || *end != '\0')
        return;
    if (message[0] == '+')
        groups.insert(pid_t(group));
    else if (message[0] == '-')
        groups.erase(pid_t(group));
}

int launch(char** argv)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The supervisor may have died before the request for SIGKILL was in place.
    if (::getppid() != pid_t(std::strtol(argv[2], nullptr, 10)))
        return 127;
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "tendwell-guard: cannot run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--exec") == 0)
        return launch(argv);
    if (argc != 1)
        return 64;
    detach();
    std::set<pid_t> groups;
    char message[64];
    for (;;) {
        const ssize_t size = ::recv(STDIN_FILENO, message, sizeof message - 1, 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        message[size] = '\0';
        apply(message, groups);
    }
    for (const pid_t group : groups)
        ::kill(-group, SIGKILL);
    return 0;
}

#include "ChildPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Filled before the handler is installed or while it waits for an event; the handler only reads them.
std::string g_termText;
long g_termDelayMs = 0;

void onTerm(int)
{
    std::size_t done = 0;
    while (done < g_termText.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, g_termText.data() + done, g_termText.size() - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    const timespec delay { g_termDelayMs / 1000, (g_termDelayMs % 1000) * 1000 * 1000 };
    ::nanosleep(&delay, nullptr);
    ::_exit(0);
}

} // namespace

namespace ChildPlatform
{

void writeAll(Stream stream, const std::string& bytes)
{
    const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(70);
        done += std::size_t(n);
    }
}

void sleepForever()
{
    for (;;)
        ::pause();
}

long processId()
{
    return long(::getpid());
}

void spawnGrandchild(const std::string& pidFile, bool ownGroup)
{
    char self[] = "/proc/self/exe";
    const char* const argv[] = { "tendwell_child", "--pid-file", pidFile.c_str(), "--sleep", "-1", nullptr };
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, self, nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        std::exit(72);
}

void ignoreEndRequests()
{
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
}

void setEndRequestDelay(long delayMs)
{
    g_termDelayMs = delayMs;
}

void onEndRequest(const std::string& text)
{
    g_termText = text;
    std::signal(SIGTERM, onTerm);
}

void crash()
{
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
    std::abort();
}

} // namespace ChildPlatform

#include "TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// What the handler may touch: lock-free atomics only.
std::atomic<int> g_writeEnd { -1 };
std::atomic<pid_t> g_owner { 0 };
std::atomic<bool> g_requested { false };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free
              && std::atomic<bool>::is_always_lock_free);

void onSignal(int signal)
{
    const int savedErrno = errno;
    // A child forked to start a service runs this handler until it execs, and shares the pipe: there the signal
    // must do what it would have done, and not speak for the supervisor.
    if (::getpid() != g_owner.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal); // delivered once the handler returns
        errno = savedErrno;
        return;
    }
    if (g_requested.exchange(true))
        ::_exit(128 + signal);
    const char byte = 0;
    // Non-blocking, and only one byte is ever written, so it always fits.
    static_cast<void>(::write(g_writeEnd.load(), &byte, 1));
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Close-on-exec: no service inherits either end.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "termination signals end the program at once:" << std::strerror(errno);
        return;
    }
    g_owner = ::getpid();
    g_requested = false;
    g_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drainPipe);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        struct sigaction previous = {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) == 0)
            m_handled.push_back(signal);
    }
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : m_handled)
        ::sigaction(signal, &action, nullptr);
    g_writeEnd = -1;
    m_notifier.reset();
    for (const int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignals::drainPipe()
{
    char bytes[16];
    bool signalled = false;
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0)
        signalled = true;
    if (signalled)
        emit terminationRequested();
}

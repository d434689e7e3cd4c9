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
// What the handler writes into the pipe.
constexpr char kEndByte = 0;
constexpr char kReloadByte = 'H';

// What the handler may touch: lock-free atomics only.
std::atomic<int> g_writeEnd { -1 };
std::atomic<pid_t> g_owner { 0 };
std::atomic<bool> g_requested { false };
std::atomic<bool> g_hangupReloads { false };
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
    // Non-blocking: a reload byte that does not fit finds one waiting already, and an end's byte always fits, as it
    // is written once.
    if (signal == SIGHUP && g_hangupReloads.load()) {
        static_cast<void>(::write(g_writeEnd.load(), &kReloadByte, 1));
        errno = savedErrno;
        return;
    }
    if (g_requested.exchange(true))
        ::_exit(128 + signal);
    static_cast<void>(::write(g_writeEnd.load(), &kEndByte, 1));
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent, Hangup hangup)
    : QObject(parent)
{
    // Close-on-exec: no service inherits either end.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "termination signals end the program at once:" << std::strerror(errno);
        return;
    }
    g_owner = ::getpid();
    g_requested = false;
    g_hangupReloads = hangup == Hangup::Reloads;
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
    bool ended = false;
    bool reload = false;
    ssize_t count = 0;
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            (bytes[i] == kReloadByte ? reload : ended) = true;
    }
    // Hang-ups close together are one reload; an end makes a reload pointless.
    if (ended)
        emit terminationRequested();
    else if (reload)
        emit reloadRequested();
}

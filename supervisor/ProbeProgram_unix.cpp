/*
 * Spawns a probe's program and waits for its end on the io_context, so the loop is not held up
 * while the program runs. start() launches it and arms awaitEnd(), which watches a pidfd, or a
 * timer where there is none, until hasEnded() confirms the end; reap() then collects the status
 * and calls the callback. stop() is the other way out, without a callback. Both leave pid at 0,
 * which tells later handlers that nothing is left to wait for.
 */
#include "PosixSpawn.h"
#include "ProbeProgram.h"

#include <QFile>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

// How often the end is looked for where the kernel has no pidfd to wait on.
constexpr int kEndPollMs = 20;

} // namespace

// Pending waits capture a shared_ptr to this, so it outlives its ProbeProgram until their aborted
// handlers have run.
struct ProbeProgram::Impl : std::enable_shared_from_this<ProbeProgram::Impl> {
    explicit Impl(boost::asio::io_context& io)
        : descriptor(io)
        , poll(io)
    {
    }

    // Arms one wait; its handler either reaps or calls this again. The handlers check pid as well
    // as the error, because a wait that had completed just before stop() still arrives without an
    // error.
    void awaitEnd()
    {
        if (descriptor.is_open()) {
            descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                  [self = shared_from_this()](const boost::system::error_code& error) {
                                      if (error || self->pid == 0)
                                          return;
                                      // A wake is a hint; the loop must not wait in waitpid for a program that runs.
                                      if (self->hasEnded())
                                          self->reap();
                                      else
                                          self->awaitEnd();
                                  });
            return;
        }
        poll.expires_after(std::chrono::milliseconds(kEndPollMs));
        poll.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->pid == 0)
                return;
            if (self->hasEnded())
                self->reap();
            else
                self->awaitEnd();
        });
    }

    // WNOWAIT leaves the program a zombie, so its pid cannot be reused before reap() signals the
    // group. With WNOHANG waitid also returns 0 for a program that still runs; only si_pid, zeroed
    // beforehand, tells the two apart.
    bool hasEnded() const
    {
        siginfo_t info {};
        return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

    // The program has ended, and is not reaped yet: its group is still its own, so what it left in it is ended too.
    void reap()
    {
        if (pid == 0)
            return;
        ::killpg(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pid = 0;
        closeDescriptor();
        End end;
        // An exit with 3 gives crashed false and exitCode 3; an end by SIGKILL gives crashed true
        // and exitCode 9.
        end.crashed = WIFSIGNALED(status);
        end.exitCode = end.crashed ? WTERMSIG(status) : WEXITSTATUS(status);
        // Moved to a local because the callback may destroy the ProbeProgram: stop() then clears
        // ended, which must not be the function still running.
        const std::function<void(const End&)> done = std::move(ended);
        ended = nullptr;
        if (done)
            done(end);
    }

    void closeDescriptor()
    {
        boost::system::error_code ignored;
        descriptor.close(ignored);
        poll.cancel();
    }

    // Ends the program without a report. The waitpid blocks until the killed program is gone, so
    // no zombie stays behind.
    void stop()
    {
        ended = nullptr;
        if (pid != 0) {
            ::killpg(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
            pid = 0;
        }
        closeDescriptor();
    }

    pid_t pid = 0;
    std::function<void(const End&)> ended;
    boost::asio::posix::stream_descriptor descriptor; // the pidfd, readable once the program has ended
    boost::asio::steady_timer poll;
};

ProbeProgram::ProbeProgram(boost::asio::io_context& io)
    : m_impl(std::make_shared<Impl>(io))
{
}

ProbeProgram::~ProbeProgram()
{
    m_impl->stop();
}

bool ProbeProgram::start(const QString& program, const QStringList& arguments, const QString& folder,
                         const std::optional<QStringList>& environment, std::function<void(const End&)> ended,
                         QString* error)
{
    // Both lists of texts are complete before pointersTo() takes pointers into them, and they live
    // until the spawn has returned.
    std::vector<QByteArray> argvTexts { QFile::encodeName(program) };
    for (const QString& argument : arguments)
        argvTexts.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> envTexts;
    for (const QString& entry : environment.value_or(QStringList()))
        envTexts.push_back(entry.toLocal8Bit());
    std::vector<char*> argv = PosixSpawn::pointersTo(argvTexts);
    std::vector<char*> envp = PosixSpawn::pointersTo(envTexts);
    const QByteArray where = QFile::encodeName(folder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored and blocked signals are inherited through exec, so the program is given default
    // handling and an empty mask, whatever this process has set.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own makes it the leader of a process group that holds whatever it starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // An unset environment passes on environ, while a set but empty list gives the program no
    // variables at all. The error comes as the return value, not in errno.
    pid_t pid = 0;
    const int failed
        = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        *error = QString::fromLocal8Bit(std::strerror(failed));
        return false;
    }
    m_impl->pid = pid;
    m_impl->ended = std::move(ended);
    // This works even if the program has already ended, as it stays a zombie until reap(). The
    // descriptor owns the pidfd from here and closes it.
    const int pidFd = PosixSpawn::openPidFd(pid);
    if (pidFd >= 0)
        m_impl->descriptor.assign(pidFd);
    // Only queues a wait, so the callback cannot come from within start().
    m_impl->awaitEnd();
    return true;
}

qint64 ProbeProgram::processId() const
{
    return m_impl->pid;
}

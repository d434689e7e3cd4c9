/*
 * Starts a probe's program suspended, puts it in a job object and lets it run, then waits for its
 * end through a process handle on the io_context. When the handle is signalled, reap() takes the
 * exit code, ends what is left in the job and calls the callback; stop() ends the job without
 * calling it. The running flag is set last in start() and cleared by whichever of the two comes
 * first, so the other finds nothing to do.
 */
#include "ProbeProgram.h"

#include "win/ProbeProcess.h"
#include "win/ProcessJob.h"

#include <QDir>

#include <boost/asio/io_context.hpp>
#include <boost/asio/windows/object_handle.hpp>

namespace
{

// What a probe killed with its job exits with: QProcess::kill's, as the runs' own kills give it.
constexpr unsigned int kKilledExitCode = 62097;

} // namespace

// Kept alive by the pending wait's shared_ptr, so a handler that comes after the ProbeProgram is
// gone still finds its state.
struct ProbeProgram::Impl : std::enable_shared_from_this<ProbeProgram::Impl> {
    explicit Impl(boost::asio::io_context& io)
        : end(io)
    {
    }

    // One wait is enough, as the handle is signalled once the process has ended. Closing it in
    // stop() aborts the wait, and the handler then does nothing.
    void awaitEnd()
    {
        end.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error)
                self->reap();
        });
    }

    // Ended: what it left in its job goes with it.
    void reap()
    {
        if (!running)
            return;
        running = false;
        End result;
        // Codes above the int range turn negative: 0xC0000005 is reported as -1073741819. The kill
        // code below goes to the leftovers, not into this result.
        result.exitCode = int(process->exitCode());
        job->terminate(kKilledExitCode);
        boost::system::error_code ignored;
        end.close(ignored);
        // Held in a local, since the callback may destroy the ProbeProgram and so clear ended
        // while it runs.
        const std::function<void(const End&)> done = std::move(ended);
        ended = nullptr;
        if (done)
            done(result);
    }

    void stop()
    {
        ended = nullptr;
        if (running && job)
            job->terminate(kKilledExitCode);
        running = false;
        boost::system::error_code ignored;
        end.close(ignored);
    }

    std::unique_ptr<win::ProcessJob> job;
    std::unique_ptr<win::ProbeProcess> process;
    bool running = false;
    std::function<void(const End&)> ended;
    boost::asio::windows::object_handle end;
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
    std::vector<std::wstring> argv { QDir::toNativeSeparators(program).toStdWString() };
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdWString());
    std::vector<std::wstring> entries;
    for (const QString& entry : environment.value_or(QStringList()))
        entries.push_back(entry.toStdWString());
    // Locals until everything has worked: a failed start leaves m_impl as it was, with no callback
    // stored.
    auto job = std::make_unique<win::ProcessJob>();
    auto process = std::make_unique<win::ProbeProcess>();
    std::wstring why;
    if (!job->isValid()) {
        *error = QStringLiteral("no job object for it");
        return false;
    }
    if (!process->create(argv, QDir::toNativeSeparators(folder).toStdWString(), environment ? &entries : nullptr,
                         &why)) {
        *error = QString::fromStdWString(why);
        return false;
    }
    // In the job before it runs, so that nothing it starts is outside it.
    if (!job->assign(process->processId()) || !process->resume()) {
        // The process may not be in the job here, so it is ended directly.
        process->terminate(kKilledExitCode);
        *error = QStringLiteral("could not be put in a job object");
        return false;
    }
    // The object_handle closes the handle it is given, so it gets a duplicate of its own.
    void* const handle = process->duplicateHandle();
    if (!handle) {
        process->terminate(kKilledExitCode);
        job->terminate(kKilledExitCode);
        *error = QStringLiteral("could not be waited for");
        return false;
    }
    m_impl->end.assign(handle);
    m_impl->job = std::move(job);
    m_impl->process = std::move(process);
    m_impl->ended = std::move(ended);
    m_impl->running = true;
    m_impl->awaitEnd();
    return true;
}

// The process object is kept after the end, so running decides whether its id still counts.
qint64 ProbeProgram::processId() const
{
    return m_impl->running ? qint64(m_impl->process->processId()) : 0;
}

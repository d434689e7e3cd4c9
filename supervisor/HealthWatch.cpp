#include "HealthWatch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

// What the pending handlers hold on to: they find it stopped once the watch has gone.
struct HealthWatch::Shared : std::enable_shared_from_this<HealthWatch::Shared> {
    Shared(boost::asio::io_context& loop, const HealthCheck& healthCheck, const ProbeRun::Context& where,
           std::function<void(const ProbeRun::Result&)> onProbed)
        : check(healthCheck)
        , context(where)
        , probed(std::move(onProbed))
        , io(loop)
        , timer(loop)
    {
    }

    void next()
    {
        timer.expires_after(std::chrono::milliseconds(check.intervalMs));
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error && !self->stopped)
                self->probe();
        });
    }

    void probe()
    {
        const std::weak_ptr<Shared> watch = shared_from_this();
        attempt = std::make_unique<ProbeRun>(io, check.probe, context, check.timeoutMs,
                                             [watch](const ProbeRun::Result& result) {
                                                 const std::shared_ptr<Shared> self = watch.lock();
                                                 if (!self || self->stopped)
                                                     return;
                                                 self->next();
                                                 self->probed(result);
                                             });
    }

    void stop()
    {
        stopped = true;
        timer.cancel();
        attempt.reset();
    }

    const HealthCheck check;
    const ProbeRun::Context context;
    const std::function<void(const ProbeRun::Result&)> probed;
    bool stopped = false;
    boost::asio::io_context& io;
    boost::asio::steady_timer timer;
    std::unique_ptr<ProbeRun> attempt;
};

HealthWatch::HealthWatch(boost::asio::io_context& io, const HealthCheck& check, const ProbeRun::Context& context,
                         std::function<void(const ProbeRun::Result&)> probed)
    : m_shared(std::make_shared<Shared>(io, check, context, std::move(probed)))
{
    m_shared->next();
}

HealthWatch::~HealthWatch()
{
    m_shared->stop();
}

qint64 HealthWatch::programId() const
{
    return m_shared->attempt ? m_shared->attempt->programId() : 0;
}

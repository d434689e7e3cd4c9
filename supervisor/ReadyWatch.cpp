#include "ReadyWatch.h"

#include <QRegularExpression>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

// What the pending handlers hold on to: they find it stopped once the watch has gone.
struct ReadyWatch::Shared : std::enable_shared_from_this<ReadyWatch::Shared> {
    Shared(boost::asio::io_context& loop, const ReadyProbe& readyProbe, const ProbeRun::Context& where, int timeoutMs,
           std::function<void()> onReady)
        : probe(readyProbe)
        , context(where)
        , attemptTimeoutMs(timeoutMs)
        , ready(std::move(onReady))
        , io(loop)
        , timer(loop)
    {
    }

    void succeed()
    {
        if (stopped)
            return;
        stopped = true;
        ready();
    }

    void stop()
    {
        stopped = true;
        timer.cancel();
        attempt.reset();
    }

    void wait(int ms, void (Shared::*next)())
    {
        timer.expires_after(std::chrono::milliseconds(ms));
        timer.async_wait([self = shared_from_this(), next](const boost::system::error_code& error) {
            if (!error && !self->stopped)
                ((*self).*next)();
        });
    }

    void tryOnce()
    {
        const std::weak_ptr<Shared> watch = shared_from_this();
        attempt
            = std::make_unique<ProbeRun>(io, probe, context, attemptTimeoutMs, [watch](const ProbeRun::Result& result) {
                  const std::shared_ptr<Shared> self = watch.lock();
                  if (!self || self->stopped)
                      return;
                  if (result.ok)
                      self->succeed();
                  else
                      self->wait(kRetryMs, &Shared::tryOnce);
              });
    }

    const ReadyProbe probe;
    const ProbeRun::Context context;
    const int attemptTimeoutMs;
    const std::function<void()> ready;
    QRegularExpression pattern;
    bool stopped = false;
    boost::asio::io_context& io;
    boost::asio::steady_timer timer;
    std::unique_ptr<ProbeRun> attempt;
};

ReadyWatch::ReadyWatch(boost::asio::io_context& io, const ReadyProbe& probe, const ProbeRun::Context& context,
                       int attemptTimeoutMs, std::function<void()> ready)
    : m_shared(std::make_shared<Shared>(io, probe, context, attemptTimeoutMs, std::move(ready)))
{
    switch (probe.kind) {
    case ReadyProbe::Kind::Tcp:
    case ReadyProbe::Kind::Http:
    case ReadyProbe::Kind::Exec:
        m_shared->tryOnce();
        break;
    case ReadyProbe::Kind::LogLine:
        m_shared->pattern.setPattern(probe.target);
        break;
    case ReadyProbe::Kind::Delay:
        m_shared->wait(probe.delayMs, &Shared::succeed);
        break;
    }
}

ReadyWatch::~ReadyWatch()
{
    m_shared->stop();
}

bool ReadyWatch::wantsLines() const
{
    return m_shared->probe.kind == ReadyProbe::Kind::LogLine && !m_shared->stopped;
}

void ReadyWatch::line(const QString& text)
{
    if (wantsLines() && m_shared->pattern.match(text).hasMatch())
        m_shared->succeed();
}

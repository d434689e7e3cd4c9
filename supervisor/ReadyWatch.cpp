#include "ReadyWatch.h"

#include <QRegularExpression>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

using boost::asio::ip::tcp;

// What the pending handlers hold on to: they find it stopped once the watch has gone.
struct ReadyWatch::Shared : std::enable_shared_from_this<ReadyWatch::Shared> {
    Shared(boost::asio::io_context& io, const ReadyProbe& readyProbe, std::function<void()> onReady)
        : probe(readyProbe)
        , ready(std::move(onReady))
        , timer(io)
        , resolver(io)
        , socket(io)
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
        resolver.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    void wait(int ms, void (Shared::*next)())
    {
        timer.expires_after(std::chrono::milliseconds(ms));
        timer.async_wait([self = shared_from_this(), next](const boost::system::error_code& error) {
            if (!error && !self->stopped)
                ((*self).*next)();
        });
    }

    void connect()
    {
        const int colon = probe.target.lastIndexOf(QLatin1Char(':'));
        const std::string host
            = probe.target.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']')).toStdString();
        const std::string port = probe.target.mid(colon + 1).toStdString();
        resolver.async_resolve(host, port,
                               [self = shared_from_this()](const boost::system::error_code& error,
                                                           const tcp::resolver::results_type& found) {
                                   if (self->stopped)
                                       return;
                                   if (error) {
                                       self->wait(kRetryMs, &Shared::connect);
                                       return;
                                   }
                                   boost::asio::async_connect(
                                       self->socket, found,
                                       [self](const boost::system::error_code& refused, const tcp::endpoint&) {
                                           if (self->stopped)
                                               return;
                                           boost::system::error_code ignored;
                                           self->socket.close(ignored);
                                           if (refused)
                                               self->wait(kRetryMs, &Shared::connect);
                                           else
                                               self->succeed();
                                       });
                               });
    }

    const ReadyProbe probe;
    const std::function<void()> ready;
    QRegularExpression pattern;
    bool stopped = false;
    boost::asio::steady_timer timer;
    tcp::resolver resolver;
    tcp::socket socket;
};

ReadyWatch::ReadyWatch(boost::asio::io_context& io, const ReadyProbe& probe, std::function<void()> ready)
    : m_shared(std::make_shared<Shared>(io, probe, std::move(ready)))
{
    switch (probe.kind) {
    case ReadyProbe::Kind::Tcp:
        m_shared->connect();
        break;
    case ReadyProbe::Kind::LogLine:
        m_shared->pattern.setPattern(probe.target);
        break;
    case ReadyProbe::Kind::Delay:
        m_shared->wait(probe.delayMs, &Shared::succeed);
        break;
    case ReadyProbe::Kind::Http:
    case ReadyProbe::Kind::Exec:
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

/*
 * Carries out one probe attempt as a chain of asynchronous steps: resolve and connect for tcp, the
 * same followed by a GET for http, or a ProbeProgram for exec. A deadline timer runs beside the
 * chain, and whichever comes to a result first calls finish(), which stops the rest and then
 * reports. The handlers share ownership of the state and check its finished flag, since they may
 * still arrive after that. Destroying the ProbeRun calls stop() alone, so nothing is reported.
 */
#include "ProbeRun.h"

#include "ProbeProgram.h"

#include <QUrl>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{

QString errorText(const boost::system::error_code& error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace

// What the pending handlers hold on to: they find it finished once the attempt has reported or gone.
struct ProbeRun::Shared : std::enable_shared_from_this<ProbeRun::Shared> {
    Shared(boost::asio::io_context& loop, const ReadyProbe& readyProbe, const Context& where,
           std::function<void(const Result&)> onDone)
        : probe(readyProbe)
        , context(where)
        , done(std::move(onDone))
        , deadline(loop)
        , resolver(loop)
        , stream(loop)
        , io(loop)
    {
    }

    // Separate from the constructor because shared_from_this() works only once make_shared has
    // finished.
    void start(int timeoutMs)
    {
        deadline.expires_after(std::chrono::milliseconds(timeoutMs));
        // A cancelled timer comes back with an error and is ignored. One that had already expired
        // when stop() ran gets as far as finish(), which returns because the attempt is finished.
        deadline.async_wait([self = shared_from_this(), timeoutMs](const boost::system::error_code& error) {
            if (!error)
                self->finish(false, QStringLiteral("no result within %1 ms").arg(timeoutMs));
        });
        switch (probe.kind) {
        case ReadyProbe::Kind::Tcp: {
            // The last colon splits off the port, because an IPv6 host has colons of its own and
            // comes in brackets, which are removed. For "db:5432" colon is 2, the host "db" and
            // the port "5432".
            const int colon = probe.target.lastIndexOf(QLatin1Char(':'));
            const QString host = probe.target.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            connect(host, probe.target.mid(colon + 1), false);
            break;
        }
        case ReadyProbe::Kind::Http: {
            const QUrl url(probe.target);
            // Set once, this expiry covers the connect, the write and the read of the header
            // together. Resolving is not an operation of the stream, so only the deadline limits
            // it.
            stream.expires_after(std::chrono::milliseconds(timeoutMs));
            connect(url.host(), QString::number(url.port(80)), true);
            break;
        }
        case ReadyProbe::Kind::Exec:
        case ReadyProbe::Kind::LogLine:
        case ReadyProbe::Kind::Delay:
            // Never from within the constructor: its owner does not hold it yet.
            boost::asio::post(io, [self = shared_from_this()] {
                // The attempt may have been destroyed or timed out before this handler got its
                // turn; no program may be started then.
                if (self->finished)
                    return;
                // Log line and delay probes have nothing to run here and fail at once instead of
                // waiting for the deadline.
                if (self->probe.kind == ReadyProbe::Kind::Exec)
                    self->run();
                else
                    self->finish(false, QStringLiteral("not a probe that runs by itself"));
            });
            break;
        }
    }

    // Tries the resolved endpoints in turn until one accepts. For tcp that is already the success;
    // for http it leads on to request().
    void connect(const QString& host, const QString& port, bool thenRequest)
    {
        resolver.async_resolve(
            host.toStdString(), port.toStdString(),
            [self = shared_from_this(), thenRequest](const boost::system::error_code& error,
                                                     const tcp::resolver::results_type& found) {
                // Needed even without an error: a resolve that completed just before stop() would
                // otherwise open a new connection on the closed stream.
                if (self->finished)
                    return;
                if (error) {
                    self->finish(false, errorText(error));
                    return;
                }
                self->stream.async_connect(
                    found, [self, thenRequest](const boost::system::error_code& refused, const tcp::endpoint&) {
                        if (self->finished)
                            return;
                        if (refused)
                            self->finish(false, errorText(refused));
                        else if (thenRequest)
                            self->request();
                        else
                            self->finish(true, QStringLiteral("connected"));
                    });
            });
    }

    // Sends the GET and judges the answer by its status line alone.
    void request()
    {
        const QUrl url(probe.target);
        // The request target is path and query without the fragment: "/health" with the query
        // "full=1" becomes "/health?full=1", and an empty path becomes "/", as HTTP requires.
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        get.method(http::verb::get);
        get.target(beast::string_view(target.constData(), std::size_t(target.size())));
        // 11 is Beast's way to write HTTP/1.1, which makes the Host header mandatory.
        get.version(11);
        get.set(http::field::host, url.authority(QUrl::FullyEncoded).toStdString());
        get.set(http::field::user_agent, "Tendwell");
        get.set(http::field::connection, "close");
        http::async_write(stream, get,
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (self->finished)
                                  return;
                              if (error) {
                                  self->finish(false, errorText(error));
                                  return;
                              }
                              // The status is all the probe wants: the body is not read.
                              http::async_read_header(self->stream, self->buffer, self->response,
                                                      [self](const boost::system::error_code& failed, std::size_t) {
                                                          if (self->finished)
                                                              return;
                                                          if (failed) {
                                                              self->finish(false, errorText(failed));
                                                              return;
                                                          }
                                                          // Only the exact status counts, and redirects are
                                                          // not followed: a 302 fails a probe that expects
                                                          // 200.
                                                          const int status = int(self->response.get().result_int());
                                                          self->finish(status == self->probe.status,
                                                                       QStringLiteral("HTTP %1").arg(status));
                                                      });
                          });
    }

    // The callback holds this object, which holds the program, which holds the callback. stop()
    // breaks that circle by resetting program, so each way out has to pass through it.
    void run()
    {
        program = std::make_unique<ProbeProgram>(io);
        QString error;
        const bool started = program->start(
            context.program, probe.argv.mid(1), context.folder, context.environment,
            [self = shared_from_this()](const ProbeProgram::End& end) {
                if (end.crashed)
                    self->finish(false, QStringLiteral("ended by signal %1").arg(end.exitCode));
                else
                    self->finish(end.exitCode == 0, QStringLiteral("exit code %1").arg(end.exitCode));
            },
            &error);
        // After a failed start the callback never comes, so the failure is reported from here.
        if (!started)
            finish(false, QStringLiteral("could not be started: ") + error);
    }

    // Reports once; the program that may still run is killed with its tree first, so nothing is left when done() is
    // called.
    void finish(bool ok, const QString& text)
    {
        if (finished)
            return;
        // Taken out before stop(), which clears done. As a local it also survives a callback that
        // destroys the ProbeRun; the destructor then calls stop() a second time, which finds
        // everything already closed.
        const std::function<void(const Result&)> report = std::move(done);
        stop();
        if (report)
            report(Result { ok, text });
    }

    // Also runs without a report, from the destructor. Cancelling and closing make the pending
    // handlers come back with errors, and finished, set first, turns them away.
    void stop()
    {
        finished = true;
        done = nullptr;
        deadline.cancel();
        resolver.cancel();
        boost::system::error_code ignored;
        stream.socket().close(ignored);
        // Kills a program that still runs, with its tree. This may happen inside that program's
        // own end callback, which ProbeProgram has moved to a local for this case.
        program.reset();
    }

    // Copies, because the handlers may read them after the caller's objects are gone.
    const ReadyProbe probe;
    const Context context;
    std::function<void(const Result&)> done;
    bool finished = false;
    boost::asio::steady_timer deadline;
    tcp::resolver resolver;
    beast::tcp_stream stream;
    // The buffer, request and parser are members because Beast works on them by reference until
    // the write or read has completed.
    beast::flat_buffer buffer;
    http::request<http::empty_body> get;
    http::response_parser<http::empty_body> response;
    // Must outlive the attempt: it is used again when the posted handler creates the ProbeProgram.
    boost::asio::io_context& io;
    std::unique_ptr<ProbeProgram> program;
};

ProbeRun::ProbeRun(boost::asio::io_context& io, const ReadyProbe& probe, const Context& context, int timeoutMs,
                   std::function<void(const Result&)> done)
    : m_shared(std::make_shared<Shared>(io, probe, context, std::move(done)))
{
    m_shared->start(timeoutMs);
}

// Pending handlers may keep the shared state a little longer, but done is cleared here and can no
// longer be called.
ProbeRun::~ProbeRun()
{
    m_shared->stop();
}

// There is no program before the posted handler has run, and none after stop().
qint64 ProbeRun::programId() const
{
    return m_shared->program ? m_shared->program->processId() : 0;
}

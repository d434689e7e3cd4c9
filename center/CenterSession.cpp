#include "CenterSession.h"

#include "CenterServer.h"
#include "ServiceApi.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <iterator>

namespace
{

namespace net = boost::asio;
namespace http = boost::beast::http;

// What one read takes, and the most a connection buffers unparsed: a whole header and then some.
constexpr std::size_t ReadChunk = 16 * 1024;
constexpr std::size_t MaxBuffered = 16 * 1024;
// A client that takes no reply for this long is gone or hostile.
constexpr std::chrono::seconds WriteTimeout { 5 };
// After a closing reply, what the client still sends is read and dropped for a while before the close: closing with
// unread data would reset the connection, and the reset could reach the client ahead of the reply.
constexpr std::chrono::seconds DiscardTimeout { 2 };
constexpr std::size_t MaxDiscarded = 256 * 1024;
// A quiet stream says something this often, so that a client gone without a word is found out by a failed write.
constexpr std::chrono::seconds HeartbeatInterval { 15 };

std::string_view view(boost::beast::string_view text)
{
    return { text.data(), text.size() };
}

bool allDigits(boost::beast::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Methods whose form body the routes read; a GET's body is skipped as it always was.
bool readsForm(boost::beast::string_view method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

std::string replyBytes(const CenterRoutes::Reply& reply, bool head, bool close)
{
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(reply.status)));
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + ' ' + std::string(reason) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.contentType.empty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += reply.headers;
    if (!close)
        out += "Keep-Alive: timeout=5\r\n";
    out += "\r\n";
    if (!head)
        out += reply.body;
    return out;
}

} // namespace

CenterSession::CenterSession(boost::asio::ip::tcp::socket socket, CenterServer& server)
    : m_socket(std::move(socket))
    , m_strand(m_socket.get_executor())
    , m_deadlineTimer(m_strand)
    , m_loginTimer(m_strand)
    , m_server(server)
{
}

CenterSession::~CenterSession()
{
    if (m_stream && m_stream->follower)
        m_server.api().control()->tap().unfollow(m_stream->id, m_stream->follower);
    if (!m_closed)
        m_server.connectionClosed();
}

void CenterSession::start()
{
    net::dispatch(m_strand, [self = shared_from_this()] {
        boost::system::error_code error;
        const auto peer = self->m_socket.remote_endpoint(error);
        if (!error)
            self->m_address = peer.address().to_string();
        self->waitForRequest();
    });
}

void CenterSession::waitForRequest()
{
    m_parser.reset();
    m_values.reset();
    if (m_buffer.size() > 0) {
        // The next request came with the last one: pipelined requests are answered in order.
        beginRequest();
        if (!parseBuffered())
            readRequest();
        return;
    }
    m_buffer.shrink_to_fit();
    setDeadline(Clock::now() + IdleTimeout);
    m_socket.async_wait(net::socket_base::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& error) {
                            if (error || self->m_closed)
                                return;
                            self->beginRequest();
                            self->readRequest();
                        });
}

void CenterSession::beginRequest()
{
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(MaxHeader));
    m_parser->body_limit(MaxBody);
    // The header is checked before any of the body is parsed.
    m_parser->eager(false);
    m_headerBytes = 0;
    m_headerChecked = false;
    m_requestStart = m_lastRead = Clock::now();
}

void CenterSession::readRequest()
{
    for (;;) {
        const std::size_t room = MaxBuffered - m_buffer.size();
        if (room == 0) {
            // Only a chunk's header or trailer can fill it once the request's header is read.
            refuse(m_parser->is_header_done() ? 400 : tooLargeHeaderStatus());
            return;
        }
        std::array<char, ReadChunk> chunk;
        boost::system::error_code error;
        const std::size_t read = m_socket.read_some(net::buffer(chunk.data(), std::min(room, chunk.size())), error);
        if (error == net::error::would_block) {
            setDeadline(std::min(m_lastRead + IdleTimeout, m_requestStart + RequestTimeout));
            m_socket.async_wait(net::socket_base::wait_read,
                                [self = shared_from_this()](const boost::system::error_code& waitError) {
                                    if (!waitError && !self->m_closed)
                                        self->readRequest();
                                });
            return;
        }
        // The client closed or reset the connection; a request cut short gets no answer.
        if (error) {
            close();
            return;
        }
        net::buffer_copy(m_buffer.prepare(read), net::buffer(chunk.data(), read));
        m_buffer.commit(read);
        m_lastRead = Clock::now();
        if (parseBuffered())
            return;
    }
}

bool CenterSession::parseBuffered()
{
    for (;;) {
        if (m_parser->is_done()) {
            handleRequest();
            return true;
        }
        if (m_buffer.size() == 0)
            return false;
        boost::beast::error_code error;
        const std::size_t used = m_parser->put(m_buffer.data(), error);
        m_buffer.consume(used);
        // The parser takes the request line and whole fields as it goes, so what it took counts against the limit
        // as well as what waits.
        if (!m_headerChecked)
            m_headerBytes += used;
        if (error == http::error::need_more) {
            if (!m_headerChecked && m_headerBytes + m_buffer.size() > MaxHeader) {
                refuse(tooLargeHeaderStatus());
                return true;
            }
            return false;
        }
        if (error) {
            refuse(error == http::error::header_limit     ? tooLargeHeaderStatus()
                       : error == http::error::body_limit ? 413
                                                          : 400);
            return true;
        }
        if (m_parser->is_header_done() && !m_headerChecked) {
            m_headerChecked = true;
            if (const int status = refusalOfHeader()) {
                refuse(status);
                return true;
            }
            m_parser->eager(true);
            const auto& request = m_parser->get();
            if (!m_parser->is_done() && request.version() == 11
                && boost::beast::iequals(request[http::field::expect], "100-continue")) {
                sendContinue();
                return true;
            }
            continue;
        }
        if (used == 0)
            return false;
    }
}

int CenterSession::refusalOfHeader()
{
    const auto& request = m_parser->get();
    if (m_headerBytes > MaxHeader)
        return 431;
    if (!CenterRoutes::isKnownMethod(view(request.method_string())))
        return 400;
    if (std::size_t(std::distance(request.begin(), request.end())) > MaxFields)
        return 431;
    m_values = RequestValues::fromTarget(view(request.target()));
    if (!m_values)
        return 400;

    // The body's length is told one way only, and plainly, so that no one reading the same bytes can find a
    // different end to it and a request hidden in it.
    const std::size_t lengths = request.count(http::field::content_length);
    const std::size_t codings = request.count(http::field::transfer_encoding);
    if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1))
        return 400;
    if (lengths == 1 && !allDigits(request[http::field::content_length]))
        return 400;
    if (codings == 1) {
        const http::token_list list { request[http::field::transfer_encoding] };
        std::size_t count = 0;
        bool chunkedLast = false;
        for (const auto& coding : list) {
            ++count;
            chunkedLast = boost::beast::iequals(coding, "chunked");
        }
        if (!chunkedLast)
            return 400;
        // Codings before chunked would have to be undone, and no route takes such a body.
        if (count > 1)
            return 501;
    }

    if (isForm()) {
        const auto length = m_parser->content_length();
        if (length && *length > MaxFormBody)
            return 413;
        m_parser->body_limit(MaxFormBody);
    }
    return 0;
}

// 414 while the request line itself is not complete, 431 for the fields.
int CenterSession::tooLargeHeaderStatus() const
{
    if (m_headerBytes > 0)
        return 431;
    const auto* data = static_cast<const char*>(m_buffer.data().data());
    const boost::beast::string_view buffered(data, std::min(m_buffer.size(), MaxHeader));
    return buffered.find("\r\n") == boost::beast::string_view::npos ? 414 : 431;
}

bool CenterSession::isForm() const
{
    const auto& request = m_parser->get();
    return readsForm(request.method_string())
        && request[http::field::content_type].starts_with("application/x-www-form-urlencoded");
}

void CenterSession::sendContinue()
{
    m_out = "HTTP/1.1 100 Continue\r\n\r\n";
    setDeadline(Clock::now() + WriteTimeout);
    net::async_write(m_socket, net::buffer(m_out),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         if (error || self->m_closed) {
                             self->close();
                             return;
                         }
                         if (!self->parseBuffered())
                             self->readRequest();
                     });
}

void CenterSession::handleRequest()
{
    const auto& request = m_parser->get();
    m_head = request.method_string() == "HEAD";
    m_keepAlive = request.version() == 11 && request.keep_alive();
    const CenterRoutes::Match match = CenterRoutes::match(view(request.method_string()), m_values->path());
    if (match.kind == CenterRoutes::Match::BadMethod) {
        refuse(400);
        return;
    }
    if (match.kind == CenterRoutes::Match::NotFound) {
        sendReply({ 404, std::string(), std::string() });
        return;
    }
    if (isForm())
        m_values->addForm(request.body());
    if (match.route == CenterRoutes::Route::Login) {
        setDeadline(Clock::time_point::max());
        submitLogin(false);
        return;
    }
    if (match.route == CenterRoutes::Route::Api) {
        checkApi();
        return;
    }
    sendReply(m_server.routes().answer(match.route, *m_values));
}

void CenterSession::submitLogin(bool admitted)
{
    net::post(m_server.loginExecutor(), [self = shared_from_this(), admitted] { self->checkLogin(admitted); });
}

// On a login thread: the session waits meanwhile, and nothing else of it runs.
void CenterSession::checkLogin(bool admitted)
{
    const Clock::time_point now = Clock::now();
    if (!admitted) {
        const Clock::time_point start = m_server.loginThrottle().admit(m_address, now);
        if (start > now) {
            net::post(m_strand, [self = shared_from_this(), start] { self->waitForLoginTurn(start); });
            return;
        }
    }
    const bool accepted = m_server.routes().acceptsLogin(*m_values);
    // Counted before this thread takes the next login, so that a burst of guesses finds the address slowed.
    const Clock::duration hold
        = accepted ? Clock::duration::zero() : m_server.loginThrottle().failed(m_address, Clock::now());
    net::post(m_strand, [self = shared_from_this(), accepted, hold] { self->loginChecked(accepted, hold); });
}

void CenterSession::waitForLoginTurn(Clock::time_point start)
{
    if (m_closed)
        return;
    m_loginTimer.expires_at(start);
    m_loginTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->m_closed)
            self->submitLogin(true);
    });
}

void CenterSession::loginChecked(bool accepted, Clock::duration hold)
{
    if (m_closed)
        return;
    if (accepted) {
        sendReply(CenterRoutes::loginReply(true));
        return;
    }
    m_loginTimer.expires_after(hold);
    m_loginTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->m_closed)
            self->sendReply(CenterRoutes::loginReply(false));
    });
}

// A token is checked at the pace the login throttle allows the address, so that more connections guess no faster.
void CenterSession::checkApi()
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = m_server.loginThrottle().admit(m_address, now);
    if (start <= now) {
        authorizeApi();
        return;
    }
    setDeadline(Clock::time_point::max());
    m_loginTimer.expires_at(start);
    m_loginTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->m_closed)
            self->authorizeApi();
    });
}

void CenterSession::authorizeApi()
{
    const auto authorization = m_parser->get()[http::field::authorization];
    if (m_server.routes().acceptsBearer(view(authorization))) {
        serveApi();
        return;
    }
    setDeadline(Clock::time_point::max());
    m_loginTimer.expires_after(m_server.loginThrottle().failed(m_address, Clock::now()));
    m_loginTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->m_closed)
            self->sendReply(ServiceApi::unauthorized());
    });
}

void CenterSession::serveApi()
{
    const ServiceApi::Request request
        = m_server.api().handle(view(m_parser->get().method_string()), *m_values, m_parser->get().body());
    switch (request.kind) {
    case ServiceApi::Request::Answer:
        sendReply(request.reply);
        return;
    case ServiceApi::Request::Act: {
        // The deadline's handler keeps the session while the supervisor's thread carries the action out.
        setDeadline(Clock::now() + RequestTimeout);
        const std::weak_ptr<CenterSession> weak = weak_from_this();
        m_server.api().control()->act(request.action, request.id, [weak, strand = m_strand](bool found) {
            net::post(strand, [weak, found] {
                if (const auto self = weak.lock())
                    self->actionTaken(found);
            });
        });
        return;
    }
    case ServiceApi::Request::Reload: {
        setDeadline(Clock::now() + RequestTimeout);
        const std::weak_ptr<CenterSession> weak = weak_from_this();
        m_server.api().control()->reload([weak, strand = m_strand](const ServiceManage::ConfigChanges& changes) {
            net::post(strand, [weak, changes] {
                if (const auto self = weak.lock(); self && !self->m_closed)
                    self->sendReply(ServiceApi::reloadReply(changes));
            });
        });
        return;
    }
    case ServiceApi::Request::Edit: {
        setDeadline(Clock::now() + RequestTimeout);
        const std::weak_ptr<CenterSession> weak = weak_from_this();
        m_server.api().control()->edit(
            request.edit, request.id, request.record,
            [weak, strand = m_strand, edit = request.edit](const ServiceControl::EditResult& result) {
                net::post(strand, [weak, edit, result] {
                    if (const auto self = weak.lock(); self && !self->m_closed)
                        self->sendReply(ServiceApi::editReply(edit, result));
                });
            });
        return;
    }
    case ServiceApi::Request::Update: {
        setDeadline(Clock::now() + RequestTimeout);
        const std::weak_ptr<CenterSession> weak = weak_from_this();
        m_server.api().control()->update(
            request.id,
            [patch = request.patch](const ServiceInfo& current, ServiceInfo* record, std::string* problem) {
                return ServiceApi::mergeService(current, patch, record, problem);
            },
            [weak, strand = m_strand](const ServiceControl::EditResult& result) {
                net::post(strand, [weak, result] {
                    if (const auto self = weak.lock(); self && !self->m_closed)
                        self->sendReply(ServiceApi::editReply(ServiceControl::Edit::Replace, result));
                });
            });
        return;
    }
    case ServiceApi::Request::Follow:
        startStream(request.id);
        return;
    case ServiceApi::Request::Log:
        // On the pool the logins use, so that a slow disk never holds up the threads that serve every connection.
        setDeadline(Clock::time_point::max());
        net::post(m_server.loginExecutor(), [self = shared_from_this(), id = request.id, lines = request.lines] {
            CenterRoutes::Reply reply = self->m_server.api().logReply(id, lines);
            net::post(self->m_strand, [self, reply = std::move(reply)] {
                if (!self->m_closed)
                    self->sendReply(reply);
            });
        });
        return;
    }
}

void CenterSession::actionTaken(bool found)
{
    if (!m_closed)
        sendReply(ServiceApi::actionReply(found));
}

void CenterSession::startStream(const QString& id)
{
    const std::weak_ptr<CenterSession> weak = weak_from_this();
    auto follower = m_server.api().control()->tap().follow(id, ServiceApi::kMaxFollowers, [weak, strand = m_strand] {
        net::post(strand, [weak] {
            if (const auto self = weak.lock())
                self->streamLines();
        });
    });
    if (!follower) {
        sendReply(ServiceApi::tooManyFollowers());
        return;
    }
    m_stream = std::make_unique<Stream>(m_strand);
    m_stream->id = id;
    m_stream->follower = std::move(follower);
    m_parser.reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_out = ServiceApi::eventStreamHead();
    writeStream();
    watchStreamReader();
}

// Takes what gathered while the last write went out, unless one still goes out; a client too far behind is dropped.
void CenterSession::streamLines()
{
    if (m_closed)
        return;
    Stream& stream = *m_stream;
    if (stream.follower->dropped()) {
        close();
        return;
    }
    if (stream.writing)
        return;
    if (!stream.follower->take(stream.batch)) {
        close();
        return;
    }
    if (stream.batch.lines.empty()) {
        setDeadline(Clock::time_point::max());
        beatLater();
        return;
    }
    m_out.clear();
    for (const LineFollower::Line& line : stream.batch.lines)
        ServiceApi::appendEvent(m_out, stream.timestamp, line.msecsSinceEpoch, stream.batch.units.data() + line.offset,
                                line.length);
    writeStream();
}

void CenterSession::writeStream()
{
    m_stream->writing = true;
    setDeadline(Clock::now() + WriteTimeout);
    net::async_write(m_socket, net::buffer(m_out),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         self->m_stream->writing = false;
                         if (error || self->m_closed) {
                             self->close();
                             return;
                         }
                         self->streamLines();
                     });
}

// What the client sends meanwhile is read and dropped; its end ends the stream.
void CenterSession::watchStreamReader()
{
    m_socket.async_wait(net::socket_base::wait_read,
                        [self = shared_from_this()](const boost::system::error_code& error) {
                            if (error || self->m_closed)
                                return;
                            std::array<char, ReadChunk> chunk;
                            boost::system::error_code readError;
                            self->m_socket.read_some(net::buffer(chunk), readError);
                            if (readError && readError != net::error::would_block) {
                                self->close();
                                return;
                            }
                            self->watchStreamReader();
                        });
}

void CenterSession::beatLater()
{
    m_stream->heartbeat.expires_after(HeartbeatInterval);
    m_stream->heartbeat.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->m_closed || self->m_stream->writing)
            return;
        self->m_out = ": keep-alive\n\n";
        self->writeStream();
    });
}

void CenterSession::refuse(int status)
{
    m_keepAlive = false;
    m_head = false;
    sendReply({ status, std::string(), std::string() });
}

void CenterSession::sendReply(const CenterRoutes::Reply& reply)
{
    m_out = replyBytes(reply, m_head, !m_keepAlive);
    write(!m_keepAlive);
}

void CenterSession::write(bool closeAfter)
{
    setDeadline(Clock::now() + WriteTimeout);
    net::async_write(m_socket, net::buffer(m_out),
                     [self = shared_from_this(), closeAfter](const boost::system::error_code& error, std::size_t) {
                         if (error || self->m_closed)
                             self->close();
                         else if (closeAfter)
                             self->discardThenClose();
                         else
                             self->waitForRequest();
                     });
}

void CenterSession::discardThenClose()
{
    boost::system::error_code ignored;
    m_socket.shutdown(net::socket_base::shutdown_send, ignored);
    m_buffer.clear();
    m_parser.reset();
    setDeadline(Clock::now() + DiscardTimeout);
    discard();
}

void CenterSession::discard()
{
    std::array<char, ReadChunk> chunk;
    while (m_discarded <= MaxDiscarded) {
        boost::system::error_code error;
        const std::size_t read = m_socket.read_some(net::buffer(chunk), error);
        if (error == net::error::would_block) {
            m_socket.async_wait(net::socket_base::wait_read,
                                [self = shared_from_this()](const boost::system::error_code& waitError) {
                                    if (!waitError && !self->m_closed)
                                        self->discard();
                                });
            return;
        }
        if (error)
            break;
        m_discarded += read;
    }
    close();
}

void CenterSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.close(ignored);
    m_deadlineTimer.cancel();
    m_loginTimer.cancel();
    if (m_stream) {
        m_stream->heartbeat.cancel();
        m_server.api().control()->tap().unfollow(m_stream->id, m_stream->follower);
        m_stream->follower.reset();
    }
    m_server.connectionClosed();
}

// The timer is set again only when it would fire late: as the deadline moves on it fires early, sees the later
// deadline and waits again, which costs less than setting it anew for every request.
void CenterSession::setDeadline(Clock::time_point deadline)
{
    m_deadline = deadline;
    if (deadline == Clock::time_point::max() || (m_deadlineArmed && m_armedFor <= deadline))
        return;
    armDeadline();
}

void CenterSession::armDeadline()
{
    m_deadlineArmed = true;
    m_armedFor = m_deadline;
    const std::uint64_t generation = ++m_deadlineGeneration;
    m_deadlineTimer.expires_at(m_deadline);
    m_deadlineTimer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
        self->onDeadline(error, generation);
    });
}

void CenterSession::onDeadline(const boost::system::error_code& error, std::uint64_t generation)
{
    if (generation != m_deadlineGeneration)
        return;
    m_deadlineArmed = false;
    if (error || m_closed || m_deadline == Clock::time_point::max())
        return;
    if (Clock::now() < m_deadline) {
        armDeadline();
        return;
    }
    close();
}

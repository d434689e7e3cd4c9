#include "CenterSession.h"

#include "CenterServer.h"
#include "LogReply.h"
#include "LogTail.h"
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
#include <cstdio>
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
            self->m_clientKey = LoginThrottle::clientKey(peer.address());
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
    writeOut(0, [this] {
        if (!parseBuffered())
            readRequest();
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
        submitLogin();
        return;
    }
    if (match.route == CenterRoutes::Route::Api) {
        authorizeApi();
        return;
    }
    sendReply(m_server.routes().answer(match.route, *m_values));
}

// A password takes a slot of its address's at once, or waits in the address's line until one is free.
void CenterSession::submitLogin()
{
    const std::weak_ptr<CenterSession> weak = weak_from_this();
    LoginThrottle::Admission admission
        = m_server.loginThrottle().admitPassword(m_clientKey, Clock::now(), [weak, strand = m_strand](Slot slot) {
              net::post(strand, [weak, slot = std::move(slot)]() mutable {
                  if (const auto self = weak.lock())
                      self->loginTurn(std::move(slot));
              });
          });
    if (admission.slot) {
        postCheck(std::move(admission.slot));
        return;
    }
    if (!admission.place) {
        refuseUnchecked(admission.retryAfter);
        return;
    }
    m_place = std::move(admission.place);
    m_awaiting = true;
    setDeadline(Clock::now() + RequestTimeout);
    watchForClose();
}

void CenterSession::loginTurn(Slot slot)
{
    m_place.reset();
    if (m_closed)
        return;
    m_awaiting = false;
    const std::chrono::seconds wait = m_server.loginThrottle().mayCheck(*slot, Clock::now());
    if (wait > std::chrono::seconds(0)) {
        slot.reset();
        refuseUnchecked(wait);
        return;
    }
    postCheck(std::move(slot));
}

void CenterSession::postCheck(Slot slot)
{
    // The login pool takes no more checks than the throttle has slots; each is done well within this.
    setDeadline(Clock::now() + RequestTimeout);
    net::post(m_server.loginExecutor(),
              [self = shared_from_this(), slot = std::move(slot)]() mutable { self->checkLogin(std::move(slot)); });
}

// On a login thread: the session waits meanwhile, and nothing else of it runs but its deadline and its close.
void CenterSession::checkLogin(Slot slot)
{
    // A client gone while its check waited costs no check; the slot goes back as it is dropped.
    if (m_closed)
        return;
    const bool accepted = m_server.routes().acceptsLogin(*m_values);
    // Counted before this thread takes the next login, so that a burst of guesses finds the address slowed.
    Clock::duration hold = Clock::duration::zero();
    if (!accepted)
        hold = m_server.loginThrottle().failed(*slot, Clock::now());
    net::post(m_strand, [self = shared_from_this(), accepted, hold, slot = std::move(slot)]() mutable {
        self->loginChecked(accepted, hold, std::move(slot));
    });
}

void CenterSession::loginChecked(bool accepted, Clock::duration hold, Slot slot)
{
    if (m_closed)
        return;
    if (accepted) {
        slot.reset();
        sendReply(CenterRoutes::loginReply(true));
        return;
    }
    holdFailure(std::move(slot), hold, CenterRoutes::loginReply(false));
}

// The answer waits with its slot, and a client that closes meanwhile gives the slot back at once.
void CenterSession::holdFailure(Slot slot, Clock::duration hold, CenterRoutes::Reply reply)
{
    m_heldSlot = std::move(slot);
    m_awaiting = true;
    setDeadline(Clock::now() + hold + WriteTimeout);
    watchForClose();
    m_loginTimer.expires_after(hold);
    m_loginTimer.async_wait(
        [self = shared_from_this(), reply = std::move(reply)](const boost::system::error_code& error) {
            if (error || self->m_closed)
                return;
            self->m_awaiting = false;
            self->m_heldSlot.reset();
            self->sendReply(reply);
        });
}

// Only the end of the connection is looked for: what a client sends ahead stays unread for the next request.
void CenterSession::watchForClose()
{
    if (m_watchingForClose)
        return;
    m_watchingForClose = true;
    m_socket.async_wait(
        net::socket_base::wait_read, [self = shared_from_this()](const boost::system::error_code& error) {
            self->m_watchingForClose = false;
            if (error || self->m_closed || !self->m_awaiting)
                return;
            char byte = 0;
            boost::system::error_code peekError;
            const std::size_t peeked
                = self->m_socket.receive(net::buffer(&byte, 1), net::socket_base::message_peek, peekError);
            if (peekError == net::error::would_block)
                self->watchForClose();
            else if (peekError || peeked == 0)
                self->close();
        });
}

// A right token is served at once and counted nowhere; only a wrong one's answer is held back.
void CenterSession::authorizeApi()
{
    const auto authorization = m_parser->get()[http::field::authorization];
    if (m_server.routes().acceptsBearer(view(authorization))) {
        serveApi();
        return;
    }
    LoginThrottle& throttle = m_server.loginThrottle();
    const Clock::time_point now = Clock::now();
    LoginThrottle::Admission admission = throttle.admitToken(m_clientKey, now);
    if (!admission.slot) {
        refuseUnchecked(admission.retryAfter);
        return;
    }
    const Clock::duration hold = throttle.failed(*admission.slot, now);
    holdFailure(std::move(admission.slot), hold, ServiceApi::unauthorized());
}

// Past the throttle's bounds the answer comes at once and the connection ends as soon as it is sent: the request was
// read whole, so nothing more is waited for, and a flood of such requests keeps no connection.
void CenterSession::refuseUnchecked(std::chrono::seconds retryAfter)
{
    m_keepAlive = false;
    m_closeWhenDrained = true;
    sendReply(CenterRoutes::tooManyFailures(retryAfter));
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
        startStream(request.id, request.after);
        return;
    case ServiceApi::Request::Log:
        // On the pool the logins use, as is each part read from the files later, so that a slow disk never holds up
        // the threads that serve every connection.
        setDeadline(Clock::time_point::max());
        net::post(m_server.loginExecutor(), [self = shared_from_this(), id = request.id, lines = request.lines] {
            LogWriter::Tail files = self->m_server.api().control()->openLog(id);
            auto reply = std::make_shared<LogReply>(std::move(files.tail), files.line, lines);
            net::post(self->m_strand, [self, reply = std::move(reply)] {
                if (!self->m_closed)
                    self->startLogReply(reply);
            });
        });
        return;
    }
}

void CenterSession::startLogReply(const std::shared_ptr<LogReply>& reply)
{
    // HTTP/1.0 knows no chunks: its body ends with the connection.
    const bool chunked = m_parser->get().version() == 11;
    m_keepAlive = m_keepAlive && chunked;
    m_out = ServiceApi::logHead(chunked, !m_keepAlive);
    if (m_head) {
        write(!m_keepAlive);
        return;
    }
    m_parser.reset();
    writeOut(0, [this, reply, chunked] { writeLogPart(reply, chunked); });
}

// One part at a time: read on the pool, written here, and the next read only once it is out.
void CenterSession::writeLogPart(const std::shared_ptr<LogReply>& reply, bool chunked)
{
    setDeadline(Clock::time_point::max());
    net::post(m_server.loginExecutor(), [self = shared_from_this(), reply, chunked] {
        std::string part;
        const bool more = reply->next(part);
        net::post(self->m_strand, [self, reply, chunked, more, part = std::move(part)]() mutable {
            if (self->m_closed)
                return;
            const bool closeAfter = !self->m_keepAlive;
            if (chunked) {
                char size[24];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                self->m_out = size;
                self->m_out += part;
                self->m_out += more ? "\r\n" : "\r\n0\r\n\r\n";
            } else {
                self->m_out = std::move(part);
            }
            self->writeOut(0, [self, reply, chunked, more, closeAfter] {
                if (more) {
                    self->writeLogPart(reply, chunked);
                    return;
                }
                // What a long reply took goes back now, not with the connection.
                std::string().swap(self->m_out);
                self->replyWritten(closeAfter);
            });
        });
    });
}

void CenterSession::actionTaken(bool found)
{
    if (!m_closed)
        sendReply(ServiceApi::actionReply(found));
}

void CenterSession::startStream(const QString& id, qint64 after)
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
    m_stream->after = after;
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
    for (const LineFollower::Line& line : stream.batch.lines) {
        if (line.number > 0 && line.number <= stream.after)
            continue;
        ServiceApi::appendEvent(m_out, stream.timestamp, line.msecsSinceEpoch, line.number,
                                stream.batch.units.data() + line.offset, line.length);
    }
    if (m_out.empty()) {
        streamLines();
        return;
    }
    writeStream();
}

void CenterSession::writeStream()
{
    m_stream->writing = true;
    writeOut(0, [this] {
        m_stream->writing = false;
        streamLines();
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
    writeOut(0, [this, closeAfter] { replyWritten(closeAfter); });
}

void CenterSession::replyWritten(bool closeAfter)
{
    if (closeAfter)
        discardThenClose();
    else
        waitForRequest();
}

// done runs on the strand with the session kept alive by the write's own handler.
template <typename Done> void CenterSession::writeOut(std::size_t from, Done done)
{
    setDeadline(Clock::now() + WriteTimeout);
    m_socket.async_write_some(net::buffer(m_out.data() + from, m_out.size() - from),
                              [self = shared_from_this(), from, done = std::move(done)](
                                  const boost::system::error_code& error, std::size_t written) mutable {
                                  if (error || self->m_closed) {
                                      self->close();
                                      return;
                                  }
                                  if (from + written < self->m_out.size()) {
                                      self->writeOut(from + written, std::move(done));
                                      return;
                                  }
                                  done();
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
        if (error == net::error::would_block && m_closeWhenDrained)
            break;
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
    m_heldSlot.reset();
    m_place.reset();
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

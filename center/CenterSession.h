#pragma once

#include "CenterRoutes.h"
#include "LineFollower.h"
#include "LogTimestamp.h"
#include "LoginThrottle.h"
#include "RequestValues.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QString>

class CenterServer;
class LogReply;

// One client connection. Requests are read one at a time within hard limits and answered in the order they came,
// the login's through the server's login pool; a refused request is answered and the connection closed, so that
// nothing sent after it is ever taken for a request. Between requests the connection holds no buffer. An API request
// is let through only with a token; the answer to a wrong token or password is held back as the login throttle says,
// and a client that closes meanwhile is let go at once. A stream of a service's lines holds the connection until
// either side ends it or the client falls too far behind.
class CenterSession final : public std::enable_shared_from_this<CenterSession>
{
public:
    static constexpr std::size_t MaxHeader = 8 * 1024;
    static constexpr std::size_t MaxFields = 100;
    static constexpr std::size_t MaxBody = 64 * 1024;
    // Form bodies are parsed into values whole, as they always were, so they keep their smaller limit.
    static constexpr std::size_t MaxFormBody = 8 * 1024;
    static constexpr std::chrono::seconds IdleTimeout { 5 };
    static constexpr std::chrono::seconds RequestTimeout { 10 };

    CenterSession(boost::asio::ip::tcp::socket socket, CenterServer& server);
    ~CenterSession();
    CenterSession(const CenterSession&) = delete;
    CenterSession& operator=(const CenterSession&) = delete;

    void start();

private:
    using Clock = std::chrono::steady_clock;
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void waitForRequest();
    void beginRequest();
    void readRequest();
    // True once the request is complete or refused, false while more of it is needed.
    bool parseBuffered();
    int refusalOfHeader();
    int tooLargeHeaderStatus() const;
    void sendContinue();
    void handleRequest();
    bool isForm() const;

    using Slot = std::unique_ptr<LoginThrottle::Slot>;

    void submitLogin();
    void loginTurn(Slot slot);
    void postCheck(Slot slot);
    void checkLogin(Slot slot);
    void loginChecked(bool accepted, Clock::duration hold, Slot slot);
    void holdFailure(Slot slot, Clock::duration hold, CenterRoutes::Reply reply);
    void watchForClose();

    void authorizeApi();
    void refuseUnchecked(std::chrono::seconds retryAfter);
    void serveApi();
    void actionTaken(bool found);
    void startLogReply(const std::shared_ptr<LogReply>& reply);
    void writeLogPart(const std::shared_ptr<LogReply>& reply, bool chunked);
    void startStream(const QString& id, qint64 after);
    void streamLines();
    void writeStream();
    void watchStreamReader();
    void beatLater();

    void refuse(int status);
    void sendReply(const CenterRoutes::Reply& reply);
    void write(bool closeAfter);
    // Writes m_out from `from` on, then calls done; the deadline is for progress, so a slow reader that keeps
    // taking bytes gets the whole of a long reply.
    template <typename Done> void writeOut(std::size_t from, Done done);
    void replyWritten(bool closeAfter);
    void discardThenClose();
    void discard();
    void close();

    void setDeadline(Clock::time_point deadline);
    void armDeadline();
    void onDeadline(const boost::system::error_code& error, std::uint64_t generation);

    boost::asio::ip::tcp::socket m_socket;
    const boost::asio::any_io_executor m_strand;
    boost::asio::steady_timer m_deadlineTimer;
    // Holds the answer to a wrong token or password back.
    boost::asio::steady_timer m_loginTimer;
    CenterServer& m_server;
    std::string m_clientKey;
    // The throttle's slot for the answer held back, or a login's place in its address's line, which go with the
    // connection.
    Slot m_heldSlot;
    std::unique_ptr<LoginThrottle::Place> m_place;
    bool m_awaiting = false;
    bool m_watchingForClose = false;

    boost::beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    std::optional<RequestValues> m_values;
    std::string m_out;
    std::size_t m_headerBytes = 0;
    std::size_t m_discarded = 0;
    bool m_headerChecked = false;
    bool m_head = false;
    bool m_keepAlive = false;
    bool m_closeWhenDrained = false;

    Clock::time_point m_requestStart;
    Clock::time_point m_lastRead;
    Clock::time_point m_deadline = Clock::time_point::max();
    Clock::time_point m_armedFor;
    std::uint64_t m_deadlineGeneration = 0;
    bool m_deadlineArmed = false;
    // Read by a login thread too, which skips the check of a client gone meanwhile.
    std::atomic<bool> m_closed { false };

    // Only while a stream of lines is served, so that the many connections that never stream stay small.
    struct Stream {
        explicit Stream(const boost::asio::any_io_executor& strand)
            : heartbeat(strand)
        {
        }
        std::shared_ptr<LineFollower> follower;
        QString id;
        qint64 after = 0;
        LineFollower::Batch batch;
        LogTimestamp timestamp;
        boost::asio::steady_timer heartbeat;
        bool writing = false;
    };
    std::unique_ptr<Stream> m_stream;
};

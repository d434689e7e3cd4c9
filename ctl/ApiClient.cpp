#include "ApiClient.h"

#include "CtlFailure.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cstdio>
#include <optional>

namespace
{

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr char kUserAgent[] = "tendwell-ctl/" TENDWELL_VERSION;

std::string seconds(std::chrono::milliseconds timeout)
{
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%g s", double(timeout.count()) / 1000);
    return formatted;
}

std::string mebibytes(std::uint64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// Whether the connection ended as a peer that is gone or never was would end it.
bool isClosed(const error_code& error)
{
    return error == http::error::end_of_stream || error == net::error::eof || error == net::error::connection_reset
        || error == net::error::connection_aborted || error == net::error::broken_pipe;
}

} // namespace

// One connection, its operations run to their end one at a time: asynchronous underneath, only so that each has a
// deadline (a blocking socket read has none).
class ApiClient::Connection final
{
public:
    explicit Connection(const ApiClient& client)
        : m_client(client)
    {
    }

    void connect()
    {
        tcp::resolver resolver(m_io);
        tcp::resolver::results_type endpoints;
        error_code error = run([&](auto handler) {
            resolver.async_resolve(m_client.m_host, m_client.m_port,
                                   [&endpoints, handler](const error_code& e, tcp::resolver::results_type found) {
                                       endpoints = std::move(found);
                                       handler(e);
                                   });
        });
        if (error)
            throw CtlFailure(kExitNoAnswer, "cannot find the host " + m_client.m_host + ": " + error.message());
        m_stream.expires_after(m_client.m_timeout);
        error = run([&](auto handler) { m_stream.async_connect(endpoints, handler); });
        if (error == beast::error::timeout)
            throw CtlFailure(kExitNoAnswer,
                             "no connection to " + m_client.address() + " within " + seconds(m_client.m_timeout));
        if (error)
            throw CtlFailure(kExitNoAnswer,
                             "nothing answers on " + m_client.address() + " (" + error.message()
                                 + "): is Tendwell running?");
    }

    void send(http::verb verb, const std::string& target, const std::string& json = std::string())
    {
        http::request<http::string_body> request { verb, target, 11 };
        request.set(http::field::host, m_client.address());
        request.set(http::field::user_agent, kUserAgent);
        request.set(http::field::authorization, "Bearer " + m_client.m_token);
        request.set(http::field::connection, "close");
        if (!json.empty())
            request.set(http::field::content_type, "application/json");
        request.body() = json;
        if (verb != http::verb::get)
            request.prepare_payload();
        m_stream.expires_after(m_client.m_timeout);
        const error_code error = run([&](auto handler) { http::async_write(m_stream, request, handler); });
        if (error)
            throw CtlFailure(kExitNoAnswer,
                             "cannot send the request to " + m_client.address() + ": " + error.message());
    }

    // maxBody is the parser's body limit, which a Content-Length may pass already.
    template <typename Parser> void readHeader(Parser& parser, std::uint64_t maxBody)
    {
        m_stream.expires_after(m_client.m_timeout);
        const error_code error
            = run([&](auto handler) { http::async_read_header(m_stream, m_buffer, parser, handler); });
        if (!error)
            return;
        if (error == http::error::body_limit)
            throw tooLarge(maxBody);
        if (error == beast::error::timeout)
            throw CtlFailure(kExitNoAnswer,
                             "no reply from " + m_client.address() + " within " + seconds(m_client.m_timeout));
        if (isClosed(error) && !parser.got_some())
            throw CtlFailure(kExitNoAnswer, m_client.address() + " closed the connection without a reply");
        throw CtlFailure(kExitFailed, "the reply of " + m_client.address() + " is not HTTP: " + error.message());
    }

    ApiReply readWhole(http::response_parser<http::string_body>& parser, std::uint64_t maxBody)
    {
        m_stream.expires_after(m_client.m_timeout);
        const error_code error = run([&](auto handler) { http::async_read(m_stream, m_buffer, parser, handler); });
        if (error == http::error::body_limit)
            throw tooLarge(maxBody);
        if (error == beast::error::timeout)
            throw CtlFailure(kExitFailed, "the reply of " + m_client.address() + " stopped coming");
        if (error)
            throw CtlFailure(kExitFailed, "the reply of " + m_client.address() + " broke off: " + error.message());
        return replyOf(parser.get(), std::move(parser.get().body()));
    }

    // Reads the body into onData as it comes, each read within the timeout; with silence, a stream that may be quiet
    // for a while, and is taken for gone after that long without a byte.
    void readPieces(http::response_parser<http::buffer_body>& parser,
                    const std::optional<std::chrono::milliseconds>& silence,
                    const std::function<void(std::string_view)>& onData)
    {
        std::array<char, kReadChunk> piece;
        while (!parser.is_done()) {
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            m_stream.expires_after(silence ? *silence : m_client.m_timeout);
            error_code error = run([&](auto handler) { http::async_read_some(m_stream, m_buffer, parser, handler); });
            if (error == http::error::need_buffer)
                error = {};
            if (error == beast::error::timeout && silence)
                throw CtlFailure(kExitNoAnswer,
                                 "nothing came from " + m_client.address() + " for " + seconds(*silence)
                                     + ", not even a keep-alive: the stream is taken for gone");
            if (error == beast::error::timeout)
                throw CtlFailure(kExitFailed, "the reply of " + m_client.address() + " stopped coming");
            if (error)
                throw CtlFailure(kExitFailed, "the reply of " + m_client.address() + " broke off: " + error.message());
            onData(std::string_view(piece.data(), piece.size() - parser.get().body().size));
        }
    }

    CtlFailure tooLarge(std::uint64_t maxBody) const
    {
        return CtlFailure(kExitFailed,
                          "the reply of " + m_client.address() + " is larger than " + mebibytes(maxBody)
                              + ", more than Tendwell sends for it");
    }

    template <typename Header> static ApiReply replyOf(const Header& header, std::string body)
    {
        ApiReply reply;
        reply.status = int(header.result_int());
        reply.reason = std::string(header.reason());
        reply.contentType = std::string(header[http::field::content_type]);
        reply.body = std::move(body);
        return reply;
    }

private:
    // Starts one operation, whose handler takes the error first, and runs it to its end.
    template <typename Start> error_code run(Start start)
    {
        error_code result;
        start([&result](const error_code& error, auto&&...) { result = error; });
        m_io.restart();
        m_io.run();
        return result;
    }

    const ApiClient& m_client;
    net::io_context m_io;
    beast::tcp_stream m_stream { m_io };
    beast::flat_buffer m_buffer;
};

ApiClient::ApiClient(std::string host, std::string port, std::string token, std::chrono::milliseconds timeout)
    : m_host(std::move(host))
    , m_port(std::move(port))
    , m_token(std::move(token))
    , m_timeout(timeout)
{
}

ApiClient::~ApiClient() = default;

std::string ApiClient::address() const
{
    return (m_host.find(':') == std::string::npos ? m_host : "[" + m_host + "]") + ":" + m_port;
}

std::unique_ptr<ApiClient::Connection> ApiClient::connect()
{
    auto connection = std::make_unique<Connection>(*this);
    connection->connect();
    return connection;
}

ApiReply ApiClient::get(const std::string& target, std::uint64_t maxBody)
{
    return exchange(Method::Get, target, maxBody);
}

ApiReply ApiClient::post(const std::string& target, std::uint64_t maxBody)
{
    return exchange(Method::Post, target, maxBody);
}

ApiReply ApiClient::postJson(const std::string& target, const std::string& json)
{
    return exchange(Method::Post, target, kMaxShortBody, json);
}

ApiReply ApiClient::erase(const std::string& target)
{
    return exchange(Method::Delete, target, kMaxShortBody);
}

ApiReply ApiClient::patch(const std::string& target, const std::string& json)
{
    return exchange(Method::Patch, target, kMaxShortBody, json);
}

ApiReply ApiClient::exchange(Method method, const std::string& target, std::uint64_t maxBody, const std::string& json)
{
    const std::unique_ptr<Connection> connection = connect();
    const http::verb verb = method == Method::Post ? http::verb::post
        : method == Method::Delete                 ? http::verb::delete_
        : method == Method::Patch                  ? http::verb::patch
                                                   : http::verb::get;
    connection->send(verb, target, json);
    http::response_parser<http::string_body> parser;
    parser.body_limit(maxBody);
    connection->readHeader(parser, maxBody);
    return connection->readWhole(parser, maxBody);
}

ApiReply ApiClient::follow(const std::string& target, const std::function<void(const ApiReply& header)>& opened,
                           const std::function<void(std::string_view)>& onData, std::chrono::milliseconds silence)
{
    const std::unique_ptr<Connection> connection = connect();
    connection->send(http::verb::get, target);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    connection->readHeader(parser, 0);
    const int status = int(parser.get().result_int());
    if (status < 200 || status > 299) {
        std::string body;
        connection->readPieces(parser, std::nullopt, [&](std::string_view piece) {
            if (body.size() + piece.size() > kMaxShortBody)
                throw connection->tooLarge(kMaxShortBody);
            body.append(piece);
        });
        return Connection::replyOf(parser.get(), std::move(body));
    }
    const ApiReply header = Connection::replyOf(parser.get(), std::string());
    opened(header);
    connection->readPieces(parser, silence, onData);
    return header;
}

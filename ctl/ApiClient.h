#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// What the server answered: the status, its content type and the whole body.
struct ApiReply {
    int status = 0;
    std::string reason;
    std::string contentType;
    std::string body;
};

// Tendwell's API over HTTP/1.1, one connection per request, the token in an Authorization header. Every call blocks
// until the reply is in, within the timeout for each step (connecting, sending, each read of the reply; finding a host
// by name takes what the system's resolver takes); a followed stream's body lasts as long as it goes on sending.
//
// Nothing answering (a host not found, a connection refused or not made in time, no reply in time, a connection
// closed before any reply) throws CtlFailure with kExitNoAnswer; a reply that is not HTTP, or that breaks off,
// kExitFailed, as does a reply larger than the call takes.
class ApiClient final
{
public:
    // The largest whole reply taken by default: 10,000 log lines of a few KiB each fit well.
    static constexpr std::uint64_t kMaxBody = 256 * 1024 * 1024;
    // Enough for the list of ten thousand services, an action's answer or the metrics.
    static constexpr std::uint64_t kMaxShortBody = 16 * 1024 * 1024;

    ApiClient(std::string host, std::string port, std::string token, std::chrono::milliseconds timeout);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    ApiReply get(const std::string& target, std::uint64_t maxBody = kMaxBody);
    ApiReply post(const std::string& target, std::uint64_t maxBody = kMaxShortBody);
    // A JSON body, sent as application/json; the reply is taken up to kMaxShortBody.
    ApiReply postJson(const std::string& target, const std::string& json);
    ApiReply erase(const std::string& target);
    ApiReply patch(const std::string& target, const std::string& json);

    // Opens a GET whose body never ends (server-sent events). When the reply is not a 2xx, returns it, body and all;
    // otherwise calls opened with the reply's header once it is in, then onData with each piece of the body, and
    // returns the header when the server ends it. An error reply's body is taken up to kMaxShortBody; nothing at all
    // for silence ends it with kExitNoAnswer.
    ApiReply follow(const std::string& target, const std::function<void(const ApiReply& header)>& opened,
                    const std::function<void(std::string_view)>& onData, std::chrono::milliseconds silence);

    // HOST:PORT, with an IPv6 host in brackets: for messages.
    std::string address() const;

private:
    class Connection;
    enum class Method { Get, Post, Delete, Patch };

    std::unique_ptr<Connection> connect();
    ApiReply exchange(Method method, const std::string& target, std::uint64_t maxBody,
                      const std::string& json = std::string());

    std::string m_host;
    std::string m_port;
    std::string m_token;
    std::chrono::milliseconds m_timeout;
};

#pragma once

#include <chrono>
#include <string>

// A plain TCP connection to 127.0.0.1, for clients that must hold a connection open or time a single reply.
class LoopbackSocket final
{
public:
    explicit LoopbackSocket(int port);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool send(const std::string& bytes);
    // Reads until one whole reply (headers and a Content-Length body) has arrived; false on timeout or close.
    bool readReply(std::chrono::milliseconds timeout, std::string* reply);

private:
    int m_fd = -1;
    std::string m_buffer;
};

// A TCP port that was free on all IPv4 interfaces a moment ago.
int freePort();

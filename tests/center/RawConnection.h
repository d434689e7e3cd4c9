#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

// GET /appinfo that keeps the connection open afterwards, and one that asks the server to close it.
inline const std::string KeepAliveRequest = "GET /appinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
inline const std::string ClosingRequest = "GET /appinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A TCP connection to 127.0.0.1 driven byte by byte, for requests no HTTP client would send. A source address in
// 127.0.0.0/8 makes it come from another client address of this machine.
class RawConnection final
{
public:
    explicit RawConnection(int port, const char* source = nullptr)
        : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        if (source) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // Each send leaves at once, so a byte-wise sender really is slow rather than batched by Nagle.
        const int noDelay = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // False when the server has already closed its end.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return m_fd >= 0;
    }

    // Reads one reply: the status code, or 0 when the connection closed or the time ran out first.
    int readReply(std::chrono::milliseconds timeout, std::string* body = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t length = 0;
        while ((length = completeReplyLength()) == 0) {
            if (!receive(deadline))
                return 0;
        }
        const int status = m_buffer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(m_buffer.c_str() + 9) : 0;
        const std::size_t bodyStart = m_buffer.find("\r\n\r\n") + 4;
        if (body)
            *body = m_buffer.substr(bodyStart, length - bodyStart);
        m_buffer.erase(0, length);
        return status;
    }

    // True once the server has closed the connection, waiting at most timeout for that.
    bool waitClosedByServer(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (receive(deadline)) { }
        return m_closed;
    }

    bool isClosedByServer() { return waitClosedByServer(std::chrono::milliseconds(0)); }

private:
    // Appends what arrives before the deadline; false on close, error or timeout.
    bool receive(std::chrono::steady_clock::time_point deadline)
    {
        if (m_fd < 0 || m_closed)
            return false;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd event { m_fd, POLLIN, 0 };
        if (poll(&event, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
            return false;
        char chunk[16384];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    std::size_t completeReplyLength() const
    {
        const std::size_t headerEnd = m_buffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return 0;
        std::size_t bodyLength = 0;
        const std::size_t field = m_buffer.find("Content-Length: ");
        if (field != std::string::npos && field < headerEnd)
            bodyLength = std::strtoul(m_buffer.c_str() + field + 16, nullptr, 10);
        const std::size_t total = headerEnd + 4 + bodyLength;
        return m_buffer.size() >= total ? total : 0;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace
{

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// The length of the first complete reply in buffer, or 0 while it is incomplete.
std::size_t completeReplyLength(const std::string& buffer)
{
    const std::size_t headerEnd = buffer.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return 0;
    std::size_t bodyLength = 0;
    const std::size_t field = buffer.find("Content-Length: ");
    if (field != std::string::npos && field < headerEnd)
        bodyLength = std::strtoul(buffer.c_str() + field + 16, nullptr, 10);
    const std::size_t total = headerEnd + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
}

} // namespace

LoopbackSocket::LoopbackSocket(int port)
    : m_fd(socket(AF_INET, SOCK_STREAM, 0))
{
    const sockaddr_in address = loopback(port);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

LoopbackSocket::~LoopbackSocket()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool LoopbackSocket::send(const std::string& bytes)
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

bool LoopbackSocket::readReply(std::chrono::milliseconds timeout, std::string* reply)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t length = 0;
    while (m_fd >= 0 && (length = completeReplyLength(m_buffer)) == 0) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd event { m_fd, POLLIN, 0 };
        if (left.count() <= 0 || poll(&event, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (m_fd < 0)
        return false;
    *reply = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    return true;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

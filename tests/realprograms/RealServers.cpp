/*
 * Puts the process into a network namespace with a working loopback, lists process trees, and asks
 * servers one question over TCP or a Unix socket. Both askers fill in an address and hand their
 * socket to converse, which owns it from then on and closes it on each path. A failure on the way
 * yields an empty reply, not an error.
 */
#include "RealServers.h"

#include "support/Processes.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

QByteArray converse(int fd, const sockaddr* address, socklen_t length, const QByteArray& request)
{
    QByteArray reply;
    if (::connect(fd, address, length) != 0) {
        ::close(fd);
        return reply;
    }
    if (::write(fd, request.constData(), std::size_t(request.size())) != request.size()) {
        ::close(fd);
        return reply;
    }
    pollfd wait { fd, POLLIN, 0 };
    char buffer[4096];
    // The 2 s limit each silence, not the whole exchange. "+PONG\r\n" ends the loop at once, while
    // an HTTP reply is read until the server closes, since its headers also end in "\r\n".
    while (::poll(&wait, 1, 2000) > 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        reply.append(buffer, int(got));
        // A server that keeps the connection has said its piece once a reply line has ended.
        if (reply.endsWith("\r\n") && !reply.startsWith("HTTP/"))
            break;
    }
    ::close(fd);
    return reply;
}

} // namespace

namespace RealServers
{

bool enterPrivateNetwork()
{
    // Only the calling thread moves, so a thread started earlier would stay in the old namespace.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first so that setting them back adds to them and clears none.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    const int error = errno;
    ::close(fd);
    // close() may overwrite errno, which the caller reports.
    errno = error;
    return up;
}

QList<qint64> treeOf(qint64 pid)
{
    // The list is both result and queue: if 10 has children 11 and 12, and 11 has 13, it grows to
    // 10, 11, 12, 13.
    QList<qint64> tree { pid };
    for (int at = 0; at < tree.size(); ++at) {
        for (const ProcessEntry& child : childrenOf(pid_t(tree.at(at))))
            tree.append(child.pid);
    }
    return tree;
}

QByteArray askTcp(int port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return converse(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, request);
}

QByteArray askUnix(const QString& path, const QByteArray& request)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    // A name that fills sun_path is refused too, so a zero byte from the initializer always ends
    // the path.
    if (name.size() >= int(sizeof address.sun_path))
        return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return converse(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, request);
}

} // namespace RealServers

#pragma once

#include <QDir>
#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// The sockets of this process on that local port: the center's, since the tests' clients use other ports. connected
// picks the accepted connections, else the listening socket.
inline std::vector<int> centerSockets(int port, bool connected)
{
    std::vector<int> sockets;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != port)
            continue;
        length = sizeof peer;
        if ((getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) == connected)
            sockets.push_back(fd);
    }
    return sockets;
}

#include "AppPlatform.h"

#include <QMessageBox>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace AppPlatform
{

bool claimSingleInstance(const QString& name)
{
    // An abstract-namespace socket is machine-wide (all users and sessions of this network
    // namespace) and the kernel drops the name when the process ends however it ends, so it
    // never goes stale. CLOEXEC keeps supervised children from inheriting the claim.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const QByteArray bytes = name.toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t length = qMin(static_cast<size_t>(bytes.size()), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, bytes.constData(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
        return true; // the descriptor stays open, and the name claimed, until the process ends
    const bool taken = errno == EADDRINUSE;
    ::close(fd);
    return !taken;
}

QString missingDisplay()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return QString();
    return QStringLiteral("no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset)");
}

void writeLinesAtOnce()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void showAlreadyRunning(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void openDebugConsole()
{
    // The terminal that started the program is the console here; show each line at once.
    writeLinesAtOnce();
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

} // namespace AppPlatform

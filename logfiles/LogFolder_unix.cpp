#include "LogFolder.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool LogFolder::make(const QString& dir, QString* reason)
{
    const QString absolute = QDir::cleanPath(QDir(dir).absolutePath());
    // Each missing folder on the way is made by mkdir itself with the mode, so none is ever open to others.
    int next = 0;
    while (next >= 0) {
        next = absolute.indexOf(QLatin1Char('/'), next + 1);
        const QString part = next < 0 ? absolute : absolute.left(next);
        const QByteArray path = QFile::encodeName(part);
        if (::mkdir(path.constData(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat status;
        if (::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        *reason = error == EEXIST ? QStringLiteral("%1 is not a folder").arg(part)
                                  : QStringLiteral("cannot make %1: %2").arg(part, systemError(error));
        return false;
    }
    return true;
}

bool LogFolder::narrow(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat status;
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || (status.st_mode & 077) == 0)
        return false;
    return ::chmod(path.constData(), status.st_mode & 07700) == 0;
}

bool LogFolder::openToAppend(QFile& file, const QString& path, QString* reason)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = QStringLiteral("cannot open %1: %2").arg(path, systemError(errno));
        return false;
    }
    // O_APPEND puts every write at the end; told Append as well, Qt would seek there, which a pipe refuses.
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    *reason = file.errorString();
    ::close(fd);
    return false;
}

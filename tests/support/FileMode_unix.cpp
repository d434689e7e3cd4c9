#include "support/FileMode.h"

#include <QFile>

#include <sys/stat.h>

std::optional<unsigned> unixFileMode(const QString& path)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return unsigned(status.st_mode & 07777);
}

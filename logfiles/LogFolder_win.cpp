/*
 * Makes a log folder, with the folders missing above it, and opens log files for appending. When
 * make() or openToAppend() fails, it returns false and writes a message to reason, which must not
 * be null.
 */
#include "LogFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool LogFolder::make(const QString& dir, QString* reason)
{
    if (QFileInfo(dir).isDir())
        return true;
    // A file where the folder or one above it belongs is named, as the reason nothing can be made there.
    for (QString part = QDir::cleanPath(QDir(dir).absolutePath()); !QDir(part).isRoot();
         part = QFileInfo(part).path()) {
        const QFileInfo found(part);
        // The nearest folder that exists ends the climb: mkpath() can build the rest below it.
        if (found.isDir())
            break;
        if (found.exists()) {
            *reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(part));
            return false;
        }
    }
    if (QDir().mkpath(dir))
        return true;
    *reason = QStringLiteral("cannot make %1").arg(QDir::toNativeSeparators(dir));
    return false;
}

bool LogFolder::narrow(const QString&)
{
    return false;
}

bool LogFolder::openToAppend(QFile& file, const QString& path, QString* reason)
{
    file.setFileName(path);
    // Unbuffered, so that written bytes go to the system at once rather than wait in QFile.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    *reason = QStringLiteral("cannot open %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

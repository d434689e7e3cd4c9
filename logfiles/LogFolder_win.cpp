#include "LogFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool LogFolder::make(const QString& dir, QString* reason)
{
    const QFileInfo folder(dir);
    if (folder.isDir())
        return true;
    if (folder.exists()) {
        *reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(dir));
        return false;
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
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    *reason = QStringLiteral("cannot open %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

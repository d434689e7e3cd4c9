#pragma once

#include "ServiceInfo.h"

#include <QFile>
#include <QString>
#include <QUuid>

#include <csignal>

inline ServiceInfo childService(const QString& name, const QString& args, bool autorestart = false)
{
    ServiceInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithBraces).toLower();
    info.name = name;
    info.bin = QStringLiteral(TENDWELL_CHILD_PATH);
    info.args = args;
    info.encode = QStringLiteral("UTF-8");
    info.autorestart = autorestart;
    return info;
}

// The pid written by the child's --pid-file, or 0 while there is none.
inline qint64 readPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

// A zombie counts as gone: it runs nothing, and an orphan's may wait for a reaper that never comes in a container.
inline bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 'X';
    return state != 'Z' && state != 'X';
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

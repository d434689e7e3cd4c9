#pragma once

#include "ServiceInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <csignal>
#include <sys/types.h>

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

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    QByteArray name;
};

// The fields of /proc/PID/stat that matter here; the name may hold blanks and parentheses, so split after the last.
inline bool readEntry(pid_t pid, ProcessEntry& entry)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 2)
        return false;
    entry.pid = pid;
    entry.name = line.mid(open + 1, close - open - 1);
    entry.state = rest.at(0).at(0);
    entry.parent = pid_t(rest.at(1).toInt());
    return true;
}

// Zombies included: an unreaped child is left behind too.
inline QList<ProcessEntry> childrenOf(pid_t parent)
{
    QList<ProcessEntry> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        ProcessEntry entry;
        if (number && readEntry(pid, entry) && entry.parent == parent)
            children.append(entry);
    }
    return children;
}

// A zombie counts as gone: it runs nothing, and an orphan's may wait for a reaper that never comes in a container.
inline bool isAlive(qint64 pid)
{
    ProcessEntry entry;
    return pid > 0 && readEntry(pid_t(pid), entry) && entry.state != 'Z' && entry.state != 'X';
}

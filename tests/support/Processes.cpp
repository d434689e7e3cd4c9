#include "support/Processes.h"

#include "support/FileContent.h"

#include <QDir>
#include <QStringList>

qint64 readPid(const QString& path)
{
    return readFile(path).trimmed().toLongLong();
}

bool readEntry(pid_t pid, ProcessEntry& entry)
{
    const QByteArray line = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name may hold blanks and parentheses, so the fields start after the last parenthesis.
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

QList<ProcessEntry> childrenOf(pid_t parent)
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

bool isAlive(qint64 pid)
{
    ProcessEntry entry;
    return pid > 0 && readEntry(pid_t(pid), entry) && entry.state != 'Z' && entry.state != 'X';
}

/*
 * Takes the resident memory and thread count of this process from /proc/self/status; if that
 * cannot be opened, both stay -1.
 */
#include "SelfUsage.h"

#include <QByteArray>
#include <QFile>

namespace
{

// A "Name:   value" line of /proc/self/status, or -1.
qint64 statusValue(const QByteArray& status, const char* name)
{
    const QByteArray key = QByteArray(name) + ':';
    // The name counts only at the start of a line; for a later line at is the newline before it,
    // which start steps over.
    const int at = status.startsWith(key) ? 0 : status.indexOf('\n' + key);
    if (at < 0)
        return -1;
    const int start = at + (at == 0 ? 0 : 1) + key.size();
    const int end = status.indexOf('\n', start);
    const QByteArray value = status.mid(start, end < 0 ? -1 : end - start).trimmed();
    bool ok = false;
    const qint64 number = value.split(' ').value(0).toLongLong(&ok);
    return ok ? number : -1;
}

} // namespace

SelfUsage SelfUsage::now()
{
    SelfUsage usage;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return usage;
    const QByteArray status = file.readAll();
    const qint64 residentKiB = statusValue(status, "VmRSS");
    // The kernel gives this value in KiB; an unknown -1 must not be multiplied.
    if (residentKiB >= 0)
        usage.residentBytes = residentKiB * 1024;
    usage.threads = int(statusValue(status, "Threads"));
    return usage;
}

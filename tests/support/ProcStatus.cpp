#include "support/ProcStatus.h"

#include "support/FileContent.h"

#include <QFile>
#include <QList>
#include <QString>

QByteArray statusField(const char* field, qint64 pid)
{
    const QString path = pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status");
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return QByteArray();
}

qint64 statusValue(const char* field)
{
    bool number = false;
    const qint64 value = statusField(field).split(' ').value(0).toLongLong(&number);
    return number ? value : -1;
}

int threadCount()
{
    return int(statusValue("Threads"));
}

bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

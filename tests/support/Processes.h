#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// The pid written to a pid file, as the test child's --pid-file does, or 0 while there is none.
qint64 readPid(const QString& path);

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    QByteArray name;
};

// The fields of /proc/PID/stat that matter here; false where the process is not there.
bool readEntry(pid_t pid, ProcessEntry& entry);

// Zombies included: an unreaped child is left behind too.
QList<ProcessEntry> childrenOf(pid_t parent);

// A zombie counts as gone, where kill(pid, 0) would say alive: it runs nothing, and an orphan's may wait for a reaper
// that never comes, as in a container whose first process reaps nobody.
bool isAlive(qint64 pid);

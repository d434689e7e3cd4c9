#pragma once

#include "CenterFiles.h"

#include <QFile>

#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>

// The name the center's one program has; on this system it is a relative file name with no slash.
inline QString fixedWindowsProgram()
{
    return QStringLiteral("c:\\windows\\system32\\calc.exe");
}

// Stands in for a planted program: an executable script that adds a line to marker each time it runs.
inline void plantProgram(const QString& path, const QString& marker)
{
    placeFile(path, QStringLiteral("#!/bin/sh\necho run >> '%1'\n").arg(marker).toUtf8());
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// This process then adopts the orphans of its descendants, so a program started detached (by a double fork)
// still shows as its child, running or ended.
inline void adoptOrphans()
{
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// After adoptOrphans: true when no process has been started at all, whether it still runs or not.
inline bool startedNoProcess()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

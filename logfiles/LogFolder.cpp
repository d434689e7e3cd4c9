#include "LogFolder.h"

#include <QTemporaryFile>

bool LogFolder::prepare(const QString& dir, QString* reason)
{
    if (!make(dir, reason))
        return false;
    // A file made and removed again: the one test that tells, for root and for access lists alike.
    QTemporaryFile probe(dir + QStringLiteral("/.write-test-XXXXXX"));
    if (probe.open())
        return true;
    *reason = QStringLiteral("cannot write in %1: %2").arg(dir, probe.errorString());
    return false;
}

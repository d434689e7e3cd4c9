#include "support/ProcessProbe.h"

#include "support/Processes.h"

#include <QDir>

namespace ProcessProbe
{

int ownThreads()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return tasks.exists() ? int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
}

bool runs(qint64 pid)
{
    return isAlive(pid);
}

} // namespace ProcessProbe

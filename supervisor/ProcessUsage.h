#pragma once

#include <QHash>
#include <QMetaType>
#include <QVector>
#include <QtGlobal>

#include <memory>

// What a service's whole process tree takes, as one pass over the system's process table saw it.
struct ProcessUsage {
    double cpuPercent = -1; // of one core, since the pass before; below 0 until there was one
    double cpuSeconds = 0; // all the tree has taken since it started, its ended processes' time included
    qint64 residentBytes = 0; // the members' resident sizes added up
    int processes = 0;
};

using ProcessUsages = QHash<qint64, ProcessUsage>;

// Linux: one pass over /proc for all the programs asked about, each counted with its whole tree: every process under
// its launcher, which is the program's parent and a subreaper, so also the ones that left the program's group or
// lost their parent; a program run without a launcher counts with its descendants. The processor time is the
// kernel's: the tree's processes with the time of the children they waited for, and what the launcher waited for.
// Each pass reads the trees' processes, and lists the machine's for new ones whenever one has been made.
// Windows: the job object each program was put in, which holds its whole tree: the processor time of all that ran in
// it, ended processes included, and the working sets of the processes in it now. One thread at a time.
class ProcessUsageSampler final
{
public:
    ProcessUsageSampler();
    ~ProcessUsageSampler();
    Q_DISABLE_COPY_MOVE(ProcessUsageSampler)

    // By the programs' pids, as ServiceStatus names them; a program not found has no entry.
    ProcessUsages sample(const QVector<qint64>& programs);

private:
    struct Pass;
    std::unique_ptr<Pass> m_previous;
};

Q_DECLARE_METATYPE(ProcessUsage)

#include "ProcessUsage.h"

#include "win/JobUsage.h"

#include <vector>

// The job objects the runs' programs were put in; the sampler keeps what the pass before read of them.
struct ProcessUsageSampler::Pass {
    win::JobUsageSampler jobs;
};

ProcessUsageSampler::ProcessUsageSampler()
    : m_previous(std::make_unique<Pass>())
{
}

ProcessUsageSampler::~ProcessUsageSampler() = default;

ProcessUsages ProcessUsageSampler::sample(const QVector<qint64>& programs)
{
    std::vector<unsigned long> pids;
    pids.reserve(std::size_t(programs.size()));
    for (const qint64 program : programs) {
        // A Windows pid is a DWORD: anything else names no program.
        if (program > 0 && program <= qint64(0xffffffffU))
            pids.push_back(static_cast<unsigned long>(program));
    }
    ProcessUsages usages;
    for (const auto& [pid, job] : m_previous->jobs.sample(pids)) {
        ProcessUsage usage;
        usage.cpuPercent = job.cpuPercent;
        usage.cpuSeconds = job.cpuSeconds;
        usage.residentBytes = job.residentBytes;
        usage.processes = job.processes;
        usages.insert(qint64(pid), usage);
    }
    return usages;
}

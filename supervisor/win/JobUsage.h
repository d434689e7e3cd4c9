#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace win
{

// What the job of a service's program, its whole process tree, takes.
struct JobUsage {
    double cpuPercent = -1; // of one core, since the sample before; below 0 while unknown
    double cpuSeconds = 0; // all that ran in the job has taken, ended processes included
    std::int64_t residentBytes = 0; // the working sets of the job's processes added up
    int processes = 0;
};

// Reads the jobs that ProcessJob put programs in: the processor time of all that ran in a job, processes that have
// ended included, as it is and as a share of one core between two samples, and the working sets of the processes in
// it now. One thread at a time.
class JobUsageSampler
{
public:
    // By the programs' pids; a program in no job, or whose job has no process left, has no entry.
    std::map<unsigned long, JobUsage> sample(const std::vector<unsigned long>& programs);

private:
    struct Seen {
        std::uint64_t serial = 0;
        std::uint64_t cpuTime = 0; // in 100 ns
    };

    std::map<unsigned long, Seen> m_seen; // by pid, at the sample before
    bool m_sampled = false;
    std::chrono::steady_clock::time_point m_at;
};

} // namespace win

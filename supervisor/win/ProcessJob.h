#pragma once

#include <chrono>
#include <cstdint>

namespace win
{

// A job object that holds one service's process tree. Processes started by a member join the job too, and
// the whole tree ends when terminate() is called or when the job's last handle closes (this object is
// destroyed, or the supervising process dies).
class ProcessJob
{
public:
    ProcessJob();
    ~ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    bool isValid() const;
    bool assign(unsigned long pid);
    bool terminate(unsigned int exitCode);

private:
    void* m_job = nullptr;
};

// The job that a living ProcessJob put a program in by its pid, for reading what the job takes: a handle of the
// caller's own, with query access only, that it closes with CloseHandle; none where no ProcessJob holds the pid. The
// serial tells a later run under the same pid apart. Any thread.
struct AssignedJob {
    void* job = nullptr;
    std::uint64_t serial = 0;
    std::chrono::steady_clock::time_point assignedAt;
};
AssignedJob openAssignedJob(unsigned long pid);

// Resumes every thread of a process created with CREATE_SUSPENDED. Creating the child suspended, assigning
// it and only then resuming it keeps a grandchild from being started outside the job.
bool resumeProcess(unsigned long pid);

} // namespace win

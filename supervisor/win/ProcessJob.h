#pragma once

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

// Resumes every thread of a process created with CREATE_SUSPENDED. Creating the child suspended, assigning
// it and only then resuming it keeps a grandchild from being started outside the job.
bool resumeProcess(unsigned long pid);

} // namespace win

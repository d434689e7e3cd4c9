#include "ProcessJob.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <tlhelp32.h>

namespace win
{

namespace
{

    bool enableKillOnClose(HANDLE job)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    bool resumeThread(DWORD threadId)
    {
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
        if (!thread)
            return false;
        const bool resumed = ResumeThread(thread) != static_cast<DWORD>(-1);
        CloseHandle(thread);
        return resumed;
    }

} // namespace

ProcessJob::ProcessJob()
{
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    // A job without kill-on-close would let the tree outlive the supervisor, so it is no job at all.
    if (!enableKillOnClose(job)) {
        CloseHandle(job);
        return;
    }
    m_job = job;
}

ProcessJob::~ProcessJob()
{
    if (m_job)
        CloseHandle(m_job);
}

bool ProcessJob::isValid() const
{
    return m_job != nullptr;
}

bool ProcessJob::assign(unsigned long pid)
{
    if (!m_job)
        return false;
    const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool assigned = AssignProcessToJobObject(m_job, process);
    CloseHandle(process);
    return assigned;
}

bool ProcessJob::terminate(unsigned int exitCode)
{
    return m_job && TerminateJobObject(m_job, exitCode);
}

bool resumeProcess(unsigned long pid)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    constexpr DWORD kOwnerFieldEnd
        = offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof(THREADENTRY32::th32OwnerProcessID);
    bool found = false;
    bool allResumed = true;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.dwSize >= kOwnerFieldEnd && entry.th32OwnerProcessID == pid) {
            found = true;
            allResumed = resumeThread(entry.th32ThreadID) && allResumed;
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return found && allResumed;
}

} // namespace win

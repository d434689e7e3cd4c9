#include "ProcessJob.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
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

    struct Assignment {
        HANDLE job = nullptr;
        std::uint64_t serial = 0;
        std::chrono::steady_clock::time_point at;
    };

    // The programs' jobs by the programs' pids, for the sampler's thread; an entry lives as long as its job.
    struct Assignments {
        std::mutex mutex;
        std::map<unsigned long, Assignment> byPid;
        std::uint64_t lastSerial = 0;
    };

    Assignments& assignments()
    {
        static Assignments instance;
        return instance;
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
    if (!m_job)
        return;
    {
        Assignments& all = assignments();
        const std::lock_guard<std::mutex> lock(all.mutex);
        for (auto it = all.byPid.begin(); it != all.byPid.end();)
            it = it->second.job == m_job ? all.byPid.erase(it) : std::next(it);
    }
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
    if (assigned) {
        Assignments& all = assignments();
        const std::lock_guard<std::mutex> lock(all.mutex);
        all.byPid[pid] = Assignment { m_job, ++all.lastSerial, std::chrono::steady_clock::now() };
    }
    return assigned;
}

bool ProcessJob::terminate(unsigned int exitCode)
{
    return m_job && TerminateJobObject(m_job, exitCode);
}

AssignedJob openAssignedJob(unsigned long pid)
{
    Assignments& all = assignments();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.byPid.find(pid);
    if (found == all.byPid.end())
        return {};
    // A handle of its own, so that the job's owner may close its handle while the caller reads; held for the
    // moment of a read, it puts off the end that closing the job's last handle brings by no more than that.
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, found->second.job, self, &copy, JOB_OBJECT_QUERY, FALSE, 0))
        return {};
    return AssignedJob { copy, found->second.serial, found->second.at };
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

#include "JobUsage.h"

#include "ProcessJob.h"

#define WIN32_LEAN_AND_MEAN
#define PSAPI_VERSION 2
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstddef>

namespace win
{

namespace
{

    std::uint64_t hundredsOfNs(const LARGE_INTEGER& value)
    {
        return static_cast<std::uint64_t>(value.QuadPart);
    }

    // The ids of the job's processes; none where they cannot be had.
    std::vector<DWORD> processIds(HANDLE job)
    {
        constexpr std::size_t kHeader = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
        // ULONG_PTRs, so that the list is aligned as the system writes it; the header takes the first ones.
        std::vector<ULONG_PTR> buffer(64);
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
            const std::size_t bytes = buffer.size() * sizeof(ULONG_PTR);
            const bool read
                = QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(bytes), nullptr);
            if (!read && GetLastError() != ERROR_MORE_DATA)
                return {};
            const std::size_t room = (bytes - kHeader) / sizeof(ULONG_PTR);
            if (read) {
                const std::size_t count = std::min<std::size_t>(list->NumberOfProcessIdsInList, room);
                std::vector<DWORD> ids;
                ids.reserve(count);
                for (std::size_t i = 0; i < count; ++i)
                    ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
                return ids;
            }
            // Processes join between two reads: room for some more than there are now.
            const std::size_t wanted = std::max<std::size_t>(list->NumberOfAssignedProcesses, room) + 64;
            buffer.assign(kHeader / sizeof(ULONG_PTR) + wanted, 0);
        }
        return {};
    }

    HANDLE openForFigures(DWORD pid)
    {
        // Some systems ask for the right to read its memory too, others refuse that where the rest is allowed.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
        return process ? process : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }

    std::uint64_t value(const FILETIME& time)
    {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }

    // Made after the listing: a process that took over the pid of one that has ended since.
    bool isNewerThan(HANDLE process, std::uint64_t listedAt)
    {
        FILETIME created {}, exited {}, kernel {}, user {};
        return GetProcessTimes(process, &created, &exited, &kernel, &user) && value(created) > listedAt;
    }

    // Of the processes in the job now: one that has ended since the listing is left out, and so is a process that
    // took over its pid. (IsProcessInJob would tell that too, but Wine answers it wrongly.)
    std::int64_t workingSets(HANDLE job)
    {
        FILETIME now {};
        GetSystemTimeAsFileTime(&now);
        const std::uint64_t listedAt = value(now);
        std::int64_t bytes = 0;
        for (const DWORD pid : processIds(job)) {
            const HANDLE process = openForFigures(pid);
            if (!process)
                continue;
            PROCESS_MEMORY_COUNTERS counters {};
            counters.cb = sizeof counters;
            if (!isNewerThan(process, listedAt) && K32GetProcessMemoryInfo(process, &counters, sizeof counters))
                bytes += static_cast<std::int64_t>(counters.WorkingSetSize);
            CloseHandle(process);
        }
        return bytes;
    }

} // namespace

std::map<unsigned long, JobUsage> JobUsageSampler::sample(const std::vector<unsigned long>& programs)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const double seconds = m_sampled ? std::chrono::duration<double>(now - m_at).count() : 0;
    std::map<unsigned long, JobUsage> usages;
    std::map<unsigned long, Seen> seen;
    for (const unsigned long pid : programs) {
        const AssignedJob assigned = openAssignedJob(pid);
        if (!assigned.job)
            continue;
        const HANDLE job = assigned.job;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting {};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)
            && accounting.ActiveProcesses > 0) {
            JobUsage usage;
            usage.processes = static_cast<int>(accounting.ActiveProcesses);
            usage.residentBytes = workingSets(job);
            const std::uint64_t cpuTime
                = hundredsOfNs(accounting.TotalUserTime) + hundredsOfNs(accounting.TotalKernelTime);
            usage.cpuSeconds = static_cast<double>(cpuTime) / 1e7;
            const auto before = m_seen.find(pid);
            std::uint64_t since = 0;
            bool known = false;
            if (before != m_seen.end() && before->second.serial == assigned.serial) {
                since = cpuTime - std::min(cpuTime, before->second.cpuTime);
                known = true;
            } else if (m_sampled && assigned.assignedAt >= m_at) {
                since = cpuTime; // put in its job since: all of its time falls in between
                known = true;
            }
            if (known && seconds > 0)
                usage.cpuPercent = 100.0 * static_cast<double>(since) / 1e7 / seconds;
            usages.emplace(pid, usage);
            seen.emplace(pid, Seen { assigned.serial, cpuTime });
        }
        CloseHandle(job);
    }
    m_seen.swap(seen);
    m_sampled = true;
    m_at = now;
    return usages;
}

} // namespace win

#include "SelfCounters.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

SelfCounters readSelfCounters()
{
    SelfCounters counters;
    PROCESS_MEMORY_COUNTERS memory {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        counters.workingSetBytes = static_cast<std::int64_t>(memory.WorkingSetSize);
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return counters;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            counters.threads = static_cast<int>(entry.cntThreads);
            break;
        }
    }
    CloseHandle(snapshot);
    return counters;
}

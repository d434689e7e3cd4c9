// What the job of a service's program takes, with real processes in real jobs: the helper's "use" mode touches
// memory and spends processor time as it is told. Wine 8 counts a job's processes, but neither lists them nor keeps
// the job's times: the figures are checked where the system reports them.

#include "TestSupport.h"

#include "supervisor/win/JobUsage.h"
#include "supervisor/win/ProcessJob.h"

#include <psapi.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{

constexpr std::int64_t kMiB = 1024 * 1024;
// What the system's processor clock may lag behind by: one tick of the timer it is kept with.
constexpr std::uint64_t kClockTick = 156250;

// Started the way the supervisor starts a service: suspended, put in the job, then resumed.
test::Child startInJob(win::ProcessJob& job, const std::vector<std::wstring>& args)
{
    test::Child child = test::start(test::helperPath(), args, CREATE_SUSPENDED);
    CHECK(child.isStarted());
    CHECK(job.assign(child.pid()));
    CHECK(win::resumeProcess(child.pid()));
    return child;
}

bool waitForFile(const std::wstring& path)
{
    return CHECK(test::waitUntil([&] { return test::fileExists(path); }));
}

std::wstring number(long value)
{
    return std::to_wstring(value);
}

// Whether this system lists the processes of the program's job and tells one process the working set of another.
bool workingSetsReported(const test::Child& child)
{
    const win::AssignedJob assigned = win::openAssignedJob(child.pid());
    JOBOBJECT_BASIC_PROCESS_ID_LIST list {};
    const bool listed = assigned.job
        && (QueryInformationJobObject(assigned.job, JobObjectBasicProcessIdList, &list, sizeof list, nullptr)
            || GetLastError() == ERROR_MORE_DATA)
        && list.NumberOfAssignedProcesses > 0;
    if (assigned.job)
        CloseHandle(assigned.job);
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    return listed && K32GetProcessMemoryInfo(child.handle(), &counters, sizeof counters) && counters.WorkingSetSize > 0;
}

// The processor time the system has counted for the program's job, in 100 ns units.
std::uint64_t jobTime(unsigned long pid)
{
    const win::AssignedJob assigned = win::openAssignedJob(pid);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting {};
    const bool read = assigned.job
        && QueryInformationJobObject(assigned.job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                     nullptr);
    if (assigned.job)
        CloseHandle(assigned.job);
    return read ? static_cast<std::uint64_t>(accounting.TotalUserTime.QuadPart + accounting.TotalKernelTime.QuadPart)
                : 0;
}

void skipped(const char* what)
{
    std::printf("   skipped, as this system reports none: %s\n", what);
    std::fflush(stdout);
}

void aJobCountsItsProcessesAndTheirWorkingSets(const test::TempDir& dir)
{
    win::ProcessJob job;
    const std::wstring ready = dir.filePath(L"tree.ready");
    const std::wstring grandchildReady = dir.filePath(L"tree-grandchild.ready");
    const test::Child child = startInJob(job, { L"use", L"64", L"0", ready, L"0", grandchildReady });
    if (!waitForFile(ready) || !waitForFile(grandchildReady))
        return;
    const test::Child outsider = test::start(test::helperPath(), { L"sleep" });

    win::JobUsageSampler sampler;
    const auto usages = sampler.sample({ child.pid(), outsider.pid(), GetCurrentProcessId() });
    // Neither a process in no job nor one in a job of its own that no ProcessJob made has an entry.
    CHECK(usages.size() == 1);
    const auto found = usages.find(child.pid());
    if (!CHECK(found != usages.end()))
        return;
    const win::JobUsage& usage = found->second;
    CHECK(usage.processes == 2);
    CHECK(usage.cpuPercent < 0); // there was no sample before
    if (!workingSetsReported(child)) {
        skipped("the processes of a job, or the working sets of other processes");
        return;
    }
    // Each touched 64 MiB; the program's own code and data come on top.
    CHECK(usage.residentBytes >= 128 * kMiB);
    CHECK(usage.residentBytes < 128 * kMiB + 2 * 256 * kMiB);
}

void cpuIsTheShareSinceTheSampleBefore(const test::TempDir& dir)
{
    win::ProcessJob busyJob;
    win::ProcessJob idleJob;
    const std::wstring busyReady = dir.filePath(L"busy.ready");
    const std::wstring idleReady = dir.filePath(L"idle.ready");
    const test::Child busy = startInJob(busyJob, { L"use", L"0", L"-1", busyReady });
    const test::Child idle = startInJob(idleJob, { L"use", L"0", L"0", idleReady });
    if (!waitForFile(busyReady) || !waitForFile(idleReady))
        return;
    win::JobUsageSampler sampler;
    sampler.sample({ busy.pid(), idle.pid() });
    Sleep(500);
    const auto usages = sampler.sample({ busy.pid(), idle.pid() });
    if (!CHECK(usages.count(busy.pid()) == 1 && usages.count(idle.pid()) == 1))
        return;
    const double busyShare = usages.at(busy.pid()).cpuPercent;
    const double idleShare = usages.at(idle.pid()).cpuPercent;
    CHECK(busyShare >= 0);
    CHECK(idleShare >= 0);
    if (jobTime(busy.pid()) == 0) {
        skipped("the processor time of a job");
        return;
    }
    // A loaded machine gives the loop less than a core, but far more than nothing.
    std::printf("   busy %.1f %%, idle %.1f %%\n", busyShare, idleShare);
    CHECK(busyShare > 10 && busyShare < 110);
    CHECK(idleShare < 5);
}

// The grandchild spends its time and ends before the sample: the job still counts that time, all of it since the
// sample before, as the job was made after it.
void anEndedProcessKeepsItsTimeCounted(const test::TempDir& dir)
{
    win::JobUsageSampler sampler;
    const ULONGLONG before = GetTickCount64();
    sampler.sample({});
    win::ProcessJob job;
    const std::wstring ready = dir.filePath(L"ended.ready");
    const std::wstring grandchildReady = dir.filePath(L"ended-grandchild.ready");
    const test::Child child = startInJob(job, { L"use", L"0", L"0", ready, number(400), grandchildReady });
    if (!waitForFile(ready))
        return;
    const auto usages = sampler.sample({ child.pid() });
    const double seconds = static_cast<double>(GetTickCount64() - before + 16) / 1000;
    const auto found = usages.find(child.pid());
    if (!CHECK(found != usages.end()))
        return;
    CHECK(found->second.processes == 1);
    CHECK(found->second.cpuPercent >= 0);
    const std::uint64_t spent = std::stoull(test::readFile(grandchildReady));
    if (spent == 0 || jobTime(child.pid()) == 0) {
        skipped("the processor time of a job");
        return;
    }
    // Over at most the time the test measured, the share makes up at least what the grandchild spent, and so does
    // the job's processor time, which is the system's own figure.
    const double counted = found->second.cpuPercent / 100 * seconds * 1e7;
    const double total = found->second.cpuSeconds * 1e7;
    std::printf("   counted %.0f, in all %.0f, of the grandchild's %llu (100 ns)\n", counted, total,
                static_cast<unsigned long long>(spent));
    CHECK(counted + static_cast<double>(kClockTick) >= static_cast<double>(spent));
    CHECK(total + static_cast<double>(kClockTick) >= static_cast<double>(spent));
    CHECK(total <= static_cast<double>(jobTime(child.pid()))); // it only grows
}

void aJobThatEndedOrWentHasNoEntry(const test::TempDir& dir)
{
    auto job = std::make_unique<win::ProcessJob>();
    const std::wstring ready = dir.filePath(L"gone.ready");
    const test::Child child = startInJob(*job, { L"use", L"0", L"0", ready });
    if (!waitForFile(ready))
        return;
    win::JobUsageSampler sampler;
    CHECK(sampler.sample({ child.pid() }).size() == 1);
    CHECK(job->terminate(3));
    CHECK(child.waitForExit());
    CHECK(sampler.sample({ child.pid() }).empty());
    const win::AssignedJob assigned = win::openAssignedJob(child.pid());
    CHECK(assigned.job != nullptr);
    if (assigned.job)
        CloseHandle(assigned.job);
    job.reset();
    CHECK(win::openAssignedJob(child.pid()).job == nullptr);
    CHECK(sampler.sample({ child.pid() }).empty());
}

// Each assignment is told apart from the ones before, so a run under a pid that an earlier one had is not measured
// against the earlier one's time.
void eachAssignmentHasASerialOfItsOwn(const test::TempDir& dir)
{
    win::ProcessJob first;
    win::ProcessJob second;
    const test::Child one = startInJob(first, { L"use", L"0", L"0", dir.filePath(L"one.ready") });
    const test::Child other = startInJob(second, { L"use", L"0", L"0", dir.filePath(L"other.ready") });
    const win::AssignedJob a = win::openAssignedJob(one.pid());
    const win::AssignedJob b = win::openAssignedJob(other.pid());
    CHECK(a.job && b.job);
    CHECK(a.serial != b.serial);
    CHECK(a.assignedAt <= b.assignedAt);
    for (const win::AssignedJob& assigned : { a, b })
        if (assigned.job)
            CloseHandle(assigned.job);
}

} // namespace

int main()
{
    test::TempDir dir;
    if (!CHECK(dir.isValid()))
        return test::finish();
    test::section("a job counts its processes and their working sets; other programs have no entry");
    aJobCountsItsProcessesAndTheirWorkingSets(dir);
    test::section("the processor share is the one since the sample before");
    cpuIsTheShareSinceTheSampleBefore(dir);
    test::section("an ended process keeps its time counted");
    anEndedProcessKeepsItsTimeCounted(dir);
    test::section("a job that ended or went has no entry");
    aJobThatEndedOrWentHasNoEntry(dir);
    test::section("each assignment has a serial of its own");
    eachAssignmentHasASerialOfItsOwn(dir);
    return test::finish();
}

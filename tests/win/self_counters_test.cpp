// What the metrics page tells of Tendwell itself: its working set and its threads, as the system counts them.

#include "TestSupport.h"

#include "center/win/SelfCounters.h"

#include <cstring>
#include <memory>

namespace
{

DWORD WINAPI waitForEvent(void* event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

} // namespace

int main()
{
    const SelfCounters before = readSelfCounters();
    CHECK(before.workingSetBytes > 0);
    CHECK(before.threads >= 1);

    // Touched, so that it is in the working set.
    constexpr std::size_t touched = 32 * 1024 * 1024;
    std::unique_ptr<char[]> memory(new char[touched]);
    std::memset(memory.get(), 1, touched);
    const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[3];
    for (HANDLE& thread : threads)
        thread = CreateThread(nullptr, 0, waitForEvent, release, 0, nullptr);

    const SelfCounters after = readSelfCounters();
    CHECK(after.workingSetBytes >= before.workingSetBytes + std::int64_t(touched) / 2);
    CHECK(after.threads == before.threads + 3);

    SetEvent(release);
    WaitForMultipleObjects(3, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(release);
    return test::finish();
}

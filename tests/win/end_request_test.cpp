// A stop's request to end, made to real processes: CTRL_BREAK_EVENT to a process group, through the console it
// shares with us or through its own, and WM_CLOSE to a process's top-level windows.

#include "TestSupport.h"

#include "supervisor/win/EndRequest.h"

namespace
{

test::Child startReady(const test::TempDir& dir, const std::wstring& mode, DWORD flags)
{
    const std::wstring readyFile = dir.filePath(test::uniqueName(mode));
    test::Child child = test::start(test::helperPath(), { mode, readyFile }, flags);
    CHECK(child.isStarted());
    CHECK(test::waitUntil([&] { return test::fileExists(readyFile); }));
    return child;
}

void breakThroughOurConsole(const test::TempDir& dir)
{
    const test::Child child = startReady(dir, L"await-break", CREATE_NEW_PROCESS_GROUP);
    CHECK(win::sendCtrlBreak(child.pid()));
    CHECK(child.waitForExit(30000));
    CHECK(child.exitCode() == 30);
}

void breakThroughItsOwnConsole(const test::TempDir& dir)
{
    const test::Child child = startReady(dir, L"await-break", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP);
    CHECK(win::sendCtrlBreak(child.pid()));
    CHECK(child.waitForExit(30000));
    CHECK(child.exitCode() == 30);
    // The console was only borrowed.
    CHECK(GetConsoleWindow() == nullptr && !FreeConsole());
}

void noConsoleNoBreak(const test::TempDir& dir)
{
    const test::Child child = startReady(dir, L"await-break", DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    CHECK(!win::sendCtrlBreak(child.pid()));
    CHECK(!child.waitForExit(200));
}

void closeItsWindows(const test::TempDir& dir)
{
    const test::Child child = startReady(dir, L"await-close", CREATE_NEW_PROCESS_GROUP);
    CHECK(win::closeTopLevelWindows(child.pid()) >= 1);
    CHECK(child.waitForExit(30000));
    CHECK(child.exitCode() == 31);
}

void askToEndReachesEither(const test::TempDir& dir)
{
    const test::Child windowed = startReady(dir, L"await-close", DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    CHECK(win::askToEnd(windowed.pid()));
    CHECK(windowed.waitForExit(30000));
    CHECK(windowed.exitCode() == 31);

    const test::Child neither = startReady(dir, L"await-break", DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    CHECK(win::closeTopLevelWindows(neither.pid()) == 0);
    CHECK(!win::askToEnd(neither.pid()));
}

// Wine 8 does not carry console control events to another process group (GenerateConsoleCtrlEvent fails), so
// those checks run on Windows only.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

int main()
{
    test::TempDir dir;
    if (!CHECK(dir.isValid()))
        return test::finish();
    if (underWine()) {
        test::section("CTRL_BREAK_EVENT: SKIPPED, Wine does not deliver it to another process group");
        FreeConsole();
    } else {
        // A console of our own to share; the supervisor has one when its debug console is open.
        FreeConsole();
        CHECK(AllocConsole());
        test::section("CTRL_BREAK_EVENT reaches a group that shares our console");
        breakThroughOurConsole(dir);
        // Without one, as the window program runs.
        CHECK(FreeConsole());
        test::section("CTRL_BREAK_EVENT reaches a group through the group leader's own console");
        breakThroughItsOwnConsole(dir);
    }
    test::section("a process without a console is not reached");
    noConsoleNoBreak(dir);
    test::section("WM_CLOSE reaches every top-level window of the process");
    closeItsWindows(dir);
    test::section("askToEnd reaches a process through either, and says when it reached none");
    askToEndReachesEither(dir);
    return test::finish();
}

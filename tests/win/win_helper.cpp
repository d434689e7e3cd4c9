// Fixture program for the Windows layer tests: each mode plays one side of a test in a process of its own.
//   hold-mutex NAME READY-EVENT QUIT-EVENT  takes the mutex, signals READY, holds it until QUIT
//   probe-mutex NAME                        exits with 10 + the MutexResult of one attempt
//   notice CAPTION TEXT                     shows the second-instance notice, exits with its result
//   console                                 opens the debug console, writes, reads it back (0 = found)
//   tree PID-FILE                           starts a grandchild, writes "child grandchild" pids to PID-FILE
//   supervise PID-FILE                      runs "tree" in a job the way the supervisor does, then waits
//   wait-event QUIT-EVENT                   runs until QUIT is set
//   probe-handle VALUE                      echoes a line of stdin to stdout and stderr, then resets the event
//                                           that the parent's handle VALUE names: exits with 20 when that worked
//                                           (the handle was inherited), 21 when not
//   await-break READY-FILE                  writes READY-FILE, then waits; CTRL_BREAK_EVENT ends it with 30
//   await-close READY-FILE                  opens a top-level window, writes READY-FILE; WM_CLOSE ends it with 31
//   use MEBIBYTES BUSY-MS READY-FILE [GRANDCHILD-BUSY-MS GRANDCHILD-READY-FILE]
//                                           first starts a grandchild "use MEBIBYTES GRANDCHILD-BUSY-MS
//                                           GRANDCHILD-READY-FILE" and, when that one ends by itself, waits for its
//                                           end; touches MEBIBYTES of memory; then with BUSY-MS 0 writes READY-FILE
//                                           and waits, below 0 writes it and spins, above 0 spins that long, writes
//                                           its own processor time in 100 ns units to READY-FILE and exits
//   sleep [MS]                              waits MS milliseconds, two minutes when not given

#include "TestSupport.h"

#include "app/win/DebugConsole.h"
#include "app/win/InstanceMutex.h"
#include "app/win/InstanceNotice.h"
#include "supervisor/win/ProcessJob.h"

#include <shellapi.h>

#include <cstdint>
#include <cwchar>

namespace
{

// No fixture process outlives a broken test run by more than this.
constexpr DWORD kLifetimeMs = 120000;

std::vector<std::wstring> arguments()
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return args;
}

int holdMutex(const std::wstring& name, const std::wstring& readyEvent, const std::wstring& quitEvent)
{
    if (win::createInstanceMutex(name) != win::MutexResult::Acquired)
        return 3;
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    const HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitEvent.c_str());
    if (!ready || !quit)
        return 4;
    SetEvent(ready);
    WaitForSingleObject(quit, kLifetimeMs);
    return 0;
}

int probeMutex(const std::wstring& name)
{
    return 10 + static_cast<int>(win::createInstanceMutex(name));
}

std::wstring screenText()
{
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        return {};
    std::wstring text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(info.dwSize.X, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), COORD { 0, row }, &read);
        line.resize(read);
        text += line + L"\n";
    }
    CloseHandle(screen);
    return text;
}

int console()
{
    // Started detached, like the GUI program, which has no console of its own.
    win::openDebugConsole();
    std::fputs("tendwell log line on stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("tendwell log line on stderr\n", stderr);
    std::fflush(stderr);
    const std::wstring text = screenText();
    const bool out = text.find(L"tendwell log line on stdout") != std::wstring::npos;
    const bool err = text.find(L"tendwell log line on stderr") != std::wstring::npos;
    return (out ? 0 : 1) | (err ? 0 : 2) | (text.empty() ? 4 : 0);
}

int tree(const std::wstring& pidFile)
{
    const test::Child grandchild = test::start(test::modulePath(), { L"sleep" });
    if (!grandchild.isStarted())
        return 5;
    const std::string pids = std::to_string(GetCurrentProcessId()) + " " + std::to_string(grandchild.pid());
    if (!test::writeFileAtomically(pidFile, pids))
        return 6;
    grandchild.waitForExit(kLifetimeMs);
    return 0;
}

int supervise(const std::wstring& pidFile)
{
    win::ProcessJob job;
    if (!job.isValid())
        return 7;
    const test::Child child = test::start(test::modulePath(), { L"tree", pidFile }, CREATE_SUSPENDED);
    if (!child.isStarted() || !job.assign(child.pid()) || !win::resumeProcess(child.pid()))
        return 8;
    child.waitForExit(kLifetimeMs);
    return 0;
}

int waitForEvent(const std::wstring& quitEvent)
{
    const HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quitEvent.c_str());
    if (!quit)
        return 4;
    WaitForSingleObject(quit, kLifetimeMs);
    return 0;
}

void writeTo(DWORD stdHandle, const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(stdHandle), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int probeHandle(const std::wstring& value)
{
    char buffer[256];
    DWORD read = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr))
        read = 0;
    const std::string line(buffer, read);
    writeTo(STD_OUTPUT_HANDLE, "out:" + line);
    writeTo(STD_ERROR_HANDLE, "err:" + line);
    const auto number = static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10));
    return ResetEvent(reinterpret_cast<HANDLE>(number)) ? 20 : 21;
}

BOOL WINAPI exitOnBreak(DWORD event)
{
    if (event != CTRL_BREAK_EVENT)
        return FALSE;
    ExitProcess(30);
}

int awaitBreak(const std::wstring& readyFile)
{
    if (!SetConsoleCtrlHandler(exitOnBreak, TRUE) || !test::writeFileAtomically(readyFile, "ready"))
        return 4;
    Sleep(kLifetimeMs);
    return 0;
}

LRESULT CALLBACK closingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(31);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int awaitClose(const std::wstring& readyFile)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = closingWindow;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TendwellAwaitClose";
    if (!RegisterClassW(&windowClass))
        return 4;
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"await-close", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                        100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window || !test::writeFileAtomically(readyFile, "ready"))
        return 5;
    SetTimer(nullptr, 0, kLifetimeMs, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER)
            return 6;
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

std::uint64_t ownProcessorTime()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto value = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return value(kernel) + value(user);
}

void spin(ULONGLONG untilTick)
{
    volatile std::uint64_t turns = 0;
    while (GetTickCount64() < untilTick)
        turns = turns + 1;
}

int use(const std::vector<std::wstring>& args)
{
    const unsigned long mebibytes = std::wcstoul(args[2].c_str(), nullptr, 10);
    const long busyMs = std::wcstol(args[3].c_str(), nullptr, 10);
    const std::wstring& readyFile = args[4];
    const bool withGrandchild = args.size() > 5;
    const test::Child grandchild
        = withGrandchild ? test::start(test::modulePath(), { L"use", args[2], args[5], args[6] }) : test::Child();
    if (withGrandchild && !grandchild.isStarted())
        return 5;
    if (withGrandchild && std::wcstol(args[5].c_str(), nullptr, 10) > 0)
        grandchild.waitForExit(kLifetimeMs);
    const std::size_t bytes = static_cast<std::size_t>(mebibytes) << 20;
    if (bytes > 0) {
        auto* memory
            = static_cast<volatile char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!memory)
            return 6;
        for (std::size_t at = 0; at < bytes; at += 4096)
            memory[at] = 1;
    }
    if (busyMs > 0) {
        spin(GetTickCount64() + static_cast<ULONGLONG>(busyMs));
        return test::writeFileAtomically(readyFile, std::to_string(ownProcessorTime())) ? 0 : 7;
    }
    if (!test::writeFileAtomically(readyFile, "ready"))
        return 7;
    if (busyMs < 0)
        spin(GetTickCount64() + kLifetimeMs);
    else
        Sleep(kLifetimeMs);
    return 0;
}

} // namespace

int main()
{
    const std::vector<std::wstring> args = arguments();
    const std::wstring mode = args.size() > 1 ? args[1] : std::wstring();
    const auto has = [&](std::size_t count) { return args.size() == count + 2; };
    if (mode == L"hold-mutex" && has(3))
        return holdMutex(args[2], args[3], args[4]);
    if (mode == L"probe-mutex" && has(1))
        return probeMutex(args[2]);
    if (mode == L"notice" && has(2))
        return win::showNotice(args[2], args[3]);
    if (mode == L"console" && has(0))
        return console();
    if (mode == L"tree" && has(1))
        return tree(args[2]);
    if (mode == L"supervise" && has(1))
        return supervise(args[2]);
    if (mode == L"wait-event" && has(1))
        return waitForEvent(args[2]);
    if (mode == L"probe-handle" && has(1))
        return probeHandle(args[2]);
    if (mode == L"await-break" && has(1))
        return awaitBreak(args[2]);
    if (mode == L"await-close" && has(1))
        return awaitClose(args[2]);
    if (mode == L"use" && (has(3) || has(5)))
        return use(args);
    if (mode == L"sleep" && (has(0) || has(1))) {
        Sleep(has(1) ? DWORD(std::wcstoul(args[2].c_str(), nullptr, 10)) : kLifetimeMs);
        return 0;
    }
    std::fprintf(stderr, "win_helper: unknown mode or wrong arguments\n");
    return 100;
}

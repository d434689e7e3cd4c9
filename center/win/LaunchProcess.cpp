#include "LaunchProcess.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

namespace
{

    // The program started last, kept only to see whether it still runs.
    SRWLOCK s_lock = SRWLOCK_INIT;
    HANDLE s_lastStarted = nullptr;

    bool lastStartedStillRuns()
    {
        return s_lastStarted && WaitForSingleObject(s_lastStarted, 0) == WAIT_TIMEOUT;
    }

    void keepLastStarted(HANDLE process)
    {
        if (s_lastStarted)
            CloseHandle(s_lastStarted);
        s_lastStarted = process;
    }

    // Call with s_lock held. The outcome's text goes into *text.
    bool start(const std::wstring& commandLine, std::wstring* text)
    {
        if (lastStartedStillRuns()) {
            *text = L"CreateProcess Failed " + std::to_wstring(static_cast<int>(ERROR_BUSY))
                + L": the program started last still runs";
            return false;
        }
        // CreateProcessW may write into the command line, so it gets a copy of its own.
        std::wstring buffer = commandLine;
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            *text = L"CreateProcess Failed " + std::to_wstring(static_cast<int>(GetLastError()));
            return false;
        }
        CloseHandle(info.hThread);
        keepLastStarted(info.hProcess);
        *text = L"CreateProcess Ok";
        return true;
    }

} // namespace

int launchProcess(const std::wstring& commandLine, std::wstring* report)
{
    std::wstring text;
    // Held across the check and the start, so two callers cannot both find no program running.
    AcquireSRWLockExclusive(&s_lock);
    const bool started = start(commandLine, &text);
    ReleaseSRWLockExclusive(&s_lock);

    OutputDebugStringW(text.c_str());
    if (report)
        *report = text;
    return started ? 0 : -1;
}

} // namespace win

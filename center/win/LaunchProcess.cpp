#include "LaunchProcess.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

int launchProcess(const std::wstring& commandLine, std::wstring* report)
{
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring buffer = commandLine;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    const bool started
        = CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();

    std::wstring text;
    if (started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        text = L"CreateProcess Ok";
    } else {
        text = L"CreateProcess Failed " + std::to_wstring(static_cast<int>(error));
    }
    OutputDebugStringW(text.c_str());
    if (report)
        *report = text;
    return started ? 0 : -1;
}

} // namespace win

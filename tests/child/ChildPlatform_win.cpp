#include "ChildPlatform.h"

#include <cstdlib>
#include <vector>

#include <windows.h>

namespace
{

// Filled before the handler is installed or while it waits for an event; the handler only reads them.
std::string g_endText;
long g_endDelayMs = 0;

BOOL WINAPI ignoreEvent(DWORD)
{
    return TRUE;
}

BOOL WINAPI onEndEvent(DWORD)
{
    ChildPlatform::writeAll(ChildPlatform::Stream::Output, g_endText);
    ::Sleep(DWORD(g_endDelayMs));
    ::ExitProcess(0);
}

std::wstring ownPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            std::exit(72);
        if (length < path.size())
            return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

std::wstring widened(const std::string& text)
{
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

} // namespace

namespace ChildPlatform
{

void writeAll(Stream stream, const std::string& bytes)
{
    const HANDLE handle = ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) || written == 0)
            std::exit(70);
        done += written;
    }
}

void sleepForever()
{
    for (;;)
        ::Sleep(INFINITE);
}

long processId()
{
    return long(::GetCurrentProcessId());
}

void spawnGrandchild(const std::string& pidFile, bool ownGroup)
{
    std::wstring commandLine = L"\"" + ownPath() + L"\" --pid-file \"" + widened(pidFile) + L"\" --sleep -1";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    const DWORD flags = ownGroup ? CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS : 0;
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &process))
        std::exit(72);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

void ignoreEndRequests()
{
    // Inherited by children: Ctrl+C stays ignored in a process started from here.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::SetConsoleCtrlHandler(ignoreEvent, TRUE);
}

void setEndRequestDelay(long delayMs)
{
    g_endDelayMs = delayMs;
}

void onEndRequest(const std::string& text)
{
    g_endText = text;
    ::SetConsoleCtrlHandler(onEndEvent, TRUE);
}

void crash()
{
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

} // namespace ChildPlatform

/*
 * Starts a child program suspended and owns its process and thread handles until the object is
 * destroyed. After create() the caller either calls resume() or, when the start cannot be
 * completed, terminate(); no code of the program runs in between. Until create() succeeds the
 * handles are null, and the other methods check for that.
 */
#include "ProbeProcess.h"

#include "ChildLaunch.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

namespace
{

    std::wstring systemText(DWORD code)
    {
        wchar_t* text = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // When the system has no text for the code, length is 0 and text stays null, which
        // LocalFree accepts; code 5 would then read "error 5".
        std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
        LocalFree(text);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.pop_back();
        return message;
    }

} // namespace

ProbeProcess::~ProbeProcess()
{
    if (m_thread)
        CloseHandle(m_thread);
    if (m_process)
        CloseHandle(m_process);
}

bool ProbeProcess::create(const std::vector<std::wstring>& argv, const std::wstring& folder,
                          const std::vector<std::wstring>* environment, std::wstring* error)
{
    if (argv.empty()) {
        *error = L"no program";
        return false;
    }
    // Kept in a writable string because CreateProcessW may change the command line in place.
    std::wstring line = commandLine(argv.front(), { argv.begin() + 1, argv.end() });
    std::wstring block = environment ? environmentBlock(*environment) : std::wstring();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created {};
    const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, environment ? block.data() : nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &created)) {
        *error = systemText(GetLastError());
        return false;
    }
    m_process = created.hProcess;
    m_thread = created.hThread;
    m_pid = created.dwProcessId;
    return true;
}

bool ProbeProcess::resume()
{
    return m_thread && resumeThread(m_thread);
}

void ProbeProcess::terminate(unsigned int exitCode)
{
    if (m_process)
        terminateProcess(m_process, exitCode);
}

void* ProbeProcess::duplicateHandle() const
{
    // Qualified, since the member of the same name hides the free function here.
    return m_process ? win::duplicateHandle(m_process) : nullptr;
}

unsigned long ProbeProcess::exitCode() const
{
    DWORD code = 0;
    // While the process still runs the system reports 259 (STILL_ACTIVE), so wait for its end
    // first; -1 cast to unsigned means no process or a failed query.
    if (!m_process || !GetExitCodeProcess(m_process, &code))
        return static_cast<unsigned long>(-1);
    return code;
}

} // namespace win

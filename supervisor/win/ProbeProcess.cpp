#include "ProbeProcess.h"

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
        std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
        LocalFree(text);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.pop_back();
        return message;
    }

    void appendQuoted(std::wstring& line, const std::wstring& argument)
    {
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += argument;
            return;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count only before a quote: doubled there, and the quote escaped.
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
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
    std::wstring line = commandLine(argv);
    std::wstring block;
    if (environment) {
        for (const std::wstring& entry : *environment) {
            block += entry;
            block += L'\0';
        }
        block += L'\0';
    }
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
    return m_thread && ResumeThread(m_thread) != static_cast<DWORD>(-1);
}

void ProbeProcess::terminate(unsigned int exitCode)
{
    if (m_process)
        TerminateProcess(m_process, exitCode);
}

void* ProbeProcess::duplicateHandle() const
{
    HANDLE copy = nullptr;
    if (!m_process
        || !DuplicateHandle(GetCurrentProcess(), m_process, GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

unsigned long ProbeProcess::exitCode() const
{
    DWORD code = 0;
    if (!m_process || !GetExitCodeProcess(m_process, &code))
        return static_cast<unsigned long>(-1);
    return code;
}

std::wstring commandLine(const std::vector<std::wstring>& argv)
{
    std::wstring line;
    for (const std::wstring& argument : argv) {
        if (!line.empty())
            line += L' ';
        appendQuoted(line, argument);
    }
    return line;
}

} // namespace win

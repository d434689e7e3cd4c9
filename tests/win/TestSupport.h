#pragma once

// Small helpers for the Windows layer tests: checks that count failures, child processes of the fixture
// program win_helper.exe, polling waits and temporary folders.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test
{

inline int& failureCount()
{
    static int count = 0;
    return count;
}

inline bool check(bool ok, const char* what, const char* file, int line)
{
    if (!ok) {
        ++failureCount();
        std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what);
        std::fflush(stderr);
    }
    return ok;
}

#define CHECK(condition) test::check(static_cast<bool>(condition), #condition, __FILE__, __LINE__)

inline void section(const char* name)
{
    std::printf("-- %s\n", name);
    std::fflush(stdout);
}

inline int finish()
{
    std::printf(failureCount() ? "%d check(s) failed\n" : "all checks passed\n", failureCount());
    return failureCount() ? 1 : 0;
}

inline std::string narrow(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    return result;
}

inline std::wstring modulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

inline std::wstring helperPath()
{
    const std::wstring self = modulePath();
    return self.substr(0, self.find_last_of(L'\\') + 1) + L"win_helper.exe";
}

// Unique within the machine, so runs of the 32- and 64-bit suites cannot meet by accident.
inline std::wstring uniqueName(const std::wstring& prefix)
{
    static unsigned serial = 0;
    return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
}

inline bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 30000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// A child process; one still running when the object goes is killed, so a failing test leaves no strays.
class Child
{
public:
    Child() = default;
    explicit Child(const PROCESS_INFORMATION& info)
        : m_info(info)
    {
    }
    Child(Child&& other) noexcept
        : m_info(std::exchange(other.m_info, PROCESS_INFORMATION {}))
    {
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (m_info.hProcess && WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_info.hProcess, 99);
        if (m_info.hThread)
            CloseHandle(m_info.hThread);
        if (m_info.hProcess)
            CloseHandle(m_info.hProcess);
    }

    bool isStarted() const { return m_info.hProcess != nullptr; }
    HANDLE handle() const { return m_info.hProcess; }
    DWORD pid() const { return m_info.dwProcessId; }
    bool waitForExit(DWORD timeoutMs = 30000) const
    {
        return m_info.hProcess && WaitForSingleObject(m_info.hProcess, timeoutMs) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(m_info.hProcess, &code);
        return code;
    }
    bool kill(UINT exitCode) const { return TerminateProcess(m_info.hProcess, exitCode) && waitForExit(); }

private:
    PROCESS_INFORMATION m_info {};
};

inline std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args)
        line += L" \"" + arg + L"\"";
    return line;
}

inline Child start(const std::wstring& program, const std::vector<std::wstring>& args, DWORD flags = 0)
{
    std::wstring line = commandLine(program, args);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", narrow(line).c_str(), GetLastError());
        return Child();
    }
    return Child(info);
}

// Exit code of a helper run to its end, or -1 when it could not be started or did not end in time.
inline long run(const std::wstring& program, const std::vector<std::wstring>& args)
{
    const Child child = start(program, args);
    if (!child.waitForExit())
        return -1;
    return static_cast<long>(child.exitCode());
}

inline bool fileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Also while another process has the file open to write to it.
inline std::string readFile(const std::wstring& path)
{
    std::string content;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

// Writes to a temporary name first, so a reader polling for path never sees half a file.
inline bool writeFileAtomically(const std::wstring& path, const std::string& content)
{
    const std::wstring temporary = path + L".part";
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)
        && written == content.size();
    CloseHandle(file);
    return ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// A fresh folder under the temporary directory, removed with everything in it at the end.
class TempDir
{
public:
    TempDir()
    {
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        m_path = std::wstring(base, length) + uniqueName(L"tendwell-win");
        if (!CreateDirectoryW(m_path.c_str(), nullptr))
            m_path.clear();
    }
    ~TempDir()
    {
        if (!m_path.empty())
            removeTree(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::wstring& path() const { return m_path; }
    std::wstring filePath(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    static void removeTree(const std::wstring& dir)
    {
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = dir + L"\\" + name;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring m_path;
};

} // namespace test

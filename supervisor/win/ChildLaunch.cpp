#include "ChildLaunch.h"

#include "InheritedHandles.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace win
{

namespace
{

    // The pipe's own buffer: what the program may write before it waits for our read.
    constexpr DWORD kPipeBufferBytes = 64 * 1024;

    struct Handle {
        HANDLE value = nullptr;
        Handle() = default;
        explicit Handle(HANDLE h)
            : value(h == INVALID_HANDLE_VALUE ? nullptr : h)
        {
        }
        ~Handle()
        {
            if (value)
                CloseHandle(value);
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        HANDLE release()
        {
            const HANDLE h = value;
            value = nullptr;
            return h;
        }
    };

    std::wstring uniquePipeName()
    {
        static std::atomic<unsigned long> serial { 0 };
        return L"\\\\.\\pipe\\tendwell-output-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(++serial) + L"-" + std::to_wstring(GetTickCount64());
    }

    // Ours is the server end, overlapped; the child's a plain inheritable client end, as a console program expects.
    bool makeOutputPipe(Handle& ours, Handle& theirs)
    {
        const std::wstring name = uniquePipeName();
        // The first instance only: a pipe of the same name made by someone else is refused, not joined.
        ours.value
            = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                               kPipeBufferBytes, 0, nullptr);
        if (ours.value == INVALID_HANDLE_VALUE) {
            ours.value = nullptr;
            return false;
        }
        SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
        theirs.value = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (theirs.value == INVALID_HANDLE_VALUE) {
            theirs.value = nullptr;
            return false;
        }
        return true;
    }

    bool makeInputPipe(Handle& ours, Handle& theirs)
    {
        SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
        if (!CreatePipe(&theirs.value, &ours.value, &inheritable, 0))
            return false;
        return SetHandleInformation(ours.value, HANDLE_FLAG_INHERIT, 0);
    }

    // Backslashes count as themselves except before a quote, where each is doubled and the quote escaped.
    void appendQuoted(std::wstring& line, const std::wstring& argument)
    {
        if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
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
            if (c == L'"')
                line.append(backslashes * 2 + 1, L'\\');
            else
                line.append(backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }

} // namespace

std::wstring environmentBlock(const std::vector<std::wstring>& environment)
{
    std::wstring block;
    for (const std::wstring& entry : environment) {
        block += entry;
        block += L'\0';
    }
    // An empty block still ends with two.
    if (block.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    // A program name holds no quote on Windows; quoted whole, its spaces are its own.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        line += L' ';
        appendQuoted(line, argument);
    }
    return line;
}

LaunchedChild launchSuspended(const LaunchRequest& request)
{
    LaunchedChild child;
    Handle output;
    Handle childOutput;
    Handle input;
    Handle childInput;
    if (!makeOutputPipe(output, childOutput) || !makeInputPipe(input, childInput)) {
        child.error = GetLastError();
        return child;
    }
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.value;
    startup.hStdOutput = childOutput.value;
    startup.hStdError = childOutput.value;
    InheritedHandles inherited(startup);
    if (!inherited.isValid()) {
        child.error = GetLastError();
        child.handleListFailed = true;
        return child;
    }
    // Created suspended, it starts nothing before it is in its job. A process group of its own is what a stop's
    // CTRL_BREAK_EVENT goes to; without a console of ours, it gets one without a window, as a service should.
    DWORD flags
        = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!GetConsoleWindow())
        flags |= CREATE_NO_WINDOW;
    std::wstring line = request.commandLine;
    std::wstring environment;
    if (request.ownEnvironment)
        environment = environmentBlock(request.environment);
    PROCESS_INFORMATION created {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherited.handles().empty(), flags,
                        request.ownEnvironment ? environment.data() : nullptr,
                        request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str(),
                        inherited.startupInfo(), &created)) {
        child.error = GetLastError();
        return child;
    }
    child.process = created.hProcess;
    child.thread = created.hThread;
    child.pid = created.dwProcessId;
    child.output = output.release();
    child.input = input.release();
    return child;
}

bool resumeThread(void* thread)
{
    return thread && ResumeThread(thread) != static_cast<DWORD>(-1);
}

bool exitCodeOf(void* process, unsigned long& code)
{
    DWORD value = 0;
    if (!process || !GetExitCodeProcess(process, &value) || value == STILL_ACTIVE) {
        // A program may end with STILL_ACTIVE's own value: only the handle's signal tells for sure.
        if (process && value == STILL_ACTIVE && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            code = value;
            return true;
        }
        return false;
    }
    code = value;
    return true;
}

bool waitForEnd(void* process, int msecs)
{
    return process && WaitForSingleObject(process, msecs < 0 ? INFINITE : DWORD(msecs)) == WAIT_OBJECT_0;
}

bool terminateProcess(void* process, unsigned int exitCode)
{
    return process && TerminateProcess(process, exitCode);
}

unsigned long bytesInPipe(void* pipe)
{
    DWORD available = 0;
    if (!pipe || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return 0;
    return available;
}

void* duplicateHandle(void* handle)
{
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!handle || !DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void closeHandle(void*& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace win

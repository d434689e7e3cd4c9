// launchSuspended and commandLine with real children: the command line read back as the arguments were given, the
// merged output through our overlapped end of the pipe, the standard input that stays open, the exit code, and a
// child that inherits nothing but its own pipe ends.

#include "TestSupport.h"

#include "supervisor/win/ChildLaunch.h"

#include <shellapi.h>

namespace
{

std::vector<std::wstring> readBack(const std::wstring& line)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; words && i < count; ++i)
        arguments.emplace_back(words[i]);
    LocalFree(words);
    return arguments;
}

void testCommandLines()
{
    test::section("command lines read back as the arguments were given");
    const std::vector<std::vector<std::wstring>> rows {
        {},
        { L"plain", L"two words", L"" },
        { L"tab\there", L"quote\"inside", L"\"quoted\"" },
        { L"back\\slash", L"ends with\\", L"ends\\\\", L"slash before \\\"quote" },
        { L"\\\\server\\share\\a b\\", L"中文 参数", L"--flag=a\"b c" },
    };
    for (const std::vector<std::wstring>& arguments : rows) {
        const std::wstring line = win::commandLine(L"C:\\Program Files\\app.exe", arguments);
        int count = 0;
        LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
        CHECK(words && count >= 1 && std::wstring(words[0]) == L"C:\\Program Files\\app.exe");
        LocalFree(words);
        if (!CHECK(readBack(line) == arguments))
            std::fprintf(stderr, "  line: %s\n", test::narrow(line).c_str());
    }
}

HANDLE inheritableEvent()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CHECK(event && SetHandleInformation(event, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    return event;
}

void closeAll(win::LaunchedChild& child)
{
    win::closeHandle(child.process);
    win::closeHandle(child.thread);
    win::closeHandle(child.output);
    win::closeHandle(child.input);
}

// All the child writes until its pipe ends break, read as the loop reads: overlapped.
std::string readToEnd(void* pipe, OVERLAPPED& overlapped, char* buffer, DWORD size, bool pending)
{
    std::string text;
    for (;;) {
        DWORD got = 0;
        if (!pending && !ReadFile(pipe, buffer, size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
            return text;
        pending = false;
        if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE))
            return text;
        text.append(buffer, got);
    }
}

void testLaunch()
{
    test::section("a child made suspended, its output on our overlapped pipe, nothing else inherited");
    HANDLE probe = inheritableEvent();
    win::LaunchRequest request;
    request.commandLine = win::commandLine(
        test::helperPath(), { L"probe-handle", std::to_wstring(reinterpret_cast<std::uintptr_t>(probe)) });
    win::LaunchedChild child = win::launchSuspended(request);
    if (!CHECK(child.process && child.thread && child.output && child.input && child.pid != 0)) {
        std::fprintf(stderr, "  error %lu\n", child.error);
        CloseHandle(probe);
        return;
    }
    unsigned long code = 0;
    CHECK(!win::exitCodeOf(child.process, code));

    // Overlapped: a read of the empty pipe is left under way instead of holding this thread.
    OVERLAPPED overlapped {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[64];
    const bool pending
        = !ReadFile(child.output, buffer, sizeof buffer, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING;
    CHECK(pending);
    // Suspended, it has read nothing of its input and written nothing.
    Sleep(100);
    CHECK(WaitForSingleObject(overlapped.hEvent, 0) == WAIT_TIMEOUT);

    DWORD written = 0;
    CHECK(WriteFile(child.input, "hello", 5, &written, nullptr) && written == 5);
    CHECK(win::resumeThread(child.thread));
    const std::string output = readToEnd(child.output, overlapped, buffer, sizeof buffer, pending);
    CHECK(output == "out:helloerr:hello");
    CHECK(win::waitForEnd(child.process, 30000));
    CHECK(win::exitCodeOf(child.process, code) && code == 21);
    CHECK(WaitForSingleObject(probe, 0) == WAIT_OBJECT_0);
    CHECK(win::bytesInPipe(child.output) == 0);
    CloseHandle(overlapped.hEvent);
    CloseHandle(probe);
    closeAll(child);
}

void testEndAndFailure()
{
    test::section("a child's end as its handle and code tell it; a program that is not there");
    win::LaunchRequest request;
    // Ten seconds, not the helper's two minutes: should a child outlive its kill under Wine, it holds the test's
    // output (and ctest's wait) no longer than that.
    request.commandLine = win::commandLine(test::helperPath(), { L"sleep", L"10000" });
    win::LaunchedChild child = win::launchSuspended(request);
    CHECK(child.process != nullptr);
    CHECK(win::resumeThread(child.thread));
    CHECK(!win::waitForEnd(child.process, 50));
    void* copy = win::duplicateHandle(child.process);
    CHECK(copy != nullptr);
    CHECK(win::terminateProcess(child.process, 0xf291));
    CHECK(win::waitForEnd(copy, 30000));
    unsigned long code = 0;
    CHECK(win::exitCodeOf(copy, code) && code == 0xf291);
    win::closeHandle(copy);
    CHECK(copy == nullptr);
    closeAll(child);

    request.commandLine = win::commandLine(L"C:\\no such folder\\missing.exe", {});
    const win::LaunchedChild missing = win::launchSuspended(request);
    CHECK(!missing.process && !missing.output && !missing.input);
    CHECK(missing.error == ERROR_FILE_NOT_FOUND || missing.error == ERROR_PATH_NOT_FOUND);
    CHECK(!missing.handleListFailed);

    request.commandLine = win::commandLine(test::helperPath(), { L"sleep", L"10000" });
    request.workingDirectory = L"C:\\no such folder";
    const win::LaunchedChild noFolder = win::launchSuspended(request);
    CHECK(!noFolder.process && noFolder.error != 0);
}

} // namespace

int main()
{
    testCommandLines();
    testLaunch();
    testEndAndFailure();
    return test::finish();
}

// The debug console, opened by a helper started without a console, as the GUI program is; the helper writes
// through stdout and stderr and reads the console's screen back.

#include "TestSupport.h"

namespace
{

// Wine's C runtime refuses to reopen a stream that has no handle behind it, which is how a GUI program
// started without standard handles begins; Windows reopens it. So the helper gets standard output and error
// on NUL: the reopening onto the console is still what puts the text there.
test::Child startWithoutConsole(const std::wstring& program, const std::vector<std::wstring>& args)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
    std::wstring line = test::commandLine(program, args);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info {};
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(nul);
    return started ? test::Child(info) : test::Child();
}

} // namespace

int main()
{
    test::section("stdout and stderr text written after opening is on the console");
    const test::Child helper = startWithoutConsole(test::helperPath(), { L"console" });
    CHECK(helper.waitForExit());
    const DWORD code = helper.exitCode();
    CHECK((code & 4) == 0); // the screen could be read at all
    CHECK((code & 1) == 0); // the stdout line is on it
    CHECK((code & 2) == 0); // the stderr line is on it
    CHECK(code < 8);
    return test::finish();
}

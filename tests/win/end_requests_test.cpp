// Requests to end the process: console events and the end of the session, delivered to a copy of this program in
// its helper role. Wine passes a Ctrl+C only to the console of the process that generates it, so the helper makes a
// console of its own and sends its events itself; the session's messages are sent from here, as Windows sends them.
// Wine sends no event when a console is closed, nor at logoff or shutdown, so those are not tested here.
//
//   end_requests_test --helper MODE LOG   MODE: console, console-twice, console-then-session or session
//
// The helper notes what it hears in LOG, one line each: "ready", "requested" (the first request, on whatever thread
// it comes), "ending" (the request reached the main thread), "session ending", "ended" (the end is done).

#include "TestSupport.h"

#include "app/win/EndRequests.h"

#include <shellapi.h>

namespace
{

constexpr DWORD kLifetimeMs = 120000;

void note(const std::wstring& log, const std::string& line)
{
    // One appending write per line keeps the helper's two threads from mixing their lines.
    const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool pressCtrlC(const std::wstring& log)
{
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        note(log, "cannot generate Ctrl+C, error " + std::to_string(GetLastError()));
        return false;
    }
    return true;
}

// Plays the program: the request is passed to the main thread, whose end is either done at once or, in the modes
// that send a second request, not done until the session ends.
int helper(const std::wstring& mode, const std::wstring& log)
{
    const bool console = mode.rfind(L"console", 0) == 0;
    const bool holds = mode != L"console" && mode != L"session";
    const DWORD mainThread = GetCurrentThreadId();
    bool sessionEnded = false;
    win::EndRequests requests(
        [&] {
            note(log, "requested");
            PostThreadMessageW(mainThread, WM_APP, 0, 0);
        },
        [&] {
            note(log, "session ending");
            sessionEnded = true;
        });
    if (!requests.isActive())
        return 3;
    if (console) {
        // Started from a Unix shell the helper has none, or one without Ctrl+C.
        FreeConsole();
        if (!AllocConsole())
            return 4;
    }
    note(log, "ready");
    if (console && !pressCtrlC(log))
        return 5;

    const ULONGLONG deadline = GetTickCount64() + kLifetimeMs;
    while (!sessionEnded && GetTickCount64() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.hwnd || message.message != WM_APP) {
                DispatchMessageW(&message);
                continue;
            }
            note(log, "ending");
            if (mode == L"console-twice" && !pressCtrlC(log))
                return 6;
            if (!holds) {
                note(log, "ended");
                requests.finished();
                return 0;
            }
        }
    }
    return sessionEnded ? 0 : 7;
}

struct Found {
    DWORD pid;
    HWND window;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM found)
{
    auto& wanted = *reinterpret_cast<Found*>(found);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid != wanted.pid || std::wstring(className) != win::EndRequests::kWindowClass)
        return TRUE;
    wanted.window = window;
    return FALSE;
}

// The helper's hidden window: top-level, as the end of the session is only sent to those.
HWND windowOf(const test::Child& child)
{
    Found found { child.pid(), nullptr };
    test::waitUntil([&] {
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&found));
        return found.window != nullptr;
    });
    return found.window;
}

LRESULT sendToWindow(HWND window, UINT message, WPARAM wParam)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, message, wParam, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer))
        return -1;
    return static_cast<LRESULT>(answer);
}

class Run
{
public:
    explicit Run(const std::wstring& mode)
        : m_log(m_dir.filePath(L"helper.log"))
        , m_child(test::start(test::modulePath(), { L"--helper", mode, m_log }))
    {
    }

    const test::Child& child() const { return m_child; }
    std::string log() const { return test::readFile(m_log); }
    bool logged(const std::string& line) const { return log().find(line + "\n") != std::string::npos; }
    bool waitForLine(const std::string& line) const
    {
        return test::waitUntil([&] { return logged(line); });
    }

private:
    test::TempDir m_dir;
    std::wstring m_log;
    test::Child m_child;
};

void consoleRequestEndsInOrder()
{
    test::section("Ctrl+C: the request reaches the main thread, whose end runs to its close");
    const Run run(L"console");
    CHECK(run.child().waitForExit());
    CHECK(run.child().exitCode() == 0);
    CHECK(run.log() == "ready\nrequested\nending\nended\n");
}

void secondConsoleRequestEndsAtOnce()
{
    test::section("a second Ctrl+C while ending ends the process at once");
    const Run run(L"console-twice");
    CHECK(run.child().waitForExit());
    CHECK(run.child().exitCode() == win::EndRequests::kSecondRequestExitCode);
    CHECK(run.log() == "ready\nrequested\nending\n");
}

void sessionEndIsAnsweredBeforeTheMessageReturns()
{
    test::section("the end of the session: nothing on the query or a cancelled end, all of it before WM_ENDSESSION "
                  "returns");
    const Run run(L"session");
    CHECK(run.waitForLine("ready"));
    const HWND window = windowOf(run.child());
    CHECK(window);
    if (!window)
        return;
    CHECK(sendToWindow(window, WM_QUERYENDSESSION, 0) == TRUE);
    CHECK(sendToWindow(window, WM_ENDSESSION, FALSE) == 0);
    CHECK(!run.child().waitForExit(300));
    CHECK(run.log() == "ready\n");

    CHECK(sendToWindow(window, WM_ENDSESSION, TRUE) == 0);
    CHECK(run.log().rfind("ready\nrequested\nsession ending\n", 0) == 0);
    CHECK(run.child().waitForExit());
    CHECK(run.child().exitCode() == 0);
}

void sessionEndDuringAConsoleRequestedEnd()
{
    test::section("the session ending while a Ctrl+C is answered: no second request, the end still completed");
    const Run run(L"console-then-session");
    CHECK(run.waitForLine("ending"));
    const HWND window = windowOf(run.child());
    CHECK(window);
    if (!window)
        return;
    CHECK(sendToWindow(window, WM_ENDSESSION, TRUE) == 0);
    CHECK(run.child().waitForExit());
    CHECK(run.child().exitCode() == 0);
    CHECK(run.log() == "ready\nrequested\nending\nsession ending\n");
}

std::vector<std::wstring> arguments()
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return args;
}

} // namespace

int main()
{
    const std::vector<std::wstring> args = arguments();
    if (args.size() == 4 && args[1] == L"--helper")
        return helper(args[2], args[3]);

    consoleRequestEndsInOrder();
    secondConsoleRequestEndsAtOnce();
    sessionEndIsAnsweredBeforeTheMessageReturns();
    sessionEndDuringAConsoleRequestedEnd();
    return test::finish();
}

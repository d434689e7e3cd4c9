#include "EndRequests.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>
#include <utility>

namespace
{

// A console handler takes no context: the one instance's state lives here.
// The lock keeps the instance from going away while a console handler calls into it.
std::mutex g_mutex;
std::function<void()> g_requested;
bool g_asked = false;
// Touched on the instance's own thread only.
std::function<void()> g_sessionEnding;
// Never closed: a console handler may still be waiting on it after the instance has gone.
HANDLE g_finished = nullptr;

enum class Request { First, Again, Unheard };

Request takeRequest()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_requested)
        return Request::Unheard;
    if (std::exchange(g_asked, true))
        return Request::Again;
    g_requested();
    return Request::First;
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const bool endsProcess = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!endsProcess && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    switch (takeRequest()) {
    case Request::Unheard:
        return FALSE;
    case Request::Again:
        TerminateProcess(GetCurrentProcess(), win::EndRequests::kSecondRequestExitCode);
        return TRUE;
    case Request::First:
        break;
    }
    // Windows ends the process as soon as the handler returns from these.
    if (endsProcess)
        WaitForSingleObject(g_finished, win::EndRequests::kConsoleWaitMs);
    return TRUE;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        // Nothing ends yet: another program may still cancel the end of the session.
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            takeRequest();
            if (g_sessionEnding)
                g_sessionEnding();
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

namespace win
{

EndRequests::EndRequests(std::function<void()> requested, std::function<void()> sessionEnding)
{
    if (!g_finished)
        g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_finished);
    g_sessionEnding = std::move(sessionEnding);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_requested = std::move(requested);
        g_asked = false;
    }
    m_consoleHandler = SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClassInfo {};
    windowClassInfo.cbSize = sizeof windowClassInfo;
    windowClassInfo.lpfnWndProc = windowProcedure;
    windowClassInfo.hInstance = module;
    windowClassInfo.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClassInfo); // fails harmlessly when an earlier instance registered it
    m_window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
}

EndRequests::~EndRequests()
{
    finished();
    if (m_consoleHandler)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (m_window)
        DestroyWindow(static_cast<HWND>(m_window));
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    g_sessionEnding = nullptr;
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_requested = nullptr;
}

void EndRequests::finished()
{
    if (g_finished)
        SetEvent(g_finished);
}

} // namespace win

#pragma once

#include <functional>

namespace win
{

// The ways Windows asks a process to end, handed on as callbacks: the console's control events (Ctrl+C, Ctrl+Break,
// the console closed, logoff, shutdown) and the end of the session, which a process with windows hears of only as
// WM_QUERYENDSESSION and WM_ENDSESSION, here on a hidden top-level window of its own (a message-only window hears no
// broadcast). A console event that comes while the first request is being answered ends the process at once.
// One instance per process, made and destroyed on a thread that dispatches window messages.
class EndRequests final
{
public:
    static constexpr const wchar_t* kWindowClass = L"TendwellEndRequests";
    // What Windows itself reports for a process ended by Ctrl+C.
    static constexpr unsigned long kSecondRequestExitCode = 0xC000013AUL; // STATUS_CONTROL_C_EXIT
    // Windows waits about 5 s for a console handler before it ends the process; a slower end is cut short anyway.
    static constexpr unsigned long kConsoleWaitMs = 4500;

    // requested: the first request, once, on any thread (console events come on a thread of their own); it should
    // only pass the request on. sessionEnding: on this object's thread when the session ends (WM_ENDSESSION), after
    // requested; the process is ended as soon as it returns, so it does what must be done before then.
    EndRequests(std::function<void()> requested, std::function<void()> sessionEnding);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

    // Both the console handler and the window are in place.
    bool isActive() const { return m_consoleHandler && m_window; }
    // The end is done: a console event after which Windows ends the process (close, logoff, shutdown) is answered.
    void finished();

private:
    bool m_consoleHandler = false;
    void* m_window = nullptr;
};

} // namespace win

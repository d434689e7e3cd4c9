#include "EndRequest.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>

namespace win
{

namespace
{

    struct WindowSearch {
        DWORD processId;
        int posted;
    };

    BOOL CALLBACK closeIfOwned(HWND window, LPARAM data)
    {
        auto& search = *reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search.processId && PostMessageW(window, WM_CLOSE, 0, 0))
            ++search.posted;
        return TRUE;
    }

} // namespace

bool sendCtrlBreak(unsigned long processGroupId)
{
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processGroupId))
        return true;
    // A process has one console at a time, so two stops must not borrow at once. AttachConsole fails while we have
    // a console of our own, which is then kept.
    static std::mutex borrowing;
    const std::lock_guard<std::mutex> lock(borrowing);
    if (!AttachConsole(processGroupId))
        return false;
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processGroupId);
    FreeConsole();
    return sent;
}

int closeTopLevelWindows(unsigned long processId)
{
    WindowSearch search { processId, 0 };
    EnumWindows(closeIfOwned, reinterpret_cast<LPARAM>(&search));
    return search.posted;
}

bool askToEnd(unsigned long processId)
{
    const bool broken = sendCtrlBreak(processId);
    return closeTopLevelWindows(processId) > 0 || broken;
}

} // namespace win

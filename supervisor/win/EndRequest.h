#pragma once

namespace win
{

// A request to end, made as Windows itself makes one, to a process created with CREATE_NEW_PROCESS_GROUP (so that it
// leads a process group of its own): CTRL_BREAK_EVENT to that group, and WM_CLOSE to each of its top-level windows.
// True when either reached it.
bool askToEnd(unsigned long processId);

// CTRL_BREAK_EVENT to the process group, through our console when it shares it, else through the group leader's own
// console, borrowed for the moment. False when no console carries it (a program without one, say).
bool sendCtrlBreak(unsigned long processGroupId);

// Posts WM_CLOSE to every top-level window of the process; returns how many there were.
int closeTopLevelWindows(unsigned long processId);

} // namespace win

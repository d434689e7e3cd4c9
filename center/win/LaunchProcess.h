#pragma once

#include <string>

namespace win
{

// Starts commandLine without waiting for it, unless the program it started last still runs: then it starts
// nothing, so callers cannot pile up processes. Safe to call from several threads. Returns 0 when it was
// started, -1 when not. The outcome goes to the debugger output and, when report is given, into *report:
// "CreateProcess Ok", "CreateProcess Failed <error code>", or for a refusal
// "CreateProcess Failed 170: the program started last still runs" (170 is ERROR_BUSY).
int launchProcess(const std::wstring& commandLine, std::wstring* report = nullptr);

} // namespace win

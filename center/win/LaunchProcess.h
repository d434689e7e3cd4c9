#pragma once

#include <string>

namespace win
{

// Starts commandLine without waiting for or tracking the program. Returns 0 when it was started, -1 when not.
// The outcome ("CreateProcess Ok" or "CreateProcess Failed <error code>") goes to the debugger output and,
// when report is given, into *report.
int launchProcess(const std::wstring& commandLine, std::wstring* report = nullptr);

} // namespace win

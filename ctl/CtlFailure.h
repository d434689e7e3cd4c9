#pragma once

#include <stdexcept>
#include <string>

// The program's exit codes, which scripts test.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1; // refused or failed: 401, 404, an error reply, a reply that makes no sense
constexpr int kExitUsage = 2; // bad use: unknown command or option, a missing argument, an ambiguous name
constexpr int kExitNoAnswer = 3; // nothing answering: connection refused, no reply in time

// Why a command cannot go on, and the exit code that says so. The message is for standard error: one line, and the
// candidates of an ambiguous name on lines after it.
class CtlFailure final : public std::runtime_error
{
public:
    CtlFailure(int exitCode, const std::string& message)
        : std::runtime_error(message)
        , m_exitCode(exitCode)
    {
    }

    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

#pragma once

#include <string>
#include <vector>

namespace win
{

// A probe's program as CreateProcessW starts it: suspended, with no handle of ours and no window, resumed once the
// caller has put it in its job. Its output goes to a console nobody sees.
class ProbeProcess
{
public:
    ProbeProcess() = default;
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // environment: "NAME=value" entries, or none given for ours. False with the system's reason on failure.
    bool create(const std::vector<std::wstring>& argv, const std::wstring& folder,
                const std::vector<std::wstring>* environment, std::wstring* error);
    bool resume();
    // Ends it alone, as one that never ran: for a start that could not be finished.
    void terminate(unsigned int exitCode);
    unsigned long processId() const { return m_pid; }
    // A handle of the process of the caller's own, to wait on and close.
    void* duplicateHandle() const;
    // Once it has ended.
    unsigned long exitCode() const;

private:
    void* m_process = nullptr;
    void* m_thread = nullptr;
    unsigned long m_pid = 0;
};

} // namespace win

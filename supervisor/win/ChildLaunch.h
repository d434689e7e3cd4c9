#pragma once

#include <string>
#include <vector>

namespace win
{

// What a child is started with.
struct LaunchRequest {
    std::wstring commandLine; // as commandLine() makes it
    std::wstring workingDirectory; // empty: this process's
    bool ownEnvironment = false; // else it inherits this process's
    std::vector<std::wstring> environment; // "NAME=value" each, with ownEnvironment
};

// A child created suspended, leading a process group of its own, with its standard output and error on one named
// pipe whose reading end is ours, opened for overlapped reads, and its standard input on a pipe that stays open and
// empty. It inherits those ends and nothing else, so that launches made side by side do not hand each other's pipes
// on. The caller closes each handle with closeHandle(); without a process, error holds why.
struct LaunchedChild {
    void* process = nullptr;
    void* thread = nullptr;
    void* output = nullptr;
    void* input = nullptr; // never written
    unsigned long pid = 0;
    unsigned long error = 0; // the system's error code
    bool handleListFailed = false; // the child could not be kept from inheriting other handles
};
LaunchedChild launchSuspended(const LaunchRequest& request);

// The block CreateProcessW takes as a child's own environment: each "NAME=value" ended by a NUL, then one more.
std::wstring environmentBlock(const std::vector<std::wstring>& environment);

// The command line that CreateProcessW and the C runtime read back as the program and these arguments.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

bool resumeThread(void* thread);
// False while the process runs.
bool exitCodeOf(void* process, unsigned long& code);
// True once the process has ended; a negative time waits for ever.
bool waitForEnd(void* process, int msecs);
bool terminateProcess(void* process, unsigned int exitCode);
// What is waiting in the pipe to be read; 0 when it cannot tell.
unsigned long bytesInPipe(void* pipe);
// A handle of the same object that the caller owns; null on failure.
void* duplicateHandle(void* handle);
void closeHandle(void*& handle);

} // namespace win

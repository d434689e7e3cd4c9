#pragma once

#include <string>

// What tendwell_child does differently on each system: its output, its process, its children and how it is asked
// to end (Linux: signals; Windows: console control events).
namespace ChildPlatform
{

enum class Stream { Output, Error };

// Writes every byte, unbuffered and untranslated; exits with 70 when the other end is gone.
void writeAll(Stream stream, const std::string& bytes);
[[noreturn]] void sleepForever();
long processId();
// This program again, with "--pid-file PATH --sleep -1", sharing our output; with ownGroup, detached as a daemon
// makes itself (Linux: a session of its own; Windows: a process group of its own and no console). Exits with 72 on
// failure.
void spawnGrandchild(const std::string& pidFile, bool ownGroup);
// Every request to end is ignored from now on, also by a grandchild started later.
void ignoreEndRequests();
// On a request to end: writes text to standard output, waits the delay set last, exits with 0.
void onEndRequest(const std::string& text);
void setEndRequestDelay(long delayMs);
// Ends as a crash does, without a core dump or an error dialog.
[[noreturn]] void crash();

} // namespace ChildPlatform

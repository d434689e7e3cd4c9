#pragma once

#include <string>

// The per-user start-up list, HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, used the way
// the settings class in native format uses it. Names are plain value names; a name that is empty or holds a
// slash or backslash (a subkey path to the settings class) is refused with false.
namespace win
{

// True when a value of exactly this name exists. The registry matches names case-insensitively, the
// settings class compares the listed names exactly: a name differing only in letter case is not found.
bool isRunValuePresent(const std::wstring& name);

// Writes name as a REG_SZ holding data, overwriting an existing value; true when the registry took it.
bool setRunValue(const std::wstring& name, const std::wstring& data);

// Deletes the value; a value (or the whole key) that is not there counts as removed.
bool removeRunValue(const std::wstring& name);

// The running executable's full path with backslashes only, in double quotes; empty if it cannot be had.
std::wstring quotedExecutablePath();

} // namespace win

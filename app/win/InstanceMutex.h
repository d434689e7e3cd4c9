#pragma once

#include <string>

namespace win
{

enum class MutexResult { Acquired, AlreadyExists, Failed };

// Creates the named mutex owned by the caller. The handle is deliberately never closed: the name stays taken
// until this process ends, however it ends.
MutexResult createInstanceMutex(const std::wstring& name);

} // namespace win

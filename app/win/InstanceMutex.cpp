#include "InstanceMutex.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

MutexResult createInstanceMutex(const std::wstring& name)
{
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!mutex)
        return MutexResult::Failed;
    return GetLastError() == ERROR_ALREADY_EXISTS ? MutexResult::AlreadyExists : MutexResult::Acquired;
}

} // namespace win

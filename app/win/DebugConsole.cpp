#include "DebugConsole.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace win
{

void openDebugConsole()
{
    AllocConsole();
    // Failures are left unchecked: without a console the program simply runs without log output.
    static_cast<void>(std::freopen("CONOUT$", "w+t", stdout));
    static_cast<void>(std::freopen("CONOUT$", "w+t", stderr));
}

} // namespace win

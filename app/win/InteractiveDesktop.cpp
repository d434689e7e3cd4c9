#include "InteractiveDesktop.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

bool hasInteractiveDesktop()
{
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags {};
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace win

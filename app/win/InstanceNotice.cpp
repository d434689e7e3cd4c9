#include "InstanceNotice.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

int showNotice(const std::wstring& caption, const std::wstring& text)
{
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

} // namespace win

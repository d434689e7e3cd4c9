#pragma once

#include <string>

namespace win
{

// Modal box without owner and with the plain OK button; returns what MessageBoxW returns.
int showNotice(const std::wstring& caption, const std::wstring& text);

} // namespace win

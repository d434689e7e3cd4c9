#pragma once

#include <string>

namespace win
{

// True when localPath (in the local 8-bit code page) names an existing file that is not a directory.
bool isExistingFile(const std::string& localPath);

} // namespace win

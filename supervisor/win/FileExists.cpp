#include "FileExists.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win
{

bool isExistingFile(const std::string& localPath)
{
    const DWORD attributes = GetFileAttributesA(localPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace win

#include "OpenFileLimit.h"

// Windows counts sockets against no per-process descriptor limit.
std::size_t raiseOpenFileLimit()
{
    return 0;
}

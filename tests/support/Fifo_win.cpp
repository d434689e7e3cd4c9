#include "support/Fifo.h"

// Windows' named pipes live in a namespace of their own, never at a file's path.
namespace Fifo
{

bool available()
{
    return false;
}

bool make(const QString&)
{
    return false;
}

void release(const QString&) { }

} // namespace Fifo

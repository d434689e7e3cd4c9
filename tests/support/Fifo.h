#pragma once

#include <QString>

// A named pipe in the file system, which a test opens as a file that blocks until someone reads: Linux only.
namespace Fifo
{

bool available();
bool make(const QString& path);
// Opens it for writing without waiting and closes it at once: a reader waiting for its first writer then ends.
void release(const QString& path);

} // namespace Fifo

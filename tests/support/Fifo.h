#pragma once

#include <QString>

// A named pipe in the file system, which a test opens as a file that blocks until someone reads: Linux only.
namespace Fifo
{

bool available();
bool make(const QString& path);

} // namespace Fifo

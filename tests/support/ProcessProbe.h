#pragma once

#include <QtGlobal>

// What a test asks the system about processes, the same on Linux and on Windows.
namespace ProcessProbe
{

// The threads of this process as the system counts them; -1 where it cannot tell.
int ownThreads();
// Whether the process runs (Linux: a zombie counts as gone).
bool runs(qint64 pid);

} // namespace ProcessProbe

#pragma once

#include <QString>

// On Windows starts a program without waiting for it, inheriting no handles, unless the one it started last
// still runs; elsewhere starts nothing. Logs "CreateProcess Ok" or "CreateProcess Failed <code>" (followed by
// the reason when nothing was tried) and returns 0 or -1.
int launchProcess(const QString& commandLine);

#pragma once

#include <QString>

// Starts a program without a shell and without waiting for it; inherits no handles or descriptors beyond the
// standard ones. Logs "CreateProcess Ok" or "CreateProcess Failed <code>" and returns 0 or -1.
int launchProcess(const QString& commandLine);

#pragma once

class QString;

// The few operating-system services start-up needs; one source per platform.
namespace AppPlatform
{

// Claims the machine-wide single-instance name for the life of the process.
// False only when another instance holds it; a failure to check lets start-up go on.
bool claimSingleInstance(const QString& name);

// Tells the operator that the program runs already; returns when the notice is closed.
void showAlreadyRunning(const QString& caption, const QString& text);

// Why no window can be shown here, in the words a headless start gives; empty when one can.
QString missingDisplay();

// Hands each line of standard output on as it is written, as a journal reading it wants.
void writeLinesAtOnce();

// Makes the log visible as it is written: a console window on Windows, line buffering elsewhere.
void openDebugConsole();

// Whether a window could be shown at all: on Linux a display named by DISPLAY or WAYLAND_DISPLAY, or a platform
// chosen by QT_QPA_PLATFORM; Windows always has its desktop.
bool hasDisplay();

} // namespace AppPlatform

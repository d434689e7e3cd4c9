#pragma once

namespace win
{

// Gives a GUI-subsystem process a console window and points stdout and stderr at it.
void openDebugConsole();

} // namespace win

#pragma once

// What the program's standard output is connected to.
namespace Console
{

// Whether standard output is a terminal, where colours and a full-screen view make sense.
bool outputIsTerminal();

// Colours for standard output: on a terminal, unless NO_COLOR is set to anything but an empty text.
bool wantsColour();

} // namespace Console

/*
 * Asks isatty about standard output, and colour builds on that answer.
 */
#include "Console.h"

#include <cstdlib>

#include <unistd.h>

bool Console::outputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool Console::wantsColour()
{
    // NO_COLOR=0 disables colour too: only emptiness is tested.
    const char* noColour = std::getenv("NO_COLOR");
    return outputIsTerminal() && (noColour == nullptr || *noColour == '\0');
}

/*
 * Asks the C runtime about stdout, and colour builds on that answer.
 */
#include "Console.h"

#include <cstdio>
#include <cstdlib>

#include <io.h>

bool Console::outputIsTerminal()
{
    // _isatty's yes is any nonzero value, not necessarily 1.
    return _isatty(_fileno(stdout)) != 0;
}

bool Console::wantsColour()
{
    const char* noColour = std::getenv("NO_COLOR");
    return outputIsTerminal() && (noColour == nullptr || *noColour == '\0');
}

#include "ProgramLimits.h"

// Windows has no per-process descriptor limit for the center to raise.
namespace ProgramLimits
{

void keepOpenFileLimit() { }

unsigned long long openFileLimit()
{
    return 0;
}

} // namespace ProgramLimits

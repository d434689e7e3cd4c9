#include "TopScreen.h"

#include "CtlFailure.h"

// A build without a curses library, as for Windows.
int TopScreen::run(const Fetch&)
{
    throw CtlFailure(kExitUsage, "top is not in this build of tendwell-ctl (it needs curses); status shows the table");
}

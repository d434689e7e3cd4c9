// The debug console, opened by a helper started without a console, as the GUI program is; the helper writes
// through stdout and stderr and reads the console's screen back.

#include "TestSupport.h"

int main()
{
    test::section("stdout and stderr text written after opening is on the console");
    const test::Child helper = test::start(test::helperPath(), { L"console" }, DETACHED_PROCESS);
    CHECK(helper.waitForExit());
    const DWORD code = helper.exitCode();
    CHECK((code & 4) == 0); // the screen could be read at all
    CHECK((code & 1) == 0); // the stdout line is on it
    CHECK((code & 2) == 0); // the stderr line is on it
    CHECK(code < 8);
    return test::finish();
}

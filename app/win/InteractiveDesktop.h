#pragma once

namespace win
{

// Whether this process's window station shows on a screen: false in a service's session, where a window would
// draw nowhere. A failed question counts as a screen, as one is there in every other case.
bool hasInteractiveDesktop();

} // namespace win

#pragma once

// Lowers the calling thread's scheduling priority, so that the work it does yields the processor to the threads
// that answer requests; other threads of the process keep theirs.
void lowerThisThreadsPriority();

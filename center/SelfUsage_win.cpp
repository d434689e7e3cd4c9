/*
 * Copies the working set and thread count from readSelfCounters into a SelfUsage.
 */
#include "SelfUsage.h"

#include "win/SelfCounters.h"

SelfUsage SelfUsage::now()
{
    const SelfCounters counters = readSelfCounters();
    SelfUsage usage;
    usage.residentBytes = counters.workingSetBytes;
    usage.threads = counters.threads;
    return usage;
}

#pragma once

#include <cstdint>

// This process's working set in bytes and its number of threads; -1 where the system does not tell.
struct SelfCounters {
    std::int64_t workingSetBytes = -1;
    int threads = -1;
};

SelfCounters readSelfCounters();

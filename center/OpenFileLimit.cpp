/*
 * Works out how many of the process's descriptors connections may use.
 */
#include "OpenFileLimit.h"

#include <algorithm>

std::size_t connectionCap(std::size_t openFileLimit)
{
    constexpr std::size_t MaxConnections = 16384;
    if (openFileLimit == 0)
        return MaxConnections;
    // A limit of 1024 keeps 512, 4096 keeps 1024 and 40000 keeps 10000.
    const std::size_t kept = std::max(openFileLimit / 4, std::min<std::size_t>(openFileLimit / 2, 1024));
    return std::min(MaxConnections, openFileLimit - kept);
}

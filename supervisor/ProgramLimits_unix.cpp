#include "ProgramLimits.h"

#include <atomic>

#include <sys/resource.h>

namespace
{

std::atomic<unsigned long long> s_openFileLimit { 0 };

} // namespace

namespace ProgramLimits
{

void keepOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    unsigned long long none = 0;
    s_openFileLimit.compare_exchange_strong(none, limit.rlim_cur);
}

unsigned long long openFileLimit()
{
    return s_openFileLimit.load();
}

} // namespace ProgramLimits

#include "OpenFileLimit.h"

#include "ProgramLimits.h"

#include <QFile>

#include <sys/resource.h>

namespace
{

// The most descriptors the kernel lets any process have; an unlimited hard limit cannot be reached past it.
rlim_t kernelMaximum()
{
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    const rlim_t value = file.open(QIODevice::ReadOnly) ? rlim_t(file.readAll().trimmed().toULongLong()) : 0;
    return value > 0 ? value : rlim_t(1) << 20;
}

} // namespace

std::size_t raiseOpenFileLimit()
{
    ProgramLimits::keepOpenFileLimit();
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelMaximum() : limit.rlim_max;
    if (limit.rlim_cur < wanted) {
        const rlimit raised { wanted, limit.rlim_max };
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit.rlim_cur = wanted;
    }
    return std::size_t(limit.rlim_cur);
}

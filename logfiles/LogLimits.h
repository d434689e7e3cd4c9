#pragma once

#include <QtGlobal>

// How large a service's log file may grow and how many older files are kept beside it.
struct LogLimits {
    static constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
    static constexpr int kDefaultKeep = 5;

    qint64 maxBytes = kDefaultMaxBytes; // 0: the file is never rotated
    int keep = kDefaultKeep; // older files, <id>.log.1 the newest of them

    // Nothing to rotate and nothing to keep: the service has no file.
    bool isOff() const { return maxBytes == 0 && keep == 0; }
};

inline bool operator==(const LogLimits& a, const LogLimits& b)
{
    return a.maxBytes == b.maxBytes && a.keep == b.keep;
}

inline bool operator!=(const LogLimits& a, const LogLimits& b)
{
    return !(a == b);
}

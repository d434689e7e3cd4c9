#pragma once

#include <QtGlobal>

// What this process itself takes, for the metrics: its resident memory and its threads; -1 where unknown.
struct SelfUsage {
    qint64 residentBytes = -1;
    int threads = -1;

    static SelfUsage now();
};

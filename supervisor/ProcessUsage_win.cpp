#include "ProcessUsage.h"

// The job objects of the runs would give the figures; until they are asked, nothing is known.
struct ProcessUsageSampler::Pass {
};

ProcessUsageSampler::ProcessUsageSampler() = default;
ProcessUsageSampler::~ProcessUsageSampler() = default;

ProcessUsages ProcessUsageSampler::sample(const QVector<qint64>&)
{
    return {};
}

#include "LoginThrottle.h"

#include <algorithm>

namespace
{

// Past this many the delay is long since at its maximum; the count stops so that it cannot overflow.
constexpr int MaxCountedFailures = 64;

} // namespace

LoginThrottle::LoginThrottle(std::size_t maxAddresses)
    : m_maxAddresses(std::max<std::size_t>(1, maxAddresses))
{
}

LoginThrottle::Clock::time_point LoginThrottle::admit(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Record* record = find(address, now);
    if (!record)
        return now;
    const Clock::time_point start = std::max(now, record->nextCheck);
    record->nextCheck = start + delayAfter(record->failures);
    return start;
}

LoginThrottle::Clock::duration LoginThrottle::failed(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Record* record = find(address, now);
    if (!record) {
        if (m_records.size() >= m_maxAddresses)
            makeRoom(now);
        record = &m_records[address];
        *record = Record();
    }
    record->failures = std::min(record->failures + 1, MaxCountedFailures);
    record->lastFailure = now;
    const Clock::duration delay = delayAfter(record->failures);
    record->nextCheck = std::max(record->nextCheck, now + delay);
    return delay;
}

LoginThrottle::Clock::duration LoginThrottle::delayAfter(int failures)
{
    if (failures <= 0)
        return Clock::duration::zero();
    const Clock::duration delay = FirstDelay * (1LL << std::min(failures - 1, 16));
    return std::min<Clock::duration>(delay, MaxDelay);
}

std::size_t LoginThrottle::addressCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

LoginThrottle::Record* LoginThrottle::find(const std::string& address, Clock::time_point now)
{
    const auto found = m_records.find(address);
    if (found == m_records.end())
        return nullptr;
    const Record& record = found->second;
    if (now - record.lastFailure > ForgetAfter && now >= record.nextCheck) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

void LoginThrottle::makeRoom(Clock::time_point now)
{
    auto oldest = m_records.end();
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (now - it->second.lastFailure > ForgetAfter && now >= it->second.nextCheck) {
            it = m_records.erase(it);
            continue;
        }
        if (oldest == m_records.end() || it->second.lastFailure < oldest->second.lastFailure)
            oldest = it;
        ++it;
    }
    if (m_records.size() >= m_maxAddresses && oldest != m_records.end())
        m_records.erase(oldest);
}

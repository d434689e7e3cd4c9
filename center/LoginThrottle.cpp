#include "LoginThrottle.h"

#include <algorithm>
#include <cmath>

namespace
{

// Past this many the delay is long since at its maximum; the count stops so that it cannot overflow.
constexpr int MaxCountedFailures = 64;

LoginThrottle::Limits sane(LoginThrottle::Limits limits)
{
    limits.perAddress = std::max<std::size_t>(1, limits.perAddress);
    limits.inAll = std::max<std::size_t>(1, limits.inAll);
    limits.failedPasswordsPerSecond = std::max(limits.failedPasswordsPerSecond, 0.001);
    limits.failedPasswordBurst = std::max(limits.failedPasswordBurst, 1);
    limits.maxAddresses = std::max<std::size_t>(1, limits.maxAddresses);
    return limits;
}

std::chrono::seconds wholeSeconds(LoginThrottle::Clock::duration duration)
{
    const auto rounded = std::chrono::ceil<std::chrono::seconds>(duration);
    return std::max(rounded, std::chrono::seconds(1));
}

} // namespace

LoginThrottle::Slot::Slot(LoginThrottle& throttle, std::string key, bool reservesFailure)
    : m_throttle(throttle)
    , m_key(std::move(key))
    , m_reservesFailure(reservesFailure)
{
}

LoginThrottle::Slot::~Slot()
{
    m_throttle.release(m_key, m_reservesFailure);
}

LoginThrottle::LoginThrottle()
    : LoginThrottle(Limits())
{
}

LoginThrottle::LoginThrottle(Limits limits)
    : m_limits(sane(limits))
    , m_failureBudget(m_limits.failedPasswordBurst)
    , m_budgetTime(Clock::time_point::min())
{
}

std::string LoginThrottle::clientKey(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_string();
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

LoginThrottle::Admission LoginThrottle::admit(const std::string& key, Credential credential, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Admission admission;
    const Record* record = find(key, now);
    const auto taken = m_slots.find(key);
    if (taken != m_slots.end() && taken->second >= m_limits.perAddress) {
        admission.retryAfter = wholeSeconds(delayAfter(record ? record->failures : 1));
        return admission;
    }
    if (m_slotsTaken >= m_limits.inAll) {
        admission.retryAfter = std::chrono::seconds(1);
        return admission;
    }
    const bool password = credential == Credential::Password;
    if (password && record) {
        // One check per delay: a client that waits for each answer never sees this, as its answer came that late.
        const Clock::time_point next = record->lastFailure + delayAfter(record->failures);
        if (now < next) {
            admission.retryAfter = wholeSeconds(next - now);
            return admission;
        }
    }
    if (password) {
        refill(now);
        if (m_failureBudget < 1) {
            const double wait = (1 - m_failureBudget) / m_limits.failedPasswordsPerSecond;
            admission.retryAfter = wholeSeconds(
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(wait, 3600.0))));
            return admission;
        }
        m_failureBudget -= 1;
    }
    ++m_slots[key];
    ++m_slotsTaken;
    admission.slot.reset(new Slot(*this, key, password));
    return admission;
}

LoginThrottle::Clock::duration LoginThrottle::failed(Slot& slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    slot.m_reservesFailure = false;
    Record* record = find(slot.m_key, now);
    if (!record) {
        if (m_records.size() >= m_limits.maxAddresses)
            makeRoom(now);
        record = &m_records[slot.m_key];
        *record = Record();
    }
    record->failures = std::min(record->failures + 1, MaxCountedFailures);
    record->lastFailure = now;
    return delayAfter(record->failures);
}

void LoginThrottle::succeeded(Slot& slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot.m_reservesFailure)
        m_failureBudget = std::min<double>(m_failureBudget + 1, m_limits.failedPasswordBurst);
    slot.m_reservesFailure = false;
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

std::size_t LoginThrottle::slotsTaken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slotsTaken;
}

void LoginThrottle::release(const std::string& key, bool refundFailure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A check that never ran (its client left first) costs nothing of the ceiling.
    if (refundFailure)
        m_failureBudget = std::min<double>(m_failureBudget + 1, m_limits.failedPasswordBurst);
    const auto taken = m_slots.find(key);
    if (taken == m_slots.end())
        return;
    --m_slotsTaken;
    if (--taken->second == 0)
        m_slots.erase(taken);
}

LoginThrottle::Record* LoginThrottle::find(const std::string& key, Clock::time_point now)
{
    const auto found = m_records.find(key);
    if (found == m_records.end())
        return nullptr;
    if (now - found->second.lastFailure > ForgetAfter) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

void LoginThrottle::makeRoom(Clock::time_point now)
{
    auto oldest = m_records.end();
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (now - it->second.lastFailure > ForgetAfter) {
            it = m_records.erase(it);
            continue;
        }
        if (oldest == m_records.end() || it->second.lastFailure < oldest->second.lastFailure)
            oldest = it;
        ++it;
    }
    if (m_records.size() >= m_limits.maxAddresses && oldest != m_records.end())
        m_records.erase(oldest);
}

void LoginThrottle::refill(Clock::time_point now)
{
    if (m_budgetTime == Clock::time_point::min() || now < m_budgetTime) {
        m_budgetTime = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_budgetTime).count();
    m_failureBudget
        = std::min<double>(m_failureBudget + seconds * m_limits.failedPasswordsPerSecond, m_limits.failedPasswordBurst);
    m_budgetTime = now;
}

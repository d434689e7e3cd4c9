/*
 * Keeps failures, taken slots and waiting lines by client key under one mutex, with the totals and
 * the budget of failed passwords. A caller gets a slot or a place from admitToken or
 * admitPassword, reports a wrong credential through failed, and gives the slot back by destroying
 * it. That runs release, which passes the freed slot to the next place in the same key's line and
 * calls its turn once the mutex is let go. Slots and places refer to the throttle, so it must
 * outlive them.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace
{

// Past this many the delay is long since at its maximum; the count stops so that it cannot overflow.
constexpr int MaxCountedFailures = 64;

// Raises limits the rest cannot work with: passwordRefusal divides by the rate, a burst below 1
// would never let the budget reach the 1 a check needs, and zero slots would admit nobody.
LoginThrottle::Limits sane(LoginThrottle::Limits limits)
{
    limits.perAddress = std::max<std::size_t>(1, limits.perAddress);
    limits.inAll = std::max<std::size_t>(1, limits.inAll);
    limits.failedPasswordsPerSecond = std::max(limits.failedPasswordsPerSecond, 0.001);
    limits.failedPasswordBurst = std::max(limits.failedPasswordBurst, 1);
    limits.maxAddresses = std::max<std::size_t>(1, limits.maxAddresses);
    return limits;
}

// Rounds up and gives at least 1, as zero means admitted to passwordRefusal's callers: 200 ms
// becomes 1 s, 1.2 s becomes 2 s.
std::chrono::seconds wholeSeconds(LoginThrottle::Clock::duration duration)
{
    const auto rounded = std::chrono::ceil<std::chrono::seconds>(duration);
    return std::max(rounded, std::chrono::seconds(1));
}

} // namespace

LoginThrottle::Slot::Slot(LoginThrottle& throttle, std::string key, bool password)
    : m_throttle(throttle)
    , m_key(std::move(key))
    , m_password(password)
{
}

LoginThrottle::Slot::~Slot()
{
    m_throttle.release(m_key);
}

LoginThrottle::Place::Place(LoginThrottle& throttle, std::string key, std::uint64_t id)
    : m_throttle(throttle)
    , m_key(std::move(key))
    , m_id(id)
{
}

LoginThrottle::Place::~Place()
{
    m_throttle.leave(m_key, m_id);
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
    // Bytes 8 to 15 are the lower 64 bits; cleared, they no longer tell hosts of one network
    // apart.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

LoginThrottle::Admission LoginThrottle::admitToken(const std::string& key, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Admission admission;
    if (slotsOf(key) >= m_limits.perAddress) {
        // An address with slots taken may have no failure on record yet; it is then treated as
        // having one.
        const Record* record = find(key, now);
        admission.retryAfter = wholeSeconds(delayAfter(record ? record->failures : 1));
    } else if (m_slotsTaken >= m_limits.inAll) {
        admission.retryAfter = std::chrono::seconds(1);
    } else {
        admission.slot = takeSlot(key, false);
    }
    return admission;
}

LoginThrottle::Admission LoginThrottle::admitPassword(const std::string& key, Clock::time_point now, Turn turn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Admission admission;
    // Asked before slots are looked at, so a refused password takes neither a slot nor a place.
    admission.retryAfter = passwordRefusal(key, now);
    if (admission.retryAfter > std::chrono::seconds(0))
        return admission;
    const auto line = m_lines.find(key);
    // Those already in line go first: a newcomer joins behind them rather than taking a slot ahead
    // of them.
    const bool waiting = line != m_lines.end() && !line->second.empty();
    if (m_slotsTaken >= m_limits.inAll) {
        admission.retryAfter = std::chrono::seconds(1);
    } else if (!waiting && slotsOf(key) < m_limits.perAddress) {
        admission.slot = takeSlot(key, true);
    } else if (turn && m_placesTaken < m_limits.inAll) {
        const std::uint64_t id = ++m_nextPlace;
        m_lines[key].push_back({ id, std::move(turn) });
        ++m_placesTaken;
        admission.place.reset(new Place(*this, key, id));
    } else {
        admission.retryAfter = std::chrono::seconds(1);
    }
    return admission;
}

std::chrono::seconds LoginThrottle::mayCheck(const Slot& slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Failures may have been counted while this password stood in line, so the question is asked
    // again. The slot stays taken whatever the answer.
    return passwordRefusal(slot.m_key, now);
}

LoginThrottle::Clock::duration LoginThrottle::failed(const Slot& slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot.m_password) {
        // Time passed is credited before the failure is charged, because the refill is capped: a
        // full budget of 10 stays 10, then falls to 9. Charged first, the failure could be made
        // good at once by time already past.
        refill(now);
        m_failureBudget -= 1;
    }
    Record* record = find(slot.m_key, now);
    if (!record) {
        // Room is made before the insertion, so m_records never grows past maxAddresses.
        if (m_records.size() >= m_limits.maxAddresses)
            makeRoom(now);
        record = &m_records[slot.m_key];
        *record = Record();
    }
    record->failures = std::min(record->failures + 1, MaxCountedFailures);
    record->lastFailure = now;
    return delayAfter(record->failures);
}

LoginThrottle::Clock::duration LoginThrottle::delayAfter(int failures)
{
    if (failures <= 0)
        return Clock::duration::zero();
    // One failure gives 100 ms, two 200 ms, seven 6.4 s; eight would give 12.8 s and are cut to
    // MaxDelay's 10 s. The shift stops at 16, so a large count cannot overflow it.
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

std::size_t LoginThrottle::placesTaken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_placesTaken;
}

std::chrono::seconds LoginThrottle::passwordRefusal(const std::string& key, Clock::time_point now)
{
    // One check per delay: a client that waits for each answer never sees this, as its answer came that late.
    if (const Record* record = find(key, now)) {
        const Clock::time_point next = record->lastFailure + delayAfter(record->failures);
        if (now < next)
            return wholeSeconds(next - now);
    }
    refill(now);
    if (m_failureBudget < 1) {
        // The time until the budget is back at 1: at 5 a second, a budget of -4 needs 5 / 5 = 1 s.
        // A very low rate is held to an hour.
        const double wait = std::min((1 - m_failureBudget) / m_limits.failedPasswordsPerSecond, 3600.0);
        return wholeSeconds(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)));
    }
    return std::chrono::seconds(0);
}

std::unique_ptr<LoginThrottle::Slot> LoginThrottle::takeSlot(const std::string& key, bool password)
{
    // Needs m_mutex held by the caller. Both counts rise here and fall in release, which keeps the
    // total equal to the sum over the keys.
    ++m_slots[key];
    ++m_slotsTaken;
    return std::unique_ptr<Slot>(new Slot(*this, key, password));
}

void LoginThrottle::release(const std::string& key)
{
    // Declared outside the locked block because a turn may drop its slot at once, which enters
    // release again; with the mutex still held, that would deadlock.
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto taken = m_slots.find(key);
        if (taken == m_slots.end())
            return;
        --m_slotsTaken;
        if (--taken->second == 0)
            m_slots.erase(taken);
        calls = nextTurns(key);
    }
    for (Call& call : calls)
        call.turn(std::move(call.slot));
}

void LoginThrottle::leave(const std::string& key, std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto line = m_lines.find(key);
    if (line == m_lines.end())
        return;
    auto& waiters = line->second;
    const auto found
        = std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& waiter) { return waiter.id == id; });
    // Once nextTurns has taken the place out, there is nothing left to remove and the count has
    // already been lowered; a turn picked that way is still called.
    if (found == waiters.end())
        return;
    waiters.erase(found);
    --m_placesTaken;
    if (waiters.empty())
        m_lines.erase(line);
}

std::vector<LoginThrottle::Call> LoginThrottle::nextTurns(const std::string& key)
{
    std::vector<Call> calls;
    const auto line = m_lines.find(key);
    if (line == m_lines.end())
        return calls;
    auto& waiters = line->second;
    // takeSlot raises both counts as the loop runs, so the bounds are tested afresh for each
    // place, front of the line first.
    while (!waiters.empty() && slotsOf(key) < m_limits.perAddress && m_slotsTaken < m_limits.inAll) {
        calls.push_back({ std::move(waiters.front().turn), takeSlot(key, true) });
        waiters.pop_front();
        --m_placesTaken;
    }
    if (waiters.empty())
        m_lines.erase(line);
    return calls;
}

std::size_t LoginThrottle::slotsOf(const std::string& key) const
{
    const auto taken = m_slots.find(key);
    return taken == m_slots.end() ? 0 : taken->second;
}

LoginThrottle::Record* LoginThrottle::find(const std::string& key, Clock::time_point now)
{
    const auto found = m_records.find(key);
    if (found == m_records.end())
        return nullptr;
    // Old records go when they are looked up, without a timer; a failure exactly ForgetAfter old
    // still counts.
    if (now - found->second.lastFailure > ForgetAfter) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

void LoginThrottle::makeRoom(Clock::time_point now)
{
    auto oldest = m_records.end();
    // One pass drops the forgotten records and finds the oldest of those left. Erasing from an
    // unordered_map leaves iterators to other elements valid, so oldest can be kept across it.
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
    // The first call starts the clock with the burst untouched; a time earlier than the last one
    // credits nothing.
    if (m_budgetTime == Clock::time_point::min() || now < m_budgetTime) {
        m_budgetTime = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_budgetTime).count();
    // From a debt of -2, one second at 5 a second gives 3; a long quiet stops at the burst.
    m_failureBudget
        = std::min<double>(m_failureBudget + seconds * m_limits.failedPasswordsPerSecond, m_limits.failedPasswordBurst);
    m_budgetTime = now;
}

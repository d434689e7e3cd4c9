#include "LineFollower.h"

#include <mutex>

LineFollower::LineFollower(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void LineFollower::add(QStringView text, qint64 msecsSinceEpoch, qint64 number)
{
    // The wake is made under the lock, so that close() never returns while one is under way.
    const std::lock_guard<SpinLock> lock(m_lock);
    if (!m_wake || m_dropped.load(std::memory_order_relaxed))
        return;
    const std::size_t length = std::size_t(text.size());
    if (m_filling.units.size() + length > kMaxQueuedUnits || m_filling.lines.size() >= kMaxQueuedLines) {
        m_dropped.store(true, std::memory_order_release);
        // Let go now: a client that reads nothing more would otherwise hold it until it is closed.
        Batch().units.swap(m_filling.units);
        std::vector<Line>().swap(m_filling.lines);
        // Even while a wake is pending: the client may be stuck in a write that only closing ends.
        m_wake();
        return;
    }
    const std::size_t offset = m_filling.units.size();
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    m_filling.units.insert(m_filling.units.end(), units, units + length);
    m_filling.lines.push_back({ number, msecsSinceEpoch, offset, length });
    if (!m_wakePending) {
        m_wakePending = true;
        m_wake();
    }
}

void LineFollower::close()
{
    std::function<void()> wake;
    Batch filling;
    {
        const std::lock_guard<SpinLock> lock(m_lock);
        wake.swap(m_wake);
        std::swap(filling, m_filling);
    }
}

bool LineFollower::take(Batch& batch)
{
    batch.clear();
    const std::lock_guard<SpinLock> lock(m_lock);
    if (m_dropped.load(std::memory_order_relaxed))
        return false;
    std::swap(batch, m_filling);
    // Nothing gathered: the next line wakes the client again.
    if (batch.lines.empty())
        m_wakePending = false;
    return true;
}

#include "ConcurrencyLimit.h"

#include <algorithm>

ConcurrencyLimit::ConcurrencyLimit(int slots)
    : m_free(std::max(1, slots))
{
}

ConcurrencyLimit::Slot::Slot(ConcurrencyLimit& limit)
    : m_limit(limit)
{
    m_limit.acquire();
}

ConcurrencyLimit::Slot::~Slot()
{
    m_limit.release();
}

void ConcurrencyLimit::acquire()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [this] { return m_free > 0; });
    --m_free;
}

void ConcurrencyLimit::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_free;
    }
    m_released.notify_one();
}

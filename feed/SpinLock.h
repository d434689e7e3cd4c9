#pragma once

#include <atomic>
#include <thread>

// A lock for critical sections of a few instructions that are taken millions of times a second: unlocking is a
// plain store, and an uncontended lock one exchange with no call into the C library. A holder descheduled in
// its section only makes the others yield, never spin for long.
class SpinLock final
{
public:
    SpinLock() = default;

    void lock() noexcept
    {
        int spins = 0;
        while (m_locked.exchange(true, std::memory_order_acquire)) {
            // Waiting only reads, so that the holder keeps the lock's cache line.
            while (m_locked.load(std::memory_order_relaxed)) {
                if (++spins % kSpinsBeforeYield == 0)
                    std::this_thread::yield();
            }
        }
    }

    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

private:
    static constexpr int kSpinsBeforeYield = 64;

    std::atomic<bool> m_locked { false };
};

#pragma once

#include <condition_variable>
#include <mutex>

// Lets at most a fixed number of callers through at a time; the others wait for a free slot.
class ConcurrencyLimit final
{
public:
    explicit ConcurrencyLimit(int slots);
    ConcurrencyLimit(const ConcurrencyLimit&) = delete;
    ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

    // Holds one slot for its lifetime.
    class Slot final
    {
    public:
        explicit Slot(ConcurrencyLimit& limit);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        ConcurrencyLimit& m_limit;
    };

private:
    void acquire();
    void release();

    std::mutex m_mutex;
    std::condition_variable m_released;
    int m_free;
};

#pragma once

#include "SpinLock.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// The lines of one service on their way to one client that follows them. A runner adds each line with a copy of its
// text, which costs neither an allocation nor a wait on the client; the client's side takes what has gathered in one
// swap. What waits is bounded: a client that falls kMaxQueuedUnits behind is dropped, its lines let go at once, so
// it can neither slow a runner nor grow memory.
class LineFollower final
{
public:
    static constexpr std::size_t kMaxQueuedUnits = 1024 * 1024; // UTF-16 units, 2 MiB
    static constexpr std::size_t kMaxQueuedLines = 64 * 1024;

    struct Line {
        qint64 number; // as the log writer numbers it, or 0
        qint64 msecsSinceEpoch;
        std::size_t offset; // in Batch::units
        std::size_t length;
    };
    struct Batch {
        std::vector<char16_t> units;
        std::vector<Line> lines;
        void clear()
        {
            units.clear();
            lines.clear();
        }
    };

    // wake is called on the adding thread, with the follower's lock held, when lines come to a follower whose client
    // has taken everything, and once when the follower falls too far behind; the client then takes until take() finds
    // nothing, or closes.
    explicit LineFollower(std::function<void()> wake);
    LineFollower(const LineFollower&) = delete;
    LineFollower& operator=(const LineFollower&) = delete;

    // Any thread.
    void add(QStringView text, qint64 msecsSinceEpoch, qint64 number);
    // The client's thread: swaps what gathered into batch, which comes back empty when nothing did. False once the
    // follower has fallen too far behind: nothing more is added.
    bool take(Batch& batch);
    bool dropped() const { return m_dropped.load(std::memory_order_acquire); }
    // Any thread: once it returns, no line is added and no wake is made, and the wake, with what it holds (the
    // client's strand, which must not outlive its I/O context), is gone, however long a runner still holds this.
    void close();

private:
    SpinLock m_lock;
    std::function<void()> m_wake; // guarded by m_lock; empty once closed
    Batch m_filling; // guarded by m_lock
    bool m_wakePending = false; // guarded by m_lock
    std::atomic<bool> m_dropped { false };
};

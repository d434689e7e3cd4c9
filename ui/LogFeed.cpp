/*
 * Runner threads push lines into a ring under a mutex, and the GUI thread empties it in batches.
 * The first push after a drain queues scheduleDrain(), which drains at once or sets the timer for
 * the rest of the interval. The pending flag stays set until drain() clears it, so pushes in
 * between add no further events.
 */
#include "LogFeed.h"

#include <QMetaObject>

LogFeed::LogFeed(int capacity, QObject* parent)
    : QObject(parent)
    , m_ring(static_cast<size_t>(qMax(capacity, 1)))
{
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &LogFeed::drain);
}

void LogFeed::push(const QString& tag, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    // Both terms are at most the ring's size, so one subtraction wraps: size 4, first 3, count 2
    // gives 5, then slot 1.
    size_t last = m_first + m_count;
    if (last >= m_ring.size())
        last -= m_ring.size();
    LogViewPanel::Line& slot = m_ring[last];
    // A flood repeats one tag: sharing it already saves two atomic operations a line.
    if (slot.tag.constData() != tag.constData())
        slot.tag = tag;
    slot.text = text;
    if (m_count < m_ring.size()) {
        ++m_count;
    } else if (++m_first == m_ring.size()) {
        m_first = 0;
    }
    if (m_drainPending)
        return;
    // One queued call covers every line pushed until the drain runs.
    m_drainPending = true;
    QMetaObject::invokeMethod(this, &LogFeed::scheduleDrain, Qt::QueuedConnection);
}

void LogFeed::scheduleDrain()
{
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : drainIntervalMs;
    if (since >= drainIntervalMs)
        drain();
    else
        m_drainTimer.start(static_cast<int>(drainIntervalMs - since));
}

void LogFeed::drain()
{
    QVector<LogViewPanel::Line> batch;
    {
        QMutexLocker lock(&m_mutex);
        batch.reserve(static_cast<int>(m_count));
        for (size_t i = 0; i < m_count; ++i)
            batch.push_back(std::move(m_ring[(m_first + i) % m_ring.size()]));
        m_first = 0;
        m_count = 0;
        m_drainPending = false;
    }
    // The lock is released by now, so a slow receiver of linesReady does not hold up push().
    m_sinceDrain.start();
    if (!batch.isEmpty())
        emit linesReady(batch);
}

#include "LogFeed.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <utility>

LogFeed::Ring::Ring(int capacity)
    : entries(static_cast<size_t>(std::max(capacity, 1)))
    , units((entries.size() + 1) * kInlineUnits)
{
}

inline LogFeed::Slot& LogFeed::Ring::append()
{
    size_t last = first + count;
    if (last >= entries.size())
        last -= entries.size();
    if (count < entries.size())
        ++count;
    else if (++first == entries.size())
        first = 0;
    return entries[last];
}

LogFeed::Slot& LogFeed::Ring::at(size_t i)
{
    size_t index = first + i;
    if (index >= entries.size())
        index -= entries.size();
    return entries[index];
}

inline QChar* LogFeed::Ring::placeText(Slot& slot, int length)
{
    if (unitsEnd + static_cast<size_t>(length) > units.size())
        unitsEnd = 0;
    slot.offset = static_cast<int>(unitsEnd);
    slot.length = length;
    unitsEnd += static_cast<size_t>(length);
    return units.data() + slot.offset;
}

void LogFeed::Ring::clear()
{
    first = 0;
    count = 0;
    unitsEnd = 0;
}

LogFeed::Inlet::Inlet(int capacity)
    : filling(capacity)
{
}

LogFeed::LogFeed(int capacity, QObject* parent)
    : QObject(parent)
    , m_inlet(capacity)
    , m_taken(capacity)
{
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &LogFeed::drain);
}

void LogFeed::push(const QString& tag, const QString& text)
{
    // Cut outside the lock, which the other runners and the GUI thread wait on.
    QString shortened;
    if (text.size() > kMaxTextUnits)
        shortened = text.left(kMaxTextUnits) + QChar(0x2026);
    {
        const std::lock_guard<SpinLock> lock(m_inlet.lock);
        Slot& slot = m_inlet.filling.append();
        // A flood repeats one tag: sharing it already saves two atomic operations a line.
        if (slot.tag.constData() != tag.constData())
            slot.tag = tag;
        if (text.size() <= kInlineUnits) {
            std::copy_n(text.constData(), text.size(), m_inlet.filling.placeText(slot, text.size()));
            if (!slot.longText.isNull())
                slot.longText = QString();
        } else {
            slot.longText = shortened.isNull() ? text : shortened;
            slot.length = -1;
        }
        if (m_inlet.drainPending)
            return;
        m_inlet.drainPending = true;
    }
    // One queued call covers every line pushed until the drain runs; posted outside the lock, which the GUI
    // thread and the other runners would otherwise wait on for the event's allocation and wake-up.
    QMetaObject::invokeMethod(this, &LogFeed::scheduleDrain, Qt::QueuedConnection);
}

void LogFeed::scheduleDrain()
{
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : kDrainIntervalMs;
    if (since >= kDrainIntervalMs)
        drain();
    else
        m_drainTimer.start(static_cast<int>(kDrainIntervalMs - since));
}

void LogFeed::drain()
{
    {
        // The runners go on filling the other ring while this one is read.
        const std::lock_guard<SpinLock> lock(m_inlet.lock);
        std::swap(m_inlet.filling, m_taken);
        m_inlet.drainPending = false;
    }
    m_sinceDrain.start();
    QVector<LogLine> batch;
    batch.reserve(static_cast<int>(m_taken.count));
    for (size_t i = 0; i < m_taken.count; ++i) {
        Slot& slot = m_taken.at(i);
        // A long text moves on, so that this ring holds none while it waits for the next swap.
        batch.push_back(
            { slot.tag,
              slot.length < 0 ? std::move(slot.longText) : QString(m_taken.units.data() + slot.offset, slot.length) });
    }
    m_taken.clear();
    if (!batch.isEmpty())
        emit linesReady(batch);
}

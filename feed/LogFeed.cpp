#include "LogFeed.h"

#include "LineBlock.h"

#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{

// Of a block's line beyond the limit, this much is decoded: enough for kMaxTextUnits characters of any kind.
constexpr int kMaxDecodedBytes = 4 * LogFeed::kMaxTextUnits;

QString shortened(const QString& text)
{
    return text.left(LogFeed::kMaxTextUnits) + QChar(0x2026);
}

// A block whose lines are longer than a page row shows, kept with each line cut, so that a page of long lines does
// not hold their whole blocks.
QByteArray withLinesCut(const QByteArray& utf8)
{
    QByteArray cut;
    LineBlock::forEachLine(utf8, [&cut](const char* line, int size) {
        cut.append(line, std::min(size, kMaxDecodedBytes + 1));
        cut.append('\n');
    });
    return cut;
}

QString decodedLine(const char* line, int size)
{
    if (size <= LogFeed::kMaxTextUnits)
        return LineBlock::decode(line, size);
    const QString text = LineBlock::decode(line, std::min(size, kMaxDecodedBytes));
    return text.size() > LogFeed::kMaxTextUnits || size > kMaxDecodedBytes ? shortened(text) : text;
}

} // namespace

LogFeed::Ring::Ring(int lineCapacity)
    : entries(static_cast<size_t>(std::max(lineCapacity, 1)) + 1)
    , capacity(static_cast<size_t>(std::max(lineCapacity, 1)))
    , units((entries.size() + 1) * kInlineUnits)
{
}

inline LogFeed::Slot& LogFeed::Ring::append(int slotLines)
{
    size_t last = first + count;
    if (last >= entries.size())
        last -= entries.size();
    ++count;
    lines += static_cast<size_t>(slotLines);
    Slot& slot = entries[last];
    slot.lines = slotLines;
    // The oldest slots the newer ones make needless; their blocks go with them.
    while (count > 1 && lines - entries[first].lines >= capacity) {
        Slot& oldest = entries[first];
        lines -= static_cast<size_t>(oldest.lines);
        if (!oldest.block.isNull())
            oldest.block = QByteArray();
        if (!oldest.colours.isEmpty())
            oldest.colours = ColourSpans();
        --count;
        if (++first == entries.size())
            first = 0;
    }
    return slot;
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
    lines = 0;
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

void LogFeed::push(const QString& tag, const QString& text, qint64 readAtMsecs)
{
    // Cut outside the lock, which the other runners and the GUI thread wait on.
    const QString cut = text.size() > kMaxTextUnits ? shortened(text) : QString();
    bool pending;
    {
        const std::lock_guard<SpinLock> lock(m_inlet.lock);
        Slot& slot = m_inlet.filling.append(1);
        slot.readAtMsecs = readAtMsecs;
        // A flood repeats one tag: sharing it already saves two atomic operations a line.
        if (slot.tag.constData() != tag.constData())
            slot.tag = tag;
        if (!slot.block.isNull())
            slot.block = QByteArray();
        if (!slot.colours.isEmpty())
            slot.colours = ColourSpans();
        if (text.size() <= kInlineUnits) {
            std::copy_n(text.constData(), text.size(), m_inlet.filling.placeText(slot, text.size()));
            if (!slot.longText.isNull())
                slot.longText = QString();
        } else {
            slot.longText = cut.isNull() ? text : cut;
            slot.length = Slot::kLongText;
        }
        pending = std::exchange(m_inlet.drainPending, true);
    }
    askForDrain(pending);
}

void LogFeed::pushLines(const QString& tag, const QByteArray& utf8, int lines, qint64 readAtMsecs,
                        const ColourSpans& colours)
{
    if (lines <= 0)
        return;
    const QByteArray block = utf8.size() / lines > kMaxDecodedBytes ? withLinesCut(utf8) : utf8;
    bool pending;
    {
        const std::lock_guard<SpinLock> lock(m_inlet.lock);
        Slot& slot = m_inlet.filling.append(lines);
        slot.readAtMsecs = readAtMsecs;
        if (slot.tag.constData() != tag.constData())
            slot.tag = tag;
        if (!slot.longText.isNull())
            slot.longText = QString();
        slot.block = block;
        if (!colours.isEmpty() || !slot.colours.isEmpty())
            slot.colours = colours;
        slot.length = Slot::kBlock;
        pending = std::exchange(m_inlet.drainPending, true);
    }
    askForDrain(pending);
}

void LogFeed::askForDrain(bool pending)
{
    // One queued call covers every line pushed until the drain runs; posted outside the lock, which the GUI
    // thread and the other runners would otherwise wait on for the event's allocation and wake-up.
    if (!pending)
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
    const size_t shown = std::min(m_taken.lines, m_taken.capacity);
    batch.reserve(static_cast<int>(shown));
    // Only the oldest slot can hold lines beyond what the page shows.
    size_t skip = m_taken.lines - shown;
    for (size_t i = 0; i < m_taken.count; ++i) {
        Slot& slot = m_taken.at(i);
        if (slot.length == Slot::kBlock) {
            int index = 0;
            auto span = slot.colours.cbegin();
            LineBlock::forEachLine(slot.block, [&](const char* line, int size) {
                if (skip > 0) {
                    --skip;
                } else {
                    batch.push_back({ slot.tag, decodedLine(line, size), slot.readAtMsecs });
                    // The spans come in the lines' order.
                    for (; span != slot.colours.cend() && span->line <= index; ++span) {
                        if (span->line == index)
                            batch.back().colours.append({ 0, span->start, span->length, span->colour, span->bold });
                    }
                }
                ++index;
            });
            slot.block = QByteArray();
            slot.colours = ColourSpans();
            continue;
        }
        // A long text moves on, so that this ring holds none while it waits for the next swap.
        QString text = slot.length == Slot::kLongText ? std::move(slot.longText)
                                                      : QString(m_taken.units.data() + slot.offset, slot.length);
        if (skip > 0)
            --skip;
        else
            batch.push_back({ slot.tag, std::move(text), slot.readAtMsecs });
    }
    m_taken.clear();
    if (!batch.isEmpty())
        emit linesReady(batch);
}

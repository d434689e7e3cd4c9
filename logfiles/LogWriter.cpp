#include "LogWriter.h"

#include "LineBlock.h"
#include "LogTail.h"
#include "ServiceLogFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{

// A flood's lines are written at once from this much on.
constexpr qint64 kPromptBytes = 1024 * 1024;
// This much handed over within the quick time is a flood, whose lines gather for the whole spell.
constexpr qint64 kLoadBytes = 64 * 1024;
constexpr std::size_t kMaxSpare = 8;
// A spare batch that grew past this, for one long line, is let go.
constexpr qint64 kMaxSpareBytes = 1024 * 1024;

QString overflowReason()
{
    return QStringLiteral("日志写入跟不上输出");
}

} // namespace

LogWriter::LogWriter(const QString& dir, const LogLimits& defaults, std::chrono::milliseconds gatherTime,
                     std::chrono::milliseconds quickTime, std::chrono::milliseconds stallTime)
    : m_dir(dir)
    , m_defaults(defaults)
    , m_gatherTime(gatherTime)
    , m_quickTime(std::min(quickTime, gatherTime))
    , m_stallTime(stallTime)
{
    m_thread = std::thread([this] { run(); });
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
    }
    m_thread.join();
}

void LogWriter::setLimits(const QString& id, const LogLimits& limits)
{
    Entry entry;
    entry.id = id;
    entry.limits = limits;
    const std::lock_guard<std::mutex> lock(m_mutex);
    enqueue(std::move(entry), 0);
}

void LogWriter::hand(const QString& id, LogBatch& batch, Urgency urgency)
{
    if (batch.isEmpty())
        return;
    const qint64 bytes = batch.bytes();
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto fits = [&] { return m_queuedBytes + bytes <= kMaxQueuedBytes; };
    // A writer that keeps writing, only slower than the output comes, is waited for: the program is held up by its
    // pipe, as a console would hold it, and loses no line. One that has written nothing for kStallTime, as on a disk
    // that hangs, is not: the batch is dropped and counted, and so are the next ones until it takes its queue.
    if (urgency == Urgency::Gathered && !fits() && bytes <= kMaxQueuedBytes && !m_stalled) {
        for (;;) {
            const quint64 written = m_progress.load(std::memory_order_relaxed);
            if (m_taken.wait_for(lock, m_stallTime, [&] { return m_stopping || fits(); }))
                break;
            if (m_progress.load(std::memory_order_relaxed) == written) {
                m_stalled = true;
                break;
            }
        }
    }
    place(lock, id, batch, urgency);
}

LogWriter::Offer LogWriter::offer(const QString& id, LogBatch& batch, std::function<void()> onRoom)
{
    if (batch.isEmpty())
        return Offer::Taken;
    const qint64 bytes = batch.bytes();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_queuedBytes + bytes > kMaxQueuedBytes && bytes <= kMaxQueuedBytes && !m_stalled && !m_stopping) {
        if (onRoom)
            m_onRoom.push_back(std::move(onRoom));
        return Offer::Full;
    }
    const bool dropped = m_queuedBytes + bytes > kMaxQueuedBytes;
    place(lock, id, batch, Urgency::Gathered);
    return dropped ? Offer::Dropped : Offer::Taken;
}

void LogWriter::markStalled(quint64 seen)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_progress.load(std::memory_order_relaxed) == seen)
        m_stalled = true;
}

void LogWriter::place(std::unique_lock<std::mutex>& lock, const QString& id, LogBatch& batch, Urgency urgency)
{
    const qint64 bytes = batch.bytes();
    const auto fits = [&] { return m_queuedBytes + bytes <= kMaxQueuedBytes; };
    // Numbered where they are queued or dropped, so that a number handed out is dealt with by the next spell. The
    // observer's copy shares the batch's bytes, and is made only while it wants them.
    const qint64 firstLine = m_lineNumbers[id] + 1;
    m_lineNumbers[id] += batch.lineCount();
    const std::shared_ptr<Observer> observer = m_observer && m_observer->wants() ? m_observer : nullptr;
    std::vector<LogBatch::Run> observed;
    if (observer)
        observed = batch.runs();
    // What is wanted at once, the supervisor's start and exit texts, is never dropped; it is one line a run.
    if (urgency == Urgency::Gathered && !fits()) {
        m_overflow[id] += batch.lineCount();
        batch.clear();
        m_wake.notify_one();
        lock.unlock();
        if (observer)
            observer->take(id, observed, firstLine);
        return;
    }
    Entry entry;
    entry.id = id;
    entry.batch = std::move(batch);
    if (urgency == Urgency::AtOnce && !m_urgent) {
        m_urgent = true;
        m_wake.notify_one();
    }
    enqueue(std::move(entry), bytes);
    if (!m_spare.empty()) {
        batch = std::move(m_spare.back());
        m_spare.pop_back();
    }
    batch.clear();
    lock.unlock();
    if (observer)
        observer->take(id, observed, firstLine);
}

void LogWriter::setObserver(std::shared_ptr<Observer> observer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

LogWriter::Tail LogWriter::openTail(const QString& id)
{
    flush();
    const std::lock_guard<std::mutex> lock(m_rotationMutex);
    Tail tail;
    LogTail::Bound bound;
    const auto found = m_files.find(id);
    if (found != m_files.end()) {
        const ServiceLogFile::End& end = found->second->published();
        tail.line = end.line;
        // The file that was current then has moved one generation on with each rotation since.
        bound.generation = int(found->second->rotations() - end.rotations);
        bound.end = end.offset;
    }
    tail.tail = std::make_unique<LogTail>(m_dir, id, bound);
    return tail;
}

void LogWriter::enqueue(Entry entry, qint64 bytes)
{
    const bool wasEmpty = m_queue.empty();
    const bool wasPrompt = m_queuedBytes >= kPromptBytes;
    m_queue.push_back(std::move(entry));
    m_queuedBytes += bytes;
    ++m_handed;
    // The writer waits either for a first entry or for a spell's worth: only those two changes wake it.
    if (wasEmpty || (!wasPrompt && m_queuedBytes >= kPromptBytes))
        m_wake.notify_one();
}

void LogWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 target = m_handed;
    ++m_flushWanted;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_done >= target; });
    --m_flushWanted;
}

void LogWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty() || !m_overflow.empty() || m_flushWanted > 0; });
        if (m_stopping && m_queue.empty() && m_overflow.empty())
            break;
        // Lines that come now and then are written within the quick time; only a flood, more than kLoadBytes within
        // it, is gathered for the whole spell, so that it costs a write per spell rather than one per line.
        const auto due = [&] { return m_stopping || m_flushWanted > 0 || m_urgent || m_queuedBytes >= kPromptBytes; };
        const auto spellStart = std::chrono::steady_clock::now();
        if (!m_wake.wait_for(lock, m_quickTime, due) && m_queuedBytes >= kLoadBytes)
            m_wake.wait_until(lock, spellStart + m_gatherTime, due);
        m_urgent = false;
        std::deque<Entry> taken;
        taken.swap(m_queue);
        std::map<QString, qint64> overflow;
        overflow.swap(m_overflow);
        const std::map<QString, qint64> numbered = m_lineNumbers;
        m_queuedBytes = 0;
        m_stalled = false;
        m_progress.fetch_add(1, std::memory_order_relaxed);
        m_taken.notify_all();
        std::vector<std::function<void()>> onRoom;
        onRoom.swap(m_onRoom);
        const quint64 upTo = m_handed;
        lock.unlock();

        for (const auto& call : onRoom)
            call();

        write(taken, overflow, numbered);

        lock.lock();
        for (Entry& entry : taken) {
            if (m_spare.size() < kMaxSpare && entry.batch.bytes() <= kMaxSpareBytes) {
                entry.batch.clear();
                m_spare.push_back(std::move(entry.batch));
            }
        }
        m_done = upTo;
        m_written.notify_all();
    }
    m_done = m_handed;
    m_written.notify_all();
}

void LogWriter::write(std::deque<Entry>& taken, const std::map<QString, qint64>& overflow,
                      const std::map<QString, qint64>& numbered)
{
    std::vector<std::pair<QString, ServiceLogFile*>> touched;
    const auto touch = [&touched](const QString& id, ServiceLogFile& target) {
        for (const auto& seen : touched) {
            if (seen.second == &target)
                return;
        }
        target.prepare();
        touched.emplace_back(id, &target);
    };
    for (const auto& lost : overflow) {
        ServiceLogFile& target = file(lost.first);
        if (target.limits().isOff())
            continue;
        target.countDropped(lost.second, overflowReason());
        touch(lost.first, target);
    }
    for (Entry& entry : taken) {
        ServiceLogFile& target = file(entry.id);
        if (entry.limits)
            target.setLimits(*entry.limits);
        if (entry.batch.isEmpty() || target.limits().isOff())
            continue;
        touch(entry.id, target);
        append(target, entry.batch);
        // Its blocks go as soon as they are placed, so that a spell holds no more than the bytes it is writing.
        entry.batch.clear();
        m_progress.fetch_add(1, std::memory_order_relaxed);
    }
    for (const auto& seen : touched)
        report(seen.first, *seen.second, seen.second->write());
    // Every line numbered before the queue was taken is now written or dropped.
    const std::lock_guard<std::mutex> lock(m_rotationMutex);
    for (const Entry& entry : taken) {
        const auto number = numbered.find(entry.id);
        if (number != numbered.end())
            m_files.at(entry.id)->publish(number->second);
    }
    for (const auto& lost : overflow)
        m_files.at(lost.first)->publish(numbered.at(lost.first));
}

ServiceLogFile& LogWriter::file(const QString& id)
{
    const auto found = m_files.find(id);
    if (found != m_files.end())
        return *found->second;
    auto made = std::make_unique<ServiceLogFile>(m_dir, id, &m_rotationMutex);
    made->setLimits(m_defaults);
    const std::lock_guard<std::mutex> lock(m_rotationMutex);
    return *m_files.emplace(id, std::move(made)).first->second;
}

void LogWriter::append(ServiceLogFile& target, const LogBatch& batch)
{
    char prefix[LogTimestamp::kLength];
    for (const LogBatch::Run& run : batch.runs()) {
        m_timestamp.write(prefix, run.msecsSinceEpoch);
        // A run that cannot take the file past its limit goes into one stretch of the file's buffer; otherwise
        // each line is placed on its own, so that a rotation can fall between any two of them.
        const qint64 reserved = run.utf8.size() + qint64(run.lines) * LogTimestamp::kLength;
        char* out = target.appendLines(reserved);
        const char* const outEnd = out ? out + reserved : nullptr;
        LineBlock::forEachLine(run.utf8, [&](const char* line, int size) {
            const qint64 length = LogTimestamp::kLength + size + 1;
            // A run whose count of lines were wrong would not fit what was set aside: the rest goes line by line.
            if (out && length > outEnd - out) {
                target.takeBack(outEnd - out);
                out = nullptr;
            }
            char* const place = out ? out : target.appendLine(length);
            std::memcpy(place, prefix, LogTimestamp::kLength);
            std::memcpy(place + LogTimestamp::kLength, line, std::size_t(size) + 1);
            if (out)
                out += length;
        });
        if (out)
            target.takeBack(outEnd - out);
    }
}

void LogWriter::report(const QString& id, ServiceLogFile& target, bool written)
{
    Telling& telling = m_telling[id];
    if (!written) {
        if (!telling.failureTold)
            emit sigNotice(
                id,
                QStringLiteral("日志文件写入失败（%1）：输出行将被丢弃并计数，直到恢复写入").arg(target.dropReason()));
        telling.failureTold = true;
        return;
    }
    if (target.dropped() == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!telling.failureTold && telling.lastCount && now - *telling.lastCount < kCountInterval)
        return;
    emit sigNotice(
        id, QStringLiteral("日志文件丢弃了 %1 行（%2），现已恢复写入").arg(target.dropped()).arg(target.dropReason()));
    target.clearDropped();
    telling.failureTold = false;
    telling.lastCount = now;
}

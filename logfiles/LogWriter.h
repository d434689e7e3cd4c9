#pragma once

#include "LogBatch.h"
#include "LogLimits.h"
#include "LogTimestamp.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class LogTail;
class ServiceLogFile;

// Writes the services' lines to their log files on a thread of its own, so that no runner ever waits for a disk.
// Runners hand over batches; the writer gathers what comes within a short spell and writes each file's share with
// one system call: a line is in its file within kQuickTime, under a flood within kGatherTime. What waits for the writer
// is bounded: a batch that would pass the bound waits for room while the writer keeps taking its queue, and is dropped
// and counted once the writer seems to hang, like the lines a full or read-only disk refuses; writing goes on by itself
// once the disk takes lines again. Files are keyed by service id, so a new service never takes over the files of a
// deleted one with the same name.
class LogWriter final : public QObject
{
    Q_OBJECT
public:
    // Lines waiting to be written, at most; a runner's read is about 64 KiB of them.
    static constexpr qint64 kMaxQueuedBytes = 16 * 1024 * 1024;

    enum class Urgency {
        Gathered, // written with what comes within a short spell
        AtOnce, // written without waiting for company, with everything handed over before it, and never dropped
    };

    // Lines handed over now and then are in their file this soon, with what came meanwhile.
    static constexpr std::chrono::milliseconds kQuickTime { 10 };
    // Under a flood, lines wait this long for company, so that it costs a write per spell, not one per line.
    static constexpr std::chrono::milliseconds kGatherTime { 200 };
    static constexpr std::chrono::seconds kCountInterval { 10 };
    // A writer that has written nothing for this long while its queue is full is taken to hang, and is not waited for.
    static constexpr std::chrono::milliseconds kStallTime { 200 };

    // Sees every batch handed over, dropped ones too, on the thread that hands it over, with the number of its first
    // line: a service's lines are numbered from 1 in the order they are handed over, so that one number tells a line
    // apart in the files and wherever else it goes.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // Cheap, and asked first: the lines are only kept for take() when it says so.
        virtual bool wants() const = 0;
        virtual void take(const QString& id, const std::vector<LogBatch::Run>& runs, qint64 firstLine) = 0;
    };

    // The files of one service as they were once everything handed over before was written, and the number of the
    // last line dealt with (written, or dropped) by then: the files hold no later line for the reader.
    struct Tail {
        std::unique_ptr<LogTail> tail;
        qint64 line = 0;
    };

    // What became of a batch offered.
    enum class Offer {
        Taken, // queued
        Dropped, // counted: the writer hangs
        Full, // left with the caller: the queue has no room for it now
    };

    LogWriter(const QString& dir, const LogLimits& defaults, std::chrono::milliseconds gatherTime = kGatherTime,
              std::chrono::milliseconds quickTime = kQuickTime, std::chrono::milliseconds stallTime = kStallTime);
    // Writes everything handed over, then ends its thread.
    ~LogWriter() override;
    Q_DISABLE_COPY_MOVE(LogWriter)

    QString directory() const { return m_dir; }

    // Any thread. The limits apply from the lines handed over after them.
    void setLimits(const QString& id, const LogLimits& limits);
    // Any thread. With the queue full, it waits for room as long as the writer keeps writing, and not at all once it
    // has seen the writer write nothing for kStallTime, until the writer takes its queue again. batch comes back
    // empty, ready to be filled again.
    void hand(const QString& id, LogBatch& batch, Urgency urgency = Urgency::Gathered);
    // Any thread; never waits, for a caller that must not be held up (one loop reading many services). A batch that
    // finds the queue full comes back as it was, and onRoom is called on the writer's thread once it next takes its
    // queue; the caller holds its source back meanwhile. Once markStalled() has found the writer hanging, such a
    // batch is dropped and counted instead, until the writer takes its queue. Otherwise as hand().
    Offer offer(const QString& id, LogBatch& batch, std::function<void()> onRoom);
    // Grows each time the writer takes its queue and with each batch it writes.
    quint64 progress() const { return m_progress.load(std::memory_order_relaxed); }
    // The writer hangs if progress() still reads seen, which the caller read at least stallTime() ago.
    void markStalled(quint64 seen);
    std::chrono::milliseconds stallTime() const { return m_stallTime; }
    // Returns once everything handed over before the call is written or dropped.
    void flush();
    // Any thread: flushes, then opens the service's files as they are, however they are written and rotated later.
    Tail openTail(const QString& id);
    void setObserver(std::shared_ptr<Observer> observer);

signals:
    // On the writer's thread: a service's lines could not be written and why, or how many were lost and why once
    // writing works again. Lost for want of room in the queue while writing works, they are told at most every
    // kCountInterval, so that a service that keeps outrunning the disk costs a line now and then, not one a write.
    void sigNotice(QString id, QString text);

private:
    struct Entry {
        QString id;
        LogBatch batch;
        std::optional<LogLimits> limits;
    };

    void enqueue(Entry entry, qint64 bytes); // with m_mutex held
    // Queues the batch, or drops it when it does not fit; with the lock held, which it releases.
    void place(std::unique_lock<std::mutex>& lock, const QString& id, LogBatch& batch, Urgency urgency);
    void run();
    void write(std::deque<Entry>& taken, const std::map<QString, qint64>& overflow,
               const std::map<QString, qint64>& numbered);
    ServiceLogFile& file(const QString& id);
    void append(ServiceLogFile& file, const LogBatch& batch);
    void report(const QString& id, ServiceLogFile& file, bool written);

    const QString m_dir;
    const LogLimits m_defaults;
    const std::chrono::milliseconds m_gatherTime;
    const std::chrono::milliseconds m_quickTime;
    const std::chrono::milliseconds m_stallTime;

    // Guards what follows, up to the writer's own fields. A standard mutex, so that ThreadSanitizer sees it.
    std::mutex m_mutex;
    std::condition_variable m_wake; // something to write, or more than a spell's worth
    std::condition_variable m_written; // for flush()
    std::condition_variable m_taken; // the queue is empty again, for a runner waiting for room
    std::vector<std::function<void()>> m_onRoom; // of offers that found the queue full, called once it is taken
    std::deque<Entry> m_queue;
    qint64 m_queuedBytes = 0;
    std::map<QString, qint64> m_overflow; // lines dropped for want of room in the queue, by id
    std::map<QString, qint64> m_lineNumbers; // the last line number given, by id
    std::shared_ptr<Observer> m_observer;
    std::vector<LogBatch> m_spare; // written batches kept for reuse, so that a flood allocates no buffer per read
    quint64 m_handed = 0;
    quint64 m_done = 0;
    int m_flushWanted = 0;
    bool m_urgent = false; // an entry waits that is to be written at once
    bool m_stalled = false; // a wait for room ended without it, and the queue has not been taken since
    bool m_stopping = false;

    std::atomic<quint64> m_progress { 0 }; // queues taken and batches written, for a runner waiting for room

    // Held while files are rotated or added to m_files, and while a reader opens them.
    std::mutex m_rotationMutex;
    // The writer's thread only, but for readers, which look a file up with m_rotationMutex held.
    std::map<QString, std::unique_ptr<ServiceLogFile>> m_files;
    struct Telling {
        bool failureTold = false;
        std::optional<std::chrono::steady_clock::time_point> lastCount;
    };
    std::map<QString, Telling> m_telling;
    LogTimestamp m_timestamp;

    std::thread m_thread;
};

#pragma once

#include "ProcessUsage.h"

#include <QObject>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Runs the passes of a ProcessUsageSampler on a thread of its own, so that a machine full of processes never holds
// up the caller. A request while a pass runs waits for it and replaces any request still waiting.
class UsageMonitor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageMonitor)

public:
    UsageMonitor();
    ~UsageMonitor() override;

    void request(const QVector<qint64>& programs);

signals:
    // On the monitor's thread: connect it queued, or to a receiver of another thread.
    void sampled(const ProcessUsages& usages);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<QVector<qint64>> m_waiting;
    bool m_closing = false;
    std::thread m_thread;
};

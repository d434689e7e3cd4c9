/*
 * Hands the list of programs to a worker thread through m_waiting, guarded by m_mutex; the worker
 * samples it and emits the result.
 */
#include "UsageMonitor.h"

UsageMonitor::UsageMonitor()
{
    qRegisterMetaType<ProcessUsages>("ProcessUsages");
    m_thread = std::thread([this] { run(); });
}

UsageMonitor::~UsageMonitor()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void UsageMonitor::request(const QVector<qint64>& programs)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = programs;
    }
    m_wake.notify_all();
}

void UsageMonitor::run()
{
    ProcessUsageSampler sampler;
    for (;;) {
        QVector<qint64> programs;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closing || m_waiting; });
            // Checked before the request is taken, so closing drops one still waiting.
            if (m_closing)
                return;
            programs = std::move(*m_waiting);
            m_waiting.reset();
        }
        // Runs with the lock released, so request() never waits for a pass.
        emit sampled(sampler.sample(programs));
    }
}

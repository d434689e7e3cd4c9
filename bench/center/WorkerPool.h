#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The task queue the service center gave cpp-httplib before it served on Beast, kept for the reference server the
// benches measure the center against. The library serves a kept-alive connection on one thread until the client
// goes quiet for the keep-alive timeout, so a fixed pool lets a few idle clients lock everyone else out. This pool
// adds a thread whenever no idle one is left, up to a cap, and lets the added ones go after a spell without work.
class WorkerPool final : public httplib::TaskQueue
{
public:
    WorkerPool(std::size_t baseThreads, std::size_t maxThreads, std::chrono::milliseconds retireAfter);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs the jobs still queued, then joins every thread.
    void shutdown() override;

    std::size_t threadCount() const;

private:
    void work();
    void addThreadLocked();

    const std::size_t m_baseThreads;
    const std::size_t m_maxThreads;
    const std::chrono::milliseconds m_retireAfter;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::map<std::thread::id, std::thread> m_threads;
    // Threads that retired themselves, joined by the next one to retire, the next enqueue or shutdown.
    std::vector<std::thread> m_retired;
    std::size_t m_idle = 0;
    bool m_shutdown = false;
};

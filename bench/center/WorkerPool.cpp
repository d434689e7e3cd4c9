#include "WorkerPool.h"

#include <algorithm>
#include <system_error>

WorkerPool::WorkerPool(std::size_t baseThreads, std::size_t maxThreads, std::chrono::milliseconds retireAfter)
    : m_baseThreads(std::max<std::size_t>(1, baseThreads))
    , m_maxThreads(std::max(m_baseThreads, maxThreads))
    , m_retireAfter(retireAfter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_threads.size() < m_baseThreads)
        addThreadLocked();
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> job)
{
    std::vector<std::thread> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        retired.swap(m_retired);
        if (!m_shutdown && m_idle < m_jobs.size() && m_threads.size() < m_maxThreads) {
            try {
                addThreadLocked();
            } catch (const std::system_error&) {
                // Out of threads: the job waits for one of the running ones.
            }
        }
    }
    m_wake.notify_one();
    for (auto& thread : retired)
        thread.join();
}

void WorkerPool::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shutdown)
            return;
        m_shutdown = true;
    }
    m_wake.notify_all();
    // Once the flag is set no thread is added or retires, so these sets are final.
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
        retired.swap(m_retired);
    }
    for (auto& entry : threads)
        entry.second.join();
    for (auto& thread : retired)
        thread.join();
}

std::size_t WorkerPool::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::addThreadLocked()
{
    // The new thread blocks on the mutex held here until its entry exists.
    std::thread thread([this] { work(); });
    const std::thread::id id = thread.get_id();
    m_threads.emplace(id, std::move(thread));
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, m_retireAfter, [this] { return !m_jobs.empty() || m_shutdown; });
        --m_idle;
        if (!woken) {
            if (m_threads.size() > m_baseThreads) {
                // Each retiring thread joins those before it, so at most one exited thread waits to be joined.
                std::vector<std::thread> earlier;
                earlier.swap(m_retired);
                const auto self = m_threads.find(std::this_thread::get_id());
                m_retired.push_back(std::move(self->second));
                m_threads.erase(self);
                lock.unlock();
                for (auto& thread : earlier)
                    thread.join();
                return;
            }
            continue;
        }
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

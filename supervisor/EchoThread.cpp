#include "EchoThread.h"

EchoThread::EchoThread(Write write)
    : m_write(write)
    , m_thread([this] { run(); })
{
}

EchoThread::~EchoThread()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_one();
    m_thread.join();
}

void EchoThread::post(const QByteArray& block)
{
    const auto size = std::size_t(block.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    // A block larger than the whole allowance still goes once the queue is empty.
    m_written.wait(lock, [&] { return m_queuedBytes == 0 || m_queuedBytes + size <= kMostQueuedBytes; });
    m_queue.push_back(block);
    m_queuedBytes += size;
    ++m_posted;
    lock.unlock();
    m_work.notify_one();
}

void EchoThread::drain()
{
    if (std::this_thread::get_id() == m_thread.get_id())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long long handedOver = m_posted;
    m_written.wait(lock, [&] { return m_writtenCount >= handedOver; });
}

void EchoThread::run()
{
    std::deque<QByteArray> taken;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return !m_queue.empty() || m_ending; });
        if (m_queue.empty())
            return;
        // All that is queued at once; room is given back block by block, so that the reader goes on meanwhile.
        taken.swap(m_queue);
        while (!taken.empty()) {
            lock.unlock();
            m_write(taken.front());
            const auto size = std::size_t(taken.front().size());
            taken.pop_front();
            lock.lock();
            m_queuedBytes -= size;
            ++m_writtenCount;
            m_written.notify_all();
        }
    }
}

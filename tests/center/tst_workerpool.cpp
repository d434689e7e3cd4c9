#include "WorkerPool.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{

// Jobs that hold their thread until released, so the test decides how many are busy at once.
class Gate final
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

} // namespace

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void shutdownRunsEveryQueuedJob();
    void growsWhileEveryThreadIsBusy();
    void addedThreadsRetireWhenIdle();
};

void TestWorkerPool::shutdownRunsEveryQueuedJob()
{
    std::atomic<int> done { 0 };
    {
        WorkerPool pool(2, 4, std::chrono::seconds(10));
        for (int i = 0; i < 1000; ++i)
            pool.enqueue([&done] { ++done; });
        pool.shutdown();
        QCOMPARE(done.load(), 1000);
    }
    QCOMPARE(done.load(), 1000);
}

void TestWorkerPool::growsWhileEveryThreadIsBusy()
{
    WorkerPool pool(2, 6, std::chrono::seconds(10));
    QCOMPARE(pool.threadCount(), std::size_t(2));
    Gate gate;
    std::atomic<int> done { 0 };
    for (int i = 0; i < 6; ++i)
        pool.enqueue([&] {
            gate.pass();
            ++done;
        });
    QTRY_COMPARE(gate.waiting(), 6);
    QCOMPARE(pool.threadCount(), std::size_t(6));

    // At the cap, further jobs wait for a thread instead of adding one.
    for (int i = 0; i < 3; ++i)
        pool.enqueue([&] { ++done; });
    QCOMPARE(pool.threadCount(), std::size_t(6));
    QCOMPARE(done.load(), 0);
    gate.open();
    QTRY_COMPARE(done.load(), 9);
}

void TestWorkerPool::addedThreadsRetireWhenIdle()
{
    WorkerPool pool(2, 8, std::chrono::milliseconds(100));
    Gate gate;
    for (int i = 0; i < 8; ++i)
        pool.enqueue([&gate] { gate.pass(); });
    QTRY_COMPARE(gate.waiting(), 8);
    QCOMPARE(pool.threadCount(), std::size_t(8));
    gate.open();
    QTRY_COMPARE(pool.threadCount(), std::size_t(2));

    // The base threads stay and take new work without the pool growing.
    std::atomic<int> done { 0 };
    pool.enqueue([&done] { ++done; });
    QTRY_COMPARE(done.load(), 1);
    QCOMPARE(pool.threadCount(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"

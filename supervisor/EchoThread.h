#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

// Writes the blocks handed to it, in the order they came, through one function on a thread of its own: formatting
// and writing a flood's echo on the thread that reads the programs cost that thread half its capture rate
// (bench/README.md). The blocks are shared, not copied.
class EchoThread final
{
public:
    using Write = void (*)(const QByteArray& block);

    explicit EchoThread(Write write);
    // Writes every block handed over before it ends.
    ~EchoThread();
    EchoThread(const EchoThread&) = delete;
    EchoThread& operator=(const EchoThread&) = delete;

    // Waits while the blocks not yet written hold kMostQueuedBytes, so that an output slower than the programs
    // holds up their reader as a direct write would, instead of gathering without end.
    void post(const QByteArray& block);
    // Returns once every block handed over before has been written: what is written elsewhere after it then
    // follows the echo in the same order as it was logged. Returns at once on the echo's own thread.
    void drain();

    static constexpr std::size_t kMostQueuedBytes = 1024 * 1024;

private:
    void run();

    const Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_written;
    std::deque<QByteArray> m_queue;
    std::size_t m_queuedBytes = 0;
    // Counted, so that a wait ends with the blocks handed over before it, however many come after.
    unsigned long long m_posted = 0;
    unsigned long long m_writtenCount = 0;
    bool m_ending = false;
    std::thread m_thread;
};

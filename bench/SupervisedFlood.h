#pragma once

#include "BenchSupport.h"
#include "ServiceManage.h"

#include <condition_variable>
#include <mutex>

namespace bench
{

// One flooding run through a bare ServiceManage: lines per second from startService to ProcessExited, the receiver
// counting every line on the runner's thread as the window's feed takes it there.
inline double floodThroughSupervisor(const std::string& flag, long lines)
{
    const AppFolder folder({ { AppFolder::id(1), "flood", flag + ' ' + std::to_string(lines) } });
    const QString id = QString::fromStdString(AppFolder::id(1));
    ServiceManage manage(folder.path());
    if (!manage.loadConfig())
        std::abort();

    std::mutex mutex;
    std::condition_variable ended;
    bool exited = false;
    // Only the runner's thread counts, and it has counted every line before it reports the exit under the mutex:
    // a plain counter, like the raw reader's.
    long received = 0;
    QObject receiver;
    QObject::connect(
        &manage, &ServiceManage::sigConsoleOutput, &receiver,
        [&](const QString&, const QString& line) {
            if (!line.isEmpty())
                ++received;
        },
        Qt::DirectConnection);
    QObject::connect(
        &manage, &ServiceManage::sigProcessStateEvent, &receiver,
        [&](const QString&, ProcessState state) {
            if (state != ProcessExited)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            exited = true;
            ended.notify_all();
        },
        Qt::DirectConnection);

    const auto start = Clock::now();
    manage.startService(id);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return exited; });
    }
    const double seconds = secondsSince(start);
    // The child's lines and the two supervisor texts.
    if (received != lines + 2) {
        std::fprintf(stderr, "supervisor delivered %ld of %ld lines\n", received, lines + 2);
        std::exit(1);
    }
    return double(lines) / seconds;
}

} // namespace bench

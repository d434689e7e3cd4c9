#pragma once

#include "ConsoleLines.h"
#include "ProcessTree.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QtGlobal>

#include <chrono>
#include <memory>

#ifdef Q_OS_WIN
#include <atomic>
#include <thread>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

// Waits on one started run for the supervision loop and tells its owner, on the loop's thread, what it finds: that
// the program runs, each read's whole lines, the end. Reads take up to 64 KiB at once; an unfinished line is shown
// after quietFlushMs of quiet, so a prompt without a line end still shows, and kept until its end or the run's.
// Linux: the launcher's report, the output pipe and the pidfd are waited on by the loop itself, among all the others.
// Windows: a thread of the run's own makes the process's blocking waits and posts what it finds to the loop.
class RunWatch final
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void launched(qint64 programId) = 0;
        // The lines a read completed, with the time it was read (ms since the epoch).
        virtual void lines(ConsoleLines::Block&& block, qint64 readAtMsecs) = 0;
        // The unfinished line as it stands once the output has paused; it comes again, whole, through lines().
        virtual void partial(ConsoleLines::Block&& block, qint64 readAtMsecs) = 0;
        // After each read, whatever it brought: the moment to hand the lines on in one go.
        virtual void readDone() = 0;
        // A later word of the launcher's: the daemon now supervised as the program, or what the program left behind.
        virtual void notice(const ProcessTree::Notice& notice) = 0;
        // The run is over and its tree finished; launched tells whether the program ran at all. Nothing follows.
        virtual void ended(bool launched) = 0;
    };

    RunWatch(boost::asio::io_context& loop, ProcessTree& tree, ConsoleLines& lines, Owner& owner, int quietFlushMs);
    ~RunWatch();
    Q_DISABLE_COPY_MOVE(RunWatch)

    // Once the tree has been started.
    void start();
    // Reads no more output until resumeOutput(): the program is held up by its own pipe. The end is still watched;
    // a read under way still reports its lines.
    void holdOutput();
    void resumeOutput();

private:
    using Clock = std::chrono::steady_clock;

    boost::asio::io_context& m_loop;
    ProcessTree& m_tree;
    ConsoleLines& m_lines;
    Owner& m_owner;
    const std::chrono::milliseconds m_quietFlush;
    // Handlers still queued when the watch goes find it gone.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
#ifdef Q_OS_WIN
    void watch();
    void waitWhileHeld();
    std::thread m_thread;
    std::atomic<bool> m_held { false };
#else
    void readReport();
    void takeReport();
    // The lines complete so far; false once the first has told that the launch failed.
    bool takeReportLines();
    void takeFirstReport(const QByteArray& line);
    void watchOutput();
    void readOutput();
    void waitForQuiet();
    void watchEnd();
    void end();
    void finish(bool launched);
    template <typename F> auto guarded(F&& f);

    boost::asio::posix::stream_descriptor m_report;
    boost::asio::posix::stream_descriptor m_output;
    boost::asio::posix::stream_descriptor m_end;
    boost::asio::steady_timer m_quiet;
    boost::asio::steady_timer m_gather; // the short pause that lets small pieces of output gather
    boost::asio::steady_timer m_poll; // looks for the end where the kernel has no pidfd
    QByteArray m_reportLine;
    bool m_quietArmed = false;
    Clock::time_point m_quietAt;
    Clock::time_point m_lastReadAt;
    int m_smallReads = 0; // in a row, each soon after the one before
    bool m_launched = false;
    bool m_ended = false;
    bool m_held = false;
#endif
};

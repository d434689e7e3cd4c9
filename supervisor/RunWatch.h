#pragma once

#include "ConsoleLines.h"
#include "ProcessTree.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QtGlobal>

#include <chrono>
#include <memory>

#ifdef Q_OS_WIN
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

// Waits on one started run for the supervision loop and tells its owner, on the loop's thread, what it finds: that
// the program runs, each read's whole lines, the end. Reads take up to 64 KiB at once; an unfinished line is shown
// after quietFlushMs of quiet, so a prompt without a line end still shows, and kept until its end or the run's.
// The loop itself waits on the run among all the others, with no thread of the run's own. Linux: the launcher's
// report, the output pipe and the pidfd; Windows: the overlapped output pipe and the process handle.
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
    // What follows a read's hand-over.
    enum class Next { Read, Gather, Hold };
    // What a read takes from the program at once, whatever it has sent: a line without an end that fills the pipe
    // again and again costs a chunk's worth at a time.
    static constexpr int kReadChunkBytes = 64 * 1024;
    static constexpr std::chrono::microseconds kGatherPause { 200 };

    // A handler that does nothing once the watch has gone.
    template <typename F> auto guarded(F&& f)
    {
        return [alive = std::weak_ptr<char>(m_alive), f = std::forward<F>(f)](auto&&... arguments) mutable {
            if (!alive.expired())
                f(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // Hands on a read's lines, got bytes read at readAt; says whether to read again at once, after the gather pause,
    // or not until resumeOutput().
    Next handOver(ConsoleLines::Block&& block, qint64 readAtMsecs, Clock::time_point readAt, qint64 got);
    void waitForQuiet();
    // The unfinished line as the last, at the run's end.
    void handLast();
    void finish(bool launched);
    void watchOutput();
    void readOutput();
    void watchEnd();
    void end();

    boost::asio::io_context& m_loop;
    ProcessTree& m_tree;
    ConsoleLines& m_lines;
    Owner& m_owner;
    const std::chrono::milliseconds m_quietFlush;
    // Handlers still queued when the watch goes find it gone.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    boost::asio::steady_timer m_quiet;
    boost::asio::steady_timer m_gather; // the short pause that lets small pieces of output gather
    bool m_quietArmed = false;
    Clock::time_point m_quietAt;
    Clock::time_point m_lastReadAt;
    int m_smallReads = 0; // in a row, each soon after the one before
    bool m_launched = false;
    bool m_ended = false;
    bool m_held = false;
#ifdef Q_OS_WIN
    void takeRead(const boost::system::error_code& error, std::size_t got);
    // At the end: reads what is left in the pipe, then ends the run.
    void drain();

    boost::asio::windows::stream_handle m_output;
    boost::asio::windows::object_handle m_end;
    bool m_reading = false; // a read is under way
    bool m_ending = false; // the process has ended: what is left in the pipe is read, then the run ends
#else
    void readReport();
    void takeReport();
    // The lines complete so far; false once the first has told that the launch failed.
    bool takeReportLines();
    void takeFirstReport(const QByteArray& line);

    boost::asio::posix::stream_descriptor m_report;
    boost::asio::posix::stream_descriptor m_output;
    boost::asio::posix::stream_descriptor m_end;
    boost::asio::steady_timer m_poll; // looks for the end where the kernel has no pidfd
    QByteArray m_reportLine;
#endif
};

#include "RunWatch.h"

#include "LogBatch.h"
#include "ProcessTree.h"
#include "win/ChildLaunch.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <QDebug>

#include <algorithm>

namespace
{

// The room a read waits with while the pipe is empty, so that a quiet service's buffer stays small; a read of what
// is already there takes it all, up to a chunk.
constexpr unsigned long kWaitingReadBytes = 4096;

} // namespace

RunWatch::RunWatch(boost::asio::io_context& loop, ProcessTree& tree, ConsoleLines& lines, Owner& owner,
                   int quietFlushMs)
    : m_loop(loop)
    , m_tree(tree)
    , m_lines(lines)
    , m_owner(owner)
    , m_quietFlush(quietFlushMs)
    , m_quiet(loop)
    , m_gather(loop)
    , m_output(loop)
    , m_end(loop)
{
}

// The output pipe's end and the copy of the process handle are the watch's own, and close with it.
RunWatch::~RunWatch() = default;

void RunWatch::start()
{
    ChildProcess& process = m_tree.process();
    if (process.state() != QProcess::Running) {
        boost::asio::post(m_loop, guarded([this] { finish(false); }));
        return;
    }
    void* output = process.takeOutput();
    boost::system::error_code error;
    m_output.assign(output, error);
    if (error) {
        qDebug() << "cannot read the output of process" << process.processId() << error.message().c_str();
        win::closeHandle(output);
    }
    void* end = win::duplicateHandle(process.processHandle());
    if (end)
        m_end.assign(end, error);
    if (!end || error) {
        // Without a handle to wait on the end would never be seen: the run goes at once.
        qDebug() << "cannot wait for process" << process.processId() << "- ending it";
        if (error)
            win::closeHandle(end);
        m_tree.kill();
        process.waitForFinished(-1);
    }
    boost::asio::post(m_loop, guarded([this] {
                          m_launched = true;
                          m_owner.launched(m_tree.programId());
                          watchOutput();
                          watchEnd();
                      }));
}

void RunWatch::resumeOutput()
{
    if (!m_held)
        return;
    m_held = false;
    if (m_launched && !m_ending)
        watchOutput();
}

void RunWatch::watchOutput()
{
    if (m_reading || !m_output.is_open())
        return;
    readOutput();
}

void RunWatch::readOutput()
{
    const unsigned long waiting = win::bytesInPipe(m_output.native_handle());
    const int size = int(std::clamp<unsigned long>(waiting, kWaitingReadBytes, kReadChunkBytes));
    m_reading = true;
    m_output.async_read_some(
        boost::asio::buffer(m_lines.reserve(size), std::size_t(size)),
        guarded([this](const boost::system::error_code& error, std::size_t got) { takeRead(error, got); }));
}

void RunWatch::takeRead(const boost::system::error_code& error, std::size_t got)
{
    m_reading = false;
    const Clock::time_point readAt = Clock::now();
    const qint64 readAtMsecs = LogBatch::now();
    ConsoleLines::Block block = m_lines.commit(int(got));
    if (m_ending) {
        if (block.lines > 0)
            m_owner.lines(std::move(block), readAtMsecs);
        drain();
        return;
    }
    // Closed by the program and all it started, or broken: the end comes through the process handle.
    if (error) {
        if (block.lines > 0)
            m_owner.lines(std::move(block), readAtMsecs);
        return;
    }
    const Next next = handOver(std::move(block), readAtMsecs, readAt, qint64(got));
    if (next == Next::Read) {
        readOutput();
        return;
    }
    if (next == Next::Hold)
        return;
    m_gather.expires_after(kGatherPause);
    m_gather.async_wait(guarded([this](const boost::system::error_code& waited) {
        if (!waited && !m_ending)
            watchOutput();
    }));
}

void RunWatch::watchEnd()
{
    if (!m_end.is_open()) {
        end();
        return;
    }
    m_end.async_wait(guarded([this](const boost::system::error_code& error) {
        if (error != boost::asio::error::operation_aborted)
            end();
    }));
}

// The program has ended. What it started goes with it, as the launcher ends a tree on Linux, so that what is in the
// pipe now is all there is: that is read, and then the end reported.
void RunWatch::end()
{
    m_ending = true;
    m_tree.process().reap();
    m_tree.finish();
    m_gather.cancel();
    drain();
}

void RunWatch::drain()
{
    const bool open = m_output.is_open();
    const unsigned long waiting = open ? win::bytesInPipe(m_output.native_handle()) : 0;
    if (m_reading) {
        // With nothing for it, the read under way would wait for writers that are gone; what it already has comes
        // with its completion all the same.
        boost::system::error_code ignored;
        if (waiting == 0)
            m_output.cancel(ignored);
        return;
    }
    if (waiting > 0) {
        readOutput();
        return;
    }
    m_quiet.cancel();
    handLast();
    finish(true);
}

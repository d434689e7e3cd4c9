#include "RunWatch.h"

#include "LogBatch.h"

namespace
{

// Reads this close together, each bringing less than this, are a program printing small pieces without a pause; the
// next read waits for company.
constexpr qint64 kSmallReadBytes = 4096;
constexpr auto kBusyReadGap = std::chrono::microseconds(1000);

} // namespace

void RunWatch::holdOutput()
{
    m_held = true;
}

RunWatch::Next RunWatch::handOver(ConsoleLines::Block&& block, qint64 readAtMsecs, Clock::time_point readAt, qint64 got)
{
    if (block.lines > 0)
        m_owner.lines(std::move(block), readAtMsecs);
    m_owner.readDone();
    if (m_lines.hasPending()) {
        m_quietAt = Clock::now() + m_quietFlush;
        if (!m_quietArmed)
            waitForQuiet();
    }
    if (m_held)
        return Next::Hold;
    // A program printing a line at a time, quickly, would wake the loop for each line: a short pause lets the next
    // ones gather in the pipe, and costs a line that much delay at most. A read of more than a little means the
    // program writes in bigger pieces (one small read is often the rest of a big one), and a slow program is never
    // held up.
    m_smallReads = got < kSmallReadBytes && readAt - m_lastReadAt < kBusyReadGap ? m_smallReads + 1 : 0;
    m_lastReadAt = readAt;
    return m_smallReads < 2 ? Next::Read : Next::Gather;
}

void RunWatch::waitForQuiet()
{
    m_quietArmed = true;
    m_quiet.expires_at(m_quietAt);
    m_quiet.async_wait(guarded([this](const boost::system::error_code& error) {
        m_quietArmed = false;
        if (error || m_ended)
            return;
        // Each read moves the moment on; the timer is set again rather than cancelled at every read.
        if (Clock::now() < m_quietAt) {
            waitForQuiet();
            return;
        }
        ConsoleLines::Block block = m_lines.peek();
        if (block.lines > 0)
            m_owner.partial(std::move(block), LogBatch::now());
    }));
}

void RunWatch::handLast()
{
    ConsoleLines::Block last = m_lines.flush();
    if (last.lines > 0)
        m_owner.lines(std::move(last), LogBatch::now());
    m_owner.readDone();
}

void RunWatch::finish(bool launched)
{
    m_ended = true;
    m_tree.finish();
    m_owner.ended(launched);
}

#include "RunWatch.h"

#include "LogBatch.h"
#include "ProcessTree.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr auto kEndPoll = std::chrono::milliseconds(10);

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ssize_t readSome(int fd, char* into, int size)
{
    ssize_t got;
    while ((got = ::read(fd, into, std::size_t(size))) < 0 && errno == EINTR) { }
    return got;
}

void release(boost::asio::posix::stream_descriptor& descriptor)
{
    if (descriptor.is_open())
        descriptor.release();
}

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
    , m_report(loop)
    , m_output(loop)
    , m_end(loop)
    , m_poll(loop)
{
}

RunWatch::~RunWatch()
{
    // The descriptors are the child's: it closes them.
    release(m_report);
    release(m_output);
    release(m_end);
}

void RunWatch::start()
{
    ChildProcess& process = m_tree.process();
    if (process.state() != QProcess::Running) {
        boost::asio::post(m_loop, guarded([this] { finish(false); }));
        return;
    }
    if (m_tree.launcherReports()) {
        setNonBlocking(process.errorFd());
        m_report.assign(process.errorFd());
        readReport();
        return;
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
    if (m_launched && !m_ended)
        watchOutput();
}

void RunWatch::readReport()
{
    m_report.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        guarded([this](const boost::system::error_code& error) {
                            if (!error)
                                takeReport();
                        }));
}

void RunWatch::takeReport()
{
    char buffer[256];
    ssize_t got;
    while ((got = readSome(m_report.native_handle(), buffer, sizeof buffer)) > 0)
        m_reportLine.append(buffer, int(got));
    const bool open = got < 0 && errno == EAGAIN;
    if (!takeReportLines())
        return;
    if (open) {
        readReport();
        return;
    }
    // The launcher has gone; with no line at all it was killed before it could tell, and its end reads as the run's.
    if (!m_launched)
        takeFirstReport(m_reportLine.trimmed());
    m_reportLine.clear();
}

bool RunWatch::takeReportLines()
{
    for (int end = m_reportLine.indexOf('\n'); end >= 0; end = m_reportLine.indexOf('\n')) {
        const QByteArray line = m_reportLine.left(end).trimmed();
        m_reportLine.remove(0, end + 1);
        if (m_launched) {
            const ProcessTree::Notice notice = m_tree.takeLauncherNotice(line);
            if (notice.kind != ProcessTree::Notice::Kind::None)
                m_owner.notice(notice);
            continue;
        }
        takeFirstReport(line);
        if (!m_launched)
            return false;
    }
    return true;
}

void RunWatch::takeFirstReport(const QByteArray& line)
{
    if (!m_tree.takeLauncherReport(line)) {
        watchEnd();
        return;
    }
    m_launched = true;
    m_owner.launched(m_tree.programId());
    watchOutput();
    watchEnd();
}

void RunWatch::watchOutput()
{
    if (!m_output.is_open()) {
        const int fd = m_tree.process().outputFd();
        if (fd < 0)
            return;
        setNonBlocking(fd);
        m_output.assign(fd);
    }
    m_output.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        guarded([this](const boost::system::error_code& error) {
                            if (!error && !m_ended)
                                readOutput();
                        }));
}

void RunWatch::readOutput()
{
    const Clock::time_point readAt = Clock::now();
    const qint64 readAtMsecs = LogBatch::now();
    // As much as is there, so that a quiet service's buffer stays as small as its lines.
    int available = 0;
    if (::ioctl(m_output.native_handle(), FIONREAD, &available) < 0 || available <= 0)
        available = 1;
    const int size = std::min(available, kReadChunkBytes);
    const ssize_t got = readSome(m_output.native_handle(), m_lines.reserve(size), size);
    const bool again = got < 0 && errno == EAGAIN;
    ConsoleLines::Block block = m_lines.commit(int(std::max<ssize_t>(got, 0)));
    if (again) {
        watchOutput();
        return;
    }
    // The program closed its output, or it broke: its end comes through the pidfd.
    if (got <= 0)
        return;
    const Next next = handOver(std::move(block), readAtMsecs, readAt, got);
    if (next == Next::Read) {
        watchOutput();
        return;
    }
    if (next == Next::Hold) {
        release(m_output);
        return;
    }
    // Out of the loop's wait meanwhile, so that the program's writes wake nobody; what gathered is read at once.
    release(m_output);
    m_gather.expires_after(kGatherPause);
    m_gather.async_wait(guarded([this](const boost::system::error_code& error) {
        if (error || m_ended)
            return;
        m_output.assign(m_tree.process().outputFd());
        readOutput();
    }));
}

void RunWatch::watchEnd()
{
    ChildProcess& process = m_tree.process();
    if (process.endFd() >= 0) {
        if (!m_end.is_open())
            m_end.assign(process.endFd());
        m_end.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         guarded([this](const boost::system::error_code& error) {
                             if (!error)
                                 end();
                         }));
        return;
    }
    m_poll.expires_after(kEndPoll);
    m_poll.async_wait(guarded([this](const boost::system::error_code& error) {
        if (error)
            return;
        if (m_tree.process().hasExited())
            end();
        else
            watchEnd();
    }));
}

// The run ends with its launcher, which has ended the program's whole tree: the child takes what is still in the
// pipe as it is reaped, and that is the last output.
void RunWatch::end()
{
    // A wake is a hint: the loop hands a wake taken for a descriptor it no longer watches to the next one that takes
    // its place, and reaping a launcher that runs on would hold up the whole loop.
    if (!m_tree.process().hasExited()) {
        watchEnd();
        return;
    }
    m_ended = true;
    // The launcher's last words come before its end is reported.
    if (m_launched && m_report.is_open()) {
        char buffer[256];
        ssize_t got;
        while ((got = readSome(m_report.native_handle(), buffer, sizeof buffer)) > 0)
            m_reportLine.append(buffer, int(got));
        takeReportLines();
    }
    const bool launched = m_launched;
    ChildProcess& process = m_tree.process();
    m_quiet.cancel();
    m_gather.cancel();
    release(m_report);
    release(m_output);
    release(m_end);
    process.reap();
    if (launched) {
        const qint64 readAtMsecs = LogBatch::now();
        while (process.bytesAvailable() > 0) {
            const int size = int(std::min<qint64>(process.bytesAvailable(), kReadChunkBytes));
            const qint64 got = std::max<qint64>(process.read(m_lines.reserve(size), size), 0);
            ConsoleLines::Block block = m_lines.commit(int(got));
            if (block.lines > 0)
                m_owner.lines(std::move(block), readAtMsecs);
        }
        handLast();
    }
    finish(launched);
}

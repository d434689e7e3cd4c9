#include "RunWatch.h"

#include "LogBatch.h"
#include "ProcessTree.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace
{

constexpr qint64 kReadChunkBytes = 64 * 1024;
// How often a run whose output is held looks whether it has ended.
constexpr int kHeldEndPollMs = 10;

} // namespace

RunWatch::RunWatch(boost::asio::io_context& loop, ProcessTree& tree, ConsoleLines& lines, Owner& owner,
                   int quietFlushMs)
    : m_loop(loop)
    , m_tree(tree)
    , m_lines(lines)
    , m_owner(owner)
    , m_quietFlush(quietFlushMs)
{
}

RunWatch::~RunWatch()
{
    if (m_thread.joinable())
        m_thread.join();
}

void RunWatch::holdOutput()
{
    m_held = true;
}

void RunWatch::resumeOutput()
{
    m_held = false;
}

// The run's thread makes no read meanwhile, and still sees the end soon. The process object keeps reading the pipe
// into its own buffer as it waits, so here the program is not held up by its pipe; the loop goes on all the same.
void RunWatch::waitWhileHeld()
{
    while (m_held && !m_tree.process().waitForFinished(kHeldEndPollMs)) { }
}

void RunWatch::start()
{
    m_thread = std::thread([this] { watch(); });
}

// The run's own thread: QProcess's waits block, so each run waits on its own and hands what it finds to the loop,
// whose thread alone calls the owner. The lines are decoded here; the owner gets each read's block as it was made.
void RunWatch::watch()
{
    const std::weak_ptr<char> alive = m_alive;
    const auto toLoop = [this, alive](auto&& f) {
        boost::asio::post(m_loop, [alive, f = std::forward<decltype(f)>(f)]() mutable {
            if (!alive.expired())
                f();
        });
    };
    const bool launched = m_tree.waitForStarted();
    if (launched) {
        const qint64 programId = m_tree.programId();
        toLoop([this, programId] { m_owner.launched(programId); });
        QProcess& process = m_tree.process();
        const auto send = [&](ConsoleLines::Block&& block, qint64 readAtMsecs) {
            toLoop([this, block = std::move(block), readAtMsecs]() mutable {
                if (block.lines > 0)
                    m_owner.lines(std::move(block), readAtMsecs);
                m_owner.readDone();
            });
        };
        const auto read = [&] {
            const int size = int(std::min(process.bytesAvailable(), kReadChunkBytes));
            const qint64 readAtMsecs = LogBatch::now();
            const qint64 got = std::max<qint64>(process.read(m_lines.reserve(size), size), 0);
            send(m_lines.commit(int(got)), readAtMsecs);
        };
        bool shown = false; // the unfinished line as it stands, since the last read
        for (;;) {
            const bool holding = m_lines.hasPending() && !shown;
            if (process.bytesAvailable() == 0 && !process.waitForReadyRead(holding ? int(m_quietFlush.count()) : -1)) {
                if (process.state() != QProcess::Running)
                    break;
                if (holding) {
                    toLoop([this, block = m_lines.peek(), readAtMsecs = LogBatch::now()]() mutable {
                        m_owner.partial(std::move(block), readAtMsecs);
                    });
                    shown = true;
                    continue;
                }
                process.waitForFinished(-1);
                break;
            }
            read();
            shown = false;
            waitWhileHeld();
        }
        while (process.bytesAvailable() > 0)
            read();
        send(m_lines.flush(), LogBatch::now());
    }
    m_tree.finish();
    toLoop([this, launched] { m_owner.ended(launched); });
}

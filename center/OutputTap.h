#pragma once

#include "LineFollower.h"
#include "LogWriter.h"
#include "OutputBlock.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Takes every output line of every service on the runner's own thread, a read's lines at a time, and hands copies to
// the clients following that service. With no one following it costs one atomic load a read; with followers, each
// runner keeps the list of its service's followers at hand and looks it up again only when the lists change. Where
// there are log files, it takes the lines as they are handed to their writer, numbered as the files' readers see them.
class OutputTap final : public LogWriter::Observer
{
public:
    OutputTap() = default;
    OutputTap(const OutputTap&) = delete;
    OutputTap& operator=(const OutputTap&) = delete;

    // Any thread. Null when maxFollowers follow already, each holding up to a follower's bound of lines.
    std::shared_ptr<LineFollower> follow(const QString& id, int maxFollowers, std::function<void()> wake);
    // Any thread; closes the follower.
    void unfollow(const QString& id, const std::shared_ptr<LineFollower>& follower);
    // A runner's thread: the lines of a read, or a text of the supervisor's own, of the service that thread runs.
    void take(const OutputBlock& block);
    // The thread that hands the lines to the log writer.
    bool wants() const override { return m_following.load(std::memory_order_relaxed) > 0; }
    void take(const QString& id, const std::vector<LogBatch::Run>& runs, qint64 firstLine) override;

private:
    using Followers = std::vector<std::shared_ptr<LineFollower>>;

    // The followers of id, or null; from the calling thread's copy while the lists have not changed.
    const Followers* followers(const QString& id);
    // Returns the number of the line after the last.
    static qint64 addLines(const Followers& followers, const QByteArray& utf8, qint64 msecsSinceEpoch, qint64 number);

    std::shared_ptr<const Followers> followersOf(const QString& id);

    std::atomic<int> m_following { 0 };
    std::mutex m_mutex;
    std::map<QString, std::shared_ptr<const Followers>> m_followers; // by id; guarded by m_mutex
};

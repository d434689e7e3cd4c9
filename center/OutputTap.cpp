/*
 * Hands lines to followers through lists that are replaced whole: follow and unfollow copy an id's
 * list under m_mutex, change the copy, put it in place and move s_generation on. Both take
 * overloads get their list from followers(), which reads the calling thread's t_copy and renews it
 * when the tap, the id or the generation differs. addLines then decodes the text, splits it and
 * adds the lines to the list's followers.
 */
#include "OutputTap.h"

#include "LineBlock.h"
#include "ThreadLocal.h"

#include <algorithm>

namespace
{

// Moves on with every change of any tap's lists, so that a runner's copy of its list is never taken for current
// when it is not, whichever tap it came from.
std::atomic<quint64> s_generation { 1 };

struct RunnerCopy {
    const OutputTap* tap = nullptr;
    quint64 generation = 0;
    QString id;
    std::shared_ptr<const std::vector<std::shared_ptr<LineFollower>>> followers;
};

const ThreadLocal<RunnerCopy> t_copy;

} // namespace

std::shared_ptr<LineFollower> OutputTap::follow(const QString& id, int maxFollowers, std::function<void()> wake)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Checked under the same lock that raises the count, so two callers cannot both take the last
    // place.
    if (m_following.load() >= maxFollowers)
        return nullptr;
    auto follower = std::make_shared<LineFollower>(std::move(wake));
    auto& list = m_followers[id];
    // A runner may be going through the current list without the lock; it must not change under
    // it, and the runner's shared pointer keeps it alive.
    auto grown = std::make_shared<Followers>(list ? *list : Followers());
    grown->push_back(follower);
    list = std::move(grown);
    ++m_following;
    ++s_generation;
    return follower;
}

void OutputTap::unfollow(const QString& id, const std::shared_ptr<LineFollower>& follower)
{
    // A runner may hold the old list a while yet: closed, the follower holds nothing of its client's.
    if (follower)
        follower->close();
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_followers.find(id);
    if (found == m_followers.end())
        return;
    auto shrunk = std::make_shared<Followers>(*found->second);
    const auto end = std::remove(shrunk->begin(), shrunk->end(), follower);
    // A follower not in the list leaves the count alone, so unfollowing twice lowers it once.
    if (end == shrunk->end())
        return;
    shrunk->erase(end, shrunk->end());
    if (shrunk->empty())
        m_followers.erase(found);
    else
        found->second = std::move(shrunk);
    --m_following;
    ++s_generation;
}

const OutputTap::Followers* OutputTap::followers(const QString& id)
{
    if (m_following.load(std::memory_order_relaxed) == 0) {
        t_copy->followers.reset();
        return nullptr;
    }
    // Read before the lookup: if the lists change in between, the copy carries the older number
    // and the next call looks again. Read afterwards, an outdated list could pass for current.
    const quint64 generation = s_generation.load(std::memory_order_acquire);
    if (t_copy->tap != this || t_copy->generation != generation || t_copy->id != id) {
        t_copy->followers = followersOf(id);
        t_copy->tap = this;
        t_copy->generation = generation;
        t_copy->id = id;
    }
    return t_copy->followers.get();
}

qint64 OutputTap::addLines(const Followers& followers, const QByteArray& utf8, qint64 msecsSinceEpoch, qint64 number)
{
    // Decoded at once, then split: a line feed is a line feed in UTF-8 and UTF-16 alike.
    const QString text = LineBlock::decode(utf8.constData(), utf8.size());
    int begin = 0;
    // A line feed ends a line; text after the last one is not handed on.
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), begin)) {
        const QStringView line(text.constData() + begin, end - begin);
        for (const auto& follower : followers)
            follower->add(line, msecsSinceEpoch, number);
        // 0 stands for unnumbered and stays 0. Starting at 7, two lines get 7 and 8, and 9 is
        // returned for the next run.
        if (number > 0)
            ++number;
        begin = end + 1;
    }
    return number;
}

void OutputTap::take(const OutputBlock& block)
{
    if (const Followers* const list = followers(block.id))
        addLines(*list, block.utf8, block.readAtMsecs, 0);
}

void OutputTap::take(const QString& id, const std::vector<LogBatch::Run>& runs, qint64 firstLine)
{
    const Followers* const list = followers(id);
    if (!list)
        return;
    qint64 number = firstLine;
    for (const LogBatch::Run& run : runs)
        number = addLines(*list, run.utf8, run.msecsSinceEpoch, number);
}

std::shared_ptr<const OutputTap::Followers> OutputTap::followersOf(const QString& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_followers.find(id);
    return found == m_followers.end() ? nullptr : found->second;
}

#include "LogJoin.h"

#include <algorithm>

LogJoin::LogJoin(const std::vector<Line>& shown)
    : m_joining(!shown.empty())
{
    if (m_joining) {
        const std::string& last = shown.back().time;
        const auto first
            = std::find_if(shown.rbegin(), shown.rend(), [&](const Line& line) { return line.time != last; });
        m_lastMillisecond.assign(first.base(), shown.end());
    }
}

bool LogJoin::isNew(const Line& line)
{
    if (!m_joining)
        return true;
    const std::string& last = m_lastMillisecond.front().time;
    if (line.time < last)
        return false;
    if (line.time == last) {
        // The first repeat may be any of them: the stream opened while that millisecond's lines came.
        if (m_matched == 0) {
            const auto at = std::find(m_lastMillisecond.begin(), m_lastMillisecond.end(), line);
            if (at != m_lastMillisecond.end()) {
                m_matched = std::size_t(at - m_lastMillisecond.begin()) + 1;
                return false;
            }
        } else if (m_matched < m_lastMillisecond.size() && m_lastMillisecond[m_matched] == line) {
            ++m_matched;
            return false;
        }
    }
    m_joining = false;
    return true;
}

#include "LogJoin.h"

#include <cstdlib>

namespace
{

// Days from 1970-01-01 to the given civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + std::int64_t(dayOfEra) - 719468;
}

} // namespace

LogJoin::LogJoin(std::vector<Line> shown)
    : m_shown(std::move(shown))
    , m_joining(!m_shown.empty())
{
}

std::optional<std::int64_t> LogJoin::milliseconds(const std::string& time)
{
    // "YYYY-MM-DD HH:MM:SS.mmm"
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
    if (time.size() != sizeof kShape - 1)
        return std::nullopt;
    for (std::size_t i = 0; i < time.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (kShape[i] == 'd' ? !digit : time[i] != kShape[i])
            return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) { return std::atoi(time.substr(at, length).c_str()); };
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(number(0, 4), unsigned(month), unsigned(day));
    const std::int64_t seconds = days * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
    return seconds * 1000 + number(20, 3);
}

std::optional<std::int64_t> LogJoin::distance(const Line& shown, const Line& streamed) const
{
    if (shown.text != streamed.text)
        return std::nullopt;
    if (shown.time == streamed.time)
        return 0;
    const std::optional<std::int64_t> a = milliseconds(shown.time);
    const std::optional<std::int64_t> b = milliseconds(streamed.time);
    if (!a || !b)
        return std::nullopt;
    const std::int64_t apart = std::llabs(*a - *b);
    return apart <= kToleranceMs ? std::optional<std::int64_t>(apart) : std::nullopt;
}

bool LogJoin::isNew(const Line& line)
{
    if (!m_joining)
        return true;
    if (m_next == 0) {
        // The first repeat may be any shown line: the stream opened while they came. The closest in time wins, the
        // earliest of equals.
        std::optional<std::int64_t> best;
        for (std::size_t i = 0; i < m_shown.size(); ++i) {
            const std::optional<std::int64_t> apart = distance(m_shown[i], line);
            if (apart && (!best || *apart < *best)) {
                best = apart;
                m_next = i + 1;
            }
        }
        if (best)
            return false;
    } else if (m_next < m_shown.size() && distance(m_shown[m_next], line)) {
        ++m_next;
        return false;
    }
    m_joining = false;
    return true;
}

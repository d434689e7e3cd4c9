#pragma once

#include <cstddef>
#include <string>
#include <vector>

// tail -f opens the stream first and reads the last lines after, so that no line falls between the two; the lines
// that came in between are then in both. LogJoin tells the streamed lines already shown from the new ones by their
// time stamps and texts: a line older than the last one shown was shown, a newer one is new, and one of the same
// millisecond is a repeat while the stream's lines of that millisecond go on matching the shown ones.
class LogJoin final
{
public:
    struct Line {
        std::string time; // "2026-12-31 14:03:07.123", which orders as text
        std::string text;
        bool operator==(const Line& other) const { return time == other.time && text == other.text; }
    };

    explicit LogJoin(const std::vector<Line>& shown);

    // For each streamed line in turn: whether to show it. Once one is new, all that follow are.
    bool isNew(const Line& line);

private:
    std::vector<Line> m_lastMillisecond; // the shown lines of the last shown line's millisecond
    std::size_t m_matched = 0;
    bool m_joining;
};

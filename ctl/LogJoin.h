#pragma once

#include <cstdint>
#include <optional>
#include <string>

// tail -f opens the stream first and reads the last lines after, so that no line falls between the two; the lines
// that came in between are then in both. Tendwell numbers a service's lines: the log reply tells the number of its
// last line (its position), and each streamed line comes with its own. A streamed line is new when its number is past
// that position, whatever its text and time: equal lines, empty ones and bursts are told apart. A line without a
// number, or a log reply without a position (an older Tendwell), is shown.
class LogJoin final
{
public:
    struct Line {
        std::string time; // "2026-12-31 14:03:07.123"
        std::string text;
        std::int64_t number = 0; // 0: none given
    };

    explicit LogJoin(std::optional<std::int64_t> position);

    // For each streamed line in turn: whether to show it.
    bool isNew(const Line& line) const;

private:
    std::optional<std::int64_t> m_position;
};

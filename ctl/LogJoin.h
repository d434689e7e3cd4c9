#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// tail -f opens the stream first and reads the last lines after, so that no line falls between the two; the lines
// that came in between are then in both, at the end of the lines shown and at the start of the stream. LogJoin tells
// those repeats from new lines: the stream's first line is a repeat when a shown line has its text and nearly its
// time (the stream and the log files stamp a line a moment apart), the closest such one; each next streamed line is
// one while it goes on matching the shown lines after it. Once a line is new, all that follow are.
class LogJoin final
{
public:
    struct Line {
        std::string time; // "2026-12-31 14:03:07.123"
        std::string text;
    };

    // How far apart the two stamps of one line may be.
    static constexpr std::int64_t kToleranceMs = 50;

    explicit LogJoin(std::vector<Line> shown);

    // For each streamed line in turn: whether to show it.
    bool isNew(const Line& line);

    // The time as milliseconds since 1970 on the local clock's calendar, or none when it is not in that form.
    static std::optional<std::int64_t> milliseconds(const std::string& time);

private:
    // How far apart the two stamps are, or none when they cannot be the same line's.
    std::optional<std::int64_t> distance(const Line& shown, const Line& streamed) const;

    std::vector<Line> m_shown;
    std::size_t m_next = 0; // the shown line the next repeat must match; 0 until the first
    bool m_joining;
};

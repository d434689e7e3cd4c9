#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <string>

class LogTail;

// The body of a log reply, {"lines":[…],"position":N}, made part by part from the files as the client takes it: what
// a reply holds is its lines' places and one part, whatever the count and the lines' lengths. position is the
// number of the last line dealt with when the files were opened, which the stream's after= takes.
class LogReply final
{
public:
    // About this much of the body a part; a part holds whole lines, at least one.
    static constexpr std::size_t kPartBytes = 64 * 1024;

    // tail may be null: no lines.
    LogReply(std::unique_ptr<LogTail> tail, qint64 position, int count);
    ~LogReply();
    LogReply(const LogReply&) = delete;
    LogReply& operator=(const LogReply&) = delete;

    // Appends the next part to out; false once the body's end is in it. The first call finds the lines.
    bool next(std::string& out);

private:
    std::unique_ptr<LogTail> m_tail;
    const qint64 m_position;
    const int m_count;
    int m_next = -1; // the next line to append; -1 before the lines are found
};

#pragma once

#include <QByteArray>

// Terminal escape sequences in a block of output lines (UTF-8, each line followed by a line feed): colours, cursor
// moves, window titles. A person reads the lines without them, in the log files and the API alike.
namespace EscapeSequences
{

inline bool contains(const QByteArray& utf8)
{
    return utf8.contains('\x1b');
}

// The lines without their escape sequences (CSI, OSC and two-byte ones); a line left empty is dropped, and lines
// counts what is left.
QByteArray stripped(const QByteArray& utf8, int& lines);

} // namespace EscapeSequences

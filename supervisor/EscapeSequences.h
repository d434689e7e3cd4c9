#pragma once

#include "ColourSpan.h"

#include <QByteArray>

// Terminal escape sequences in a block of output lines (UTF-8, each line followed by a line feed): colours, cursor
// moves, window titles. A person reads the lines without them, in the log files and the API alike; the log page
// shows their colours beside the plain text.
namespace EscapeSequences
{

inline bool contains(const QByteArray& utf8)
{
    return utf8.contains('\x1b');
}

// The colour a program's output has reached, as its terminal would keep it from line to line and read to read.
struct TextStyle {
    quint8 colour = 0; // as ColourSpan::colour
    bool bold = false;

    bool isPlain() const { return colour == 0 && !bold; }
    bool operator==(const TextStyle& other) const { return colour == other.colour && bold == other.bold; }
    bool operator!=(const TextStyle& other) const { return !(*this == other); }
};

// The lines without their escape sequences (CSI, OSC and two-byte ones); a line left empty is dropped, and lines
// counts what is left.
QByteArray stripped(const QByteArray& utf8, int& lines);

// The same, and where the lines that are left are coloured: style is the colour the block starts in and becomes the
// one it ends in, set by SGR sequences (ESC [ … m: 0, 1, 22, 30–37, 39, 90–97, 38;5;n for n below 16).
QByteArray stripped(const QByteArray& utf8, int& lines, TextStyle& style, ColourSpans& spans);

} // namespace EscapeSequences

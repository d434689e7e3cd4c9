#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// The debug log of a program's output, made here without a QDebug stream per line, which cost a flood most of its
// capture time (bench/README.md): the same message, through the same handler and filter.
namespace OutputLog
{

// Logs one line exactly as qDebug() << line does.
void debugLine(const QString& line);

// Where the debug lines of a read can go at once, as the message handler would write them: each the handler's
// prefix, the message qDebug() << line makes in UTF-8, and a line feed. The handler's own writer, so that a flood
// costs a write per read instead of a call of the handler per line; it is called on a thread of its own, which a
// null sink (or the program's exit) ends once it has written what it was given. Set while no lines are logged; the
// prefix must outlive its use.
using LinesSink = void (*)(const char* lines, std::size_t size);
void setLinesSink(LinesSink sink, const char* prefix);

// Logs each line of a block of lines (UTF-8, each followed by a line feed) as debugLine() does: handed to the sink's
// thread, where one call writes them, when there is a sink, else line by line through the handler.
void debugLines(const QByteArray& utf8);

// Returns once the sink has written every block logged before. The handler calls it before it writes a message of
// its own, so that its output keeps the order in which things were logged.
void waitForLines();

} // namespace OutputLog

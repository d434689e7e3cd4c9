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
// costs a write per read instead of a call of the handler per line. The prefix must outlive its use.
using LinesSink = void (*)(const char* lines, std::size_t size);
void setLinesSink(LinesSink sink, const char* prefix);

// Logs each line of a block of lines (UTF-8, each followed by a line feed) as debugLine() does: through the sink in
// one call when there is one, else line by line through the handler.
void debugLines(const QByteArray& utf8);

} // namespace OutputLog

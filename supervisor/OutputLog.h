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

// Where the debug messages of a read's lines can go at once: in UTF-8, each as qDebug() << line makes it and
// followed by a line feed, none holding a NUL. The message handler's own writer, so that a flood costs a write per
// read instead of a call of the handler per line.
using LinesSink = void (*)(const char* messages, std::size_t size);
void setLinesSink(LinesSink sink);

// Logs each line of a block of lines (UTF-8, each followed by a line feed) as debugLine() does: through the sink in
// one call when there is one, else line by line through the handler.
void debugLines(const QByteArray& utf8);

} // namespace OutputLog

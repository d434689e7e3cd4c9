#pragma once

#include <QString>

// The debug log of a program's output. A flood logs millions of lines, and building a QDebug stream per line cost
// most of the capture time, so the text is made here: the same message, through the same handler and filter.
namespace OutputLog
{

// Logs one line exactly as qDebug() << line does.
void debugLine(const QString& line);

} // namespace OutputLog

#pragma once

#include <QString>

// The debug log of a program's output, made here without a QDebug stream per line, which cost a flood most of its
// capture time (bench/README.md): the same message, through the same handler and filter.
namespace OutputLog
{

// Logs one line exactly as qDebug() << line does.
void debugLine(const QString& line);

} // namespace OutputLog

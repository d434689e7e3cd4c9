#pragma once

#include <QString>
#include <QStringList>

// How a stop asks a service's program to end: the names the member stopSignal takes on this system. Empty stands for
// the system's default (Linux: SIGTERM; Windows: CTRL_BREAK_EVENT to the program's group and WM_CLOSE to its
// windows, together).
namespace StopSignal
{

// The names offered, the default first.
QStringList names();
bool isKnown(const QString& name);
// The name a stop uses: name itself, or the default's for an empty one.
QString effectiveName(const QString& name);
// As settings keep it: empty for the default, so that one stop is one value however it was named.
QString stored(const QString& name);
#ifndef _WIN32
// The signal's number; SIGTERM for an empty or unknown name.
int number(const QString& name);
#endif

} // namespace StopSignal

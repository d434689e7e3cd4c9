#include "StopSignal.h"

namespace
{

// CTRL_C_EVENT is not among them: Windows turns it off in a process group of its own, which every program is
// started in, so that it could not reach the program.
const char* const kCtrlBreak = "CTRL_BREAK_EVENT";
const char* const kClose = "WM_CLOSE";

} // namespace

namespace StopSignal
{

QStringList names()
{
    return { QString(), QString::fromLatin1(kCtrlBreak), QString::fromLatin1(kClose) };
}

bool isKnown(const QString& name)
{
    return !name.isEmpty() && names().contains(name);
}

QString effectiveName(const QString& name)
{
    return isKnown(name) ? name : QString();
}

QString stored(const QString& name)
{
    return isKnown(name) && name != names().constFirst() ? name : QString();
}

} // namespace StopSignal

#include "AppPlatform.h"

#include "win/DebugConsole.h"
#include "win/InstanceMutex.h"
#include "win/InstanceNotice.h"
#include "win/InteractiveDesktop.h"

#include <QString>

#include <cstdio>

namespace AppPlatform
{

bool claimSingleInstance(const QString& name)
{
    return win::createInstanceMutex(name.toStdWString()) != win::MutexResult::AlreadyExists;
}

// Windows always has a desktop to draw on, except in a session without one, such as a service's.
QString missingDisplay()
{
    if (win::hasInteractiveDesktop())
        return QString();
    return QStringLiteral("no display (the window station is not interactive, as for a service)");
}

// The C runtime of Windows has no line buffering (it takes _IOLBF for full buffering): each write goes at once.
void writeLinesAtOnce()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void showAlreadyRunning(const QString& caption, const QString& text)
{
    win::showNotice(caption.toStdWString(), text.toStdWString());
}

void openDebugConsole()
{
    win::openDebugConsole();
}

bool hasDisplay()
{
    return true;
}

} // namespace AppPlatform

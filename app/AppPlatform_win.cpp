#include "AppPlatform.h"

#include "win/DebugConsole.h"
#include "win/InstanceMutex.h"
#include "win/InstanceNotice.h"

#include <QString>

namespace AppPlatform
{

bool claimSingleInstance(const QString& name)
{
    return win::createInstanceMutex(name.toStdWString()) != win::MutexResult::AlreadyExists;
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

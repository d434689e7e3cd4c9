/*
 * Implements start at logon on Windows by handing the name, as a wide string, to the Run value
 * helpers.
 */
#include "Autorun.h"

#include "win/AutorunRegistry.h"

#include <QString>

bool isAutoRun(const QString& name)
{
    return win::isRunValuePresent(name.toStdWString());
}

bool setAutoRun(const QString& name)
{
    return win::setRunValue(name.toStdWString(), win::quotedExecutablePath());
}

bool removeAutoRun(const QString& name)
{
    return win::removeRunValue(name.toStdWString());
}

#include "AppPaths.h"

#include <QDir>

namespace
{

QString knownFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(QDir::fromNativeSeparators(value));
    const QString home = AppPaths::userHome();
    return home.isEmpty() ? QString() : home + fallback;
}

} // namespace

// The profile folder; Qt falls back to the drive's root when there is none, which is no home.
QString AppPaths::userHome()
{
    const QString home = QDir::homePath();
    return QDir(home).isRoot() ? QString() : home;
}

// The roaming profile follows the user from machine to machine, as a configuration should.
QString AppPaths::userConfigHome()
{
    return knownFolder("APPDATA", QStringLiteral("/AppData/Roaming"));
}

// Logs stay on the machine that wrote them.
QString AppPaths::userStateHome()
{
    return knownFolder("LOCALAPPDATA", QStringLiteral("/AppData/Local"));
}

// An installer puts every program in the one program folder.
QString AppPaths::privateProgramDir(const QString& executableDir)
{
    return executableDir;
}

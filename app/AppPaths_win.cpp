#include "AppPaths.h"

#include <QDir>

namespace
{

QString knownFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(QDir::fromNativeSeparators(value))
                                       : QDir::homePath() + fallback;
}

} // namespace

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

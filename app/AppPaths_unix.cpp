#include "AppPaths.h"

#include <QDir>

namespace
{

// The XDG base directory rules: an empty or relative value counts as unset.
QString absoluteFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QDir::homePath() + fallback;
}

} // namespace

QString AppPaths::userConfigHome()
{
    return absoluteFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString AppPaths::userStateHome()
{
    return absoluteFolder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

// bin/ and lib/tendwell/ side by side, wherever the package was unpacked.
QString AppPaths::privateProgramDir(const QString& executableDir)
{
    return executableDir + QStringLiteral("/" TENDWELL_PRIVATE_FROM_BIN);
}

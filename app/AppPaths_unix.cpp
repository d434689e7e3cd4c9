#include "AppPaths.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace
{

QString usableHome(const QString& path)
{
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) != QDir::rootPath() ? QDir::cleanPath(path) : QString();
}

// The XDG base directory rules: an empty or relative value counts as unset.
QString absoluteFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = AppPaths::userHome();
    return home.isEmpty() ? QString() : home + fallback;
}

} // namespace

// HOME, else the account's own, as some init systems start programs without HOME.
QString AppPaths::userHome()
{
    const QString home = usableHome(qEnvironmentVariable("HOME"));
    if (!home.isEmpty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QString();
    return usableHome(QFile::decodeName(found->pw_dir));
}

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

#include "AppPaths.h"

#include "DefaultEtc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace
{

// Stands, quoted, for the example's program in the default service.conf (resources/etc/service.conf.in).
const char* const kExampleMarker = "\"@HEARTBEAT_BIN@\"";

bool writeWhole(const QString& path, const QByteArray& content, QString* error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

AppPaths::AppPaths(Layout layout, const QString& executableDir, const QString& root, const QString& logsDir)
    : m_layout(layout)
    , m_executableDir(executableDir)
    , m_root(root)
    , m_logsDir(logsDir)
{
}

AppPaths AppPaths::locate(const QString& executableDir)
{
    const QString dir = QDir::cleanPath(executableDir);
    if (QFileInfo(dir + QLatin1Char('/') + QLatin1String(Product::kEtcFolder)).isDir())
        return AppPaths(Layout::Portable, dir, dir, dir + QStringLiteral("/logs"));
    const QString configHome = userConfigHome();
    const QString stateHome = userStateHome();
    // Never a folder at the root of the file system, as an unset HOME would give.
    if (configHome.isEmpty() || stateHome.isEmpty()) {
        AppPaths paths(Layout::PerUser, dir, QString(), QString());
        paths.m_problem = QStringLiteral("no home folder for the per-user configuration: HOME is unset and the "
                                         "account has none; set HOME, or XDG_CONFIG_HOME and XDG_STATE_HOME");
        return paths;
    }
    const QString folder = QLatin1Char('/') + QLatin1String(Product::kName);
    return AppPaths(Layout::PerUser, dir, configHome + folder, stateHome + folder + QStringLiteral("/logs"));
}

AppPaths::Preparation AppPaths::prepare(QString* error) const
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    if (!m_problem.isEmpty()) {
        reason = m_problem;
        return Preparation::Failed;
    }
    if (m_layout == Layout::Portable || QFileInfo(etcDir()).isDir())
        return Preparation::Ready;
    if (!QDir().mkpath(m_root)) {
        reason = QStringLiteral("cannot create %1").arg(m_root);
        return Preparation::Failed;
    }
    // Filled under a name of its own and renamed into place: a start that dies half-way leaves no etc/ behind.
    QTemporaryDir staging(etcDir() + QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid()) {
        reason = QStringLiteral("cannot create a folder in %1: %2").arg(m_root, staging.errorString());
        return Preparation::Failed;
    }
    const QByteArray commConf(DefaultEtc::commConf);
    if (!writeWhole(staging.filePath(QLatin1String(Product::kCommConf)), commConf, &reason)
        || !writeWhole(staging.filePath(QLatin1String(Product::kServiceConf)), defaultServiceConf(), &reason))
        return Preparation::Failed;
    if (!QDir().rename(staging.path(), etcDir())) {
        if (QFileInfo(etcDir()).isDir())
            return Preparation::Ready; // made meanwhile by another of our programs; theirs stands
        reason = QStringLiteral("cannot create %1").arg(etcDir());
        return Preparation::Failed;
    }
    staging.setAutoRemove(false);
    return Preparation::Created;
}

QString AppPaths::describe(Preparation preparation) const
{
    QString why;
    if (m_layout == Layout::Portable)
        why = QStringLiteral("portable: etc/ beside the executable");
    else if (preparation == Preparation::Created)
        why = QStringLiteral("per-user: no etc/ beside the executable; made now with the default files");
    else if (preparation == Preparation::Failed)
        why = QStringLiteral("per-user: no etc/ beside the executable; it could not be made");
    else
        why = QStringLiteral("per-user: no etc/ beside the executable");
    // The logs' folder is the window's to name: etc/comm.conf may put them elsewhere.
    return QStringLiteral("configuration in %1 (%2)").arg(etcDir(), why);
}

// Named by absolute path: a bare name would be looked for in the configuration folder, not among the programs.
QString AppPaths::exampleProgram() const
{
    const QString name = QString::fromUtf8(DefaultEtc::exampleProgramName);
    const QString installed = QDir::cleanPath(privateProgramDir(m_executableDir) + QLatin1Char('/') + name);
    const QString beside = m_executableDir + QLatin1Char('/') + name;
    return !QFileInfo::exists(installed) && QFileInfo::exists(beside) ? beside : installed;
}

QByteArray AppPaths::defaultServiceConf() const
{
    QByteArray text(DefaultEtc::serviceConf);
    const std::string bin = nlohmann::json(QDir::toNativeSeparators(exampleProgram()).toStdString()).dump();
    return text.replace(kExampleMarker, QByteArray::fromStdString(bin));
}

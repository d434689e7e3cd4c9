#include "LaunchPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "win/FileExists.h"
#endif

namespace
{

bool isExistingFile(const QString& path)
{
#ifdef Q_OS_WIN
    return win::isExistingFile(path.toLocal8Bit().toStdString());
#else
    const QFileInfo file(path);
    return file.exists() && !file.isDir();
#endif
}

} // namespace

QStringList LaunchPlan::splitArguments(const QString& args)
{
    if (args.isEmpty())
        return {};
    return args.split(QLatin1Char(' '));
}

LaunchPlan LaunchPlan::resolve(const QString& appDir, const QString& bin, const QString& args)
{
    LaunchPlan plan;
    plan.candidate = QDir::toNativeSeparators(appDir) + QDir::separator() + bin;
    plan.arguments = splitArguments(args);
    plan.program = bin;
    plan.executable = bin;
    if (isExistingFile(bin))
        plan.found = Found::AsGiven;
    else if (isExistingFile(plan.candidate))
        plan.found = Found::InAppDir;
    if (plan.found != Found::Nowhere) {
        // Made absolute because on Unix a relative program would be looked up after the change of directory.
        const QFileInfo file(plan.found == Found::AsGiven ? bin : plan.candidate);
        plan.program = file.absoluteFilePath();
        plan.executable = plan.program;
        plan.workingDirectory = file.absolutePath();
        return plan;
    }
    // Resolved here rather than by the launcher, which executes a path as given; the folder stays ours, as before.
    if (!bin.contains(QLatin1Char('/')) && !bin.contains(QLatin1Char('\\'))) {
        const QString onPath = QStandardPaths::findExecutable(bin);
        if (!onPath.isEmpty()) {
            plan.found = Found::OnPath;
            plan.executable = onPath;
        }
    }
    return plan;
}

void LaunchPlan::apply(const QString& appDir, const ServiceSettings& settings)
{
    if (settings.argv)
        arguments = *settings.argv;
    if (!settings.workdir.isEmpty())
        workingDirectory = QDir::cleanPath(QDir(appDir).absoluteFilePath(settings.workdir));
}

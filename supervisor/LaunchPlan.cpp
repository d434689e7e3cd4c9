#include "LaunchPlan.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "win/FileExists.h"
#endif

LaunchPlan LaunchPlan::resolve(const QString& appDir, const QString& bin, const QString& args)
{
    LaunchPlan plan;
    plan.candidate = QDir::toNativeSeparators(appDir) + QDir::separator() + bin;
    plan.arguments = splitArguments(args);
    plan.program = bin;
    // The program is made absolute because on Unix a relative one would be looked up after the change of directory.
    if (isExistingFile(bin)) {
        const QFileInfo file(bin);
        plan.found = Found::AsGiven;
        plan.program = file.absoluteFilePath();
        plan.workingDirectory = file.absolutePath();
    } else if (isExistingFile(plan.candidate)) {
        const QFileInfo file(plan.candidate);
        plan.found = Found::InAppDir;
        plan.program = file.absoluteFilePath();
        plan.workingDirectory = file.absolutePath();
    }
    return plan;
}

QStringList LaunchPlan::splitArguments(const QString& args)
{
    if (args.isEmpty())
        return {};
    return args.split(QLatin1Char(' '));
}

bool LaunchPlan::isExistingFile(const QString& path)
{
#ifdef Q_OS_WIN
    return win::isExistingFile(path.toLocal8Bit().toStdString());
#else
    const QFileInfo file(path);
    return file.exists() && !file.isDir();
#endif
}

/*
 * Passes the command line to win::launchProcess, logs its report and returns its result unchanged.
 */
#include "ProcessLauncher.h"

#include "win/LaunchProcess.h"

#include <QDebug>

int launchProcess(const QString& commandLine)
{
    std::wstring report;
    const int result = win::launchProcess(commandLine.toStdWString(), &report);
    qDebug().noquote() << QString::fromStdWString(report);
    return result;
}

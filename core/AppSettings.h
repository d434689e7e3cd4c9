#pragma once

#include "LogSettings.h"
#include "ServiceCenter.h"

#include <QString>
#include <QStringList>

#include <optional>

// What etc/comm.conf says, read and parsed once for every part that needs it. Each member is optional; one that is
// absent or unusable reads as its default, and every problem the file has is one line of problems.
struct AppSettings {
    std::optional<QString> title; // the window's, before " [Tendwell v1.0]"
    std::optional<QString> desc; // the status bar's permanent message
    QString homePageUrl; // empty: the logo opens nothing
    bool notifyOnExit = true;
    LogSettings log;
    ServiceCenter::Settings center;
    QStringList problems;

    // A relative logDir is taken from appDir, the folder that holds etc/; without one the log files go to
    // defaultLogsDir.
    static AppSettings read(const QString& appDir, const QString& defaultLogsDir);
};

#pragma once

#include "LogLimits.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include <optional>

// What etc/comm.conf says of the services' log files and of the copy of their lines in the program's own log. Each
// member is optional; one that is absent or unusable reads as its default, and an unusable one is named in problems.
struct LogSettings {
    QString dir; // where the files go
    bool dirSet = false; // by logDir, rather than the default
    LogLimits limits; // every service's, unless it sets its own
    bool echoServiceOutput = true;
    QStringList problems;

    // From comm.conf's parsed document; one that is not an object leaves every member at its default. A relative
    // logDir is taken from appDir, the folder that holds etc/; without one the files go to defaultDir.
    static LogSettings fromDocument(const nlohmann::json& document, const QString& appDir, const QString& defaultDir);

    // A service's own members, where it sets them, over these defaults.
    LogLimits limitsFor(const std::optional<int>& maxBytes, const std::optional<int>& keep) const;
};

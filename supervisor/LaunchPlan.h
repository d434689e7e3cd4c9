#pragma once

#include "ServiceSettings.h"

#include <QString>
#include <QStringList>

// How one run of a service is launched: which program, with which arguments, in which directory.
struct LaunchPlan {
    enum class Found {
        AsGiven, // bin names an existing file, relative to the current directory
        InAppDir, // the candidate path in the application directory names an existing file
        OnPath, // bin is a bare name found on PATH, as QProcess would find it
        Nowhere, // bin is handed to the launcher unchanged
    };

    QString candidate;
    QString program; // as the log names it
    QString executable; // what is executed: an absolute path wherever bin was found
    QStringList arguments;
    QString workingDirectory; // empty: the child inherits ours
    Found found = Found::Nowhere;

    static LaunchPlan resolve(const QString& appDir, const QString& bin, const QString& args);
    // args as a run without argv is given them: split at every single space, empty pieces kept; no text, none.
    static QStringList splitArguments(const QString& args);
    // The service's own folder (relative ones taken from appDir) and argument list, where it sets them.
    void apply(const QString& appDir, const ServiceSettings& settings);
};

#pragma once

#include "ServiceSettings.h"

#include <QMap>
#include <QString>

class ProcessTree;

// One registered service. A plain value, copied whole; the last four fields are run-time state only. process names
// the processes of the current run; it belongs to that run's thread and is never to be used through a copy.
struct ServiceInfo {
    QString id;
    QString name;
    QString bin;
    QString args;
    QString encode;
    bool autostart = false;
    bool autorestart = false;
    ServiceSettings settings; // the optional members

    bool running = false;
    bool stopRequested = false;
    bool restartPending = false; // between two runs, waiting out the pause
    ProcessTree* process = nullptr;
};

// Ordered by id (UTF-16 code-unit order), so iteration gives id order, not file order.
using ServiceMap = QMap<QString, ServiceInfo>;

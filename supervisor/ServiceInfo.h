#pragma once

#include "ServiceSettings.h"

#include <QMap>
#include <QString>

// One registered service. A plain value, copied whole; the last two fields are run-time state only, a snapshot of
// the service's state that the supervisor's copies carry.
struct ServiceInfo {
    QString id;
    QString name;
    QString bin;
    QString args;
    QString encode;
    bool autostart = false;
    bool autorestart = false;
    ServiceSettings settings; // the optional members

    bool running = false; // a run's processes may exist
    bool restartPending = false; // between two runs, waiting out the pause
};

// Ordered by id (UTF-16 code-unit order), so iteration gives id order, not file order.
using ServiceMap = QMap<QString, ServiceInfo>;

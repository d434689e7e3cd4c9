#pragma once

#include "ServiceInfo.h"

#include <QString>
#include <QUuid>

// A service played by the test child program, under a fresh id.
inline ServiceInfo childService(const QString& name, const QString& args, bool autorestart = false)
{
    ServiceInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithBraces).toLower();
    info.name = name;
    info.bin = QStringLiteral(TENDWELL_CHILD_PATH);
    info.args = args;
    info.encode = QStringLiteral("UTF-8");
    info.autorestart = autorestart;
    return info;
}

#include "ProcessLauncher.h"

#include <QDebug>

#include <cerrno>

// The one program the center starts is a fixed Windows path. Here it has no slash, so it would name a file in
// the working folder, which anyone able to write there could plant: this system starts nothing instead.
int launchProcess(const QString&)
{
    qDebug().noquote() << QStringLiteral("CreateProcess Failed %1: not supported on this system").arg(ENOTSUP);
    return -1;
}

#pragma once

#include "support/FileContent.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>

// Creates the folder first, so that a test can place a file anywhere in its temporary folder.
inline void placeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(writeFile(path, content));
}

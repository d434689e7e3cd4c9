#pragma once

#include "FileContent.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <string>

// "secret" enciphered with openssl enc -aes-128-cbc under the default key and vector, as a client sends it.
inline const std::string SecretCipherHex = "25c524d4b0ba2a8e7c93aa54ecd26d4e";

// Creates the folder first, so that a test can place a file anywhere in its temporary folder.
inline void placeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(writeFile(path, content));
}

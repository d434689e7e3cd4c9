#pragma once

#include <QByteArray>
#include <QString>

// The whole content of a file, or nothing when it cannot be opened.
QByteArray readFile(const QString& path);

// Flushed before returning, so that a write the file system refuses shows as false rather than being lost on close.
bool writeFile(const QString& path, const QByteArray& content);

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// What the tests of real servers need around them: a private network, their process trees, a word with them.
namespace RealServers
{

// Moves this process, and so every service it starts, into a network namespace of its own with its loopback up.
// Must come before any thread is started. False, with errno set, when it could not (not root, say).
bool enterPrivateNetwork();

// pid and every process below it, as they are now.
QList<qint64> treeOf(qint64 pid);

// Sends request to 127.0.0.1:port, or to the Unix socket at path, and returns what came back before the server closed
// the connection or 2 s passed; empty when nothing answers.
QByteArray askTcp(int port, const QByteArray& request);
QByteArray askUnix(const QString& path, const QByteArray& request);

} // namespace RealServers

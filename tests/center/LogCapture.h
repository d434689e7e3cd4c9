/*
 * Installs a Qt message handler that appends the text of each message to a shared list, and puts
 * the former handler back on destruction. List and mutex are function-local statics, so lines
 * outlive the object until clear() is called.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

// Collects the messages of all threads while alive. QTest installs its own handler when it starts running,
// so create it in initTestCase or later.
class LogCapture final
{
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // logging.
    static QStringList lines()
    {
        QMutexLocker locker(&mutex());
        return store();
    }
    static int count(const QString& text)
    {
        QMutexLocker locker(&mutex());
        return static_cast<int>(std::count(store().cbegin(), store().cend(), text));
    }
    static int countContaining(const QString& text)
    {
        QMutexLocker locker(&mutex());
        return static_cast<int>(
            std::count_if(store().cbegin(), store().cend(), [&](const QString& line) { return line.contains(text); }));
    }
    static void clear()
    {
        QMutexLocker locker(&mutex());
        store().clear();
    }

private:
    // Static because qInstallMessageHandler() takes a plain function pointer, which carries no
    // object.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker locker(&mutex());
        store().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList s;
        return s;
    }

    QtMessageHandler m_previous = nullptr;
};

#pragma once

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

// Collects the messages of all threads while alive. QTest installs its own handler when it starts running,
// so create it in initTestCase or later.
class LogCapture final
{
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList lines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    static int count(const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        return static_cast<int>(std::count(store().cbegin(), store().cend(), text));
    }
    static int countContaining(const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        return static_cast<int>(
            std::count_if(store().cbegin(), store().cend(), [&](const QString& line) { return line.contains(text); }));
    }
    // A flood test turns recording off so the log does not grow with the output.
    static void setRecording(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex());
        recording() = on;
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (recording())
            store().append(message);
    }
    // A standard mutex rather than QMutex, whose uninstrumented fast path ThreadSanitizer cannot follow.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList s;
        return s;
    }
    static bool& recording()
    {
        static bool on = true;
        return on;
    }

    QtMessageHandler m_previous = nullptr;
};

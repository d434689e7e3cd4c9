#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages of all threads while alive. QTest installs its own handler when it starts running,
// so create it in initTestCase or later.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList lines();
    static int count(const QString& text);
    static int countContaining(const QString& text);
    // A flood test turns recording off so the log does not grow with the output.
    static void setRecording(bool on);
    static void clear();

private:
    QtMessageHandler m_previous = nullptr;
};

#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the Qt messages of every thread, so tests can look for the supervisor's debug lines. QTest installs its
// own handler when the run begins, so install() belongs in initTestCase() or later.
class MessageLog final
{
public:
    MessageLog() = default;
    ~MessageLog()
    {
        if (current() == this)
            qInstallMessageHandler(m_previous);
    }
    Q_DISABLE_COPY_MOVE(MessageLog)

    void install()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }

    // A flood test turns recording off so the log does not grow with the output.
    void setRecording(bool on)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_recording = on;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    QStringList lines() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList copy = m_lines;
        copy.detach();
        return copy;
    }
    int count(const QString& part) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        int found = 0;
        for (const QString& line : m_lines)
            found += line.contains(part) ? 1 : 0;
        return found;
    }
    bool contains(const QString& part) const { return count(part) > 0; }

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        MessageLog* log = current();
        const std::lock_guard<std::mutex> lock(log->m_mutex);
        if (log->m_recording)
            log->m_lines.append(text);
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
    bool m_recording = true;
    QtMessageHandler m_previous = nullptr;
};

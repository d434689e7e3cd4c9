#pragma once

#include "ServiceManage.h"

#include <QObject>
#include <QStringList>

#include <mutex>

// Records the supervisor's signals in one ordered list: "out <name> <text>", "part <name> <unfinished line>" and
// "state <id> started|exited".
// Connected directly and guarded by a standard mutex, so that ThreadSanitizer sees how the runners' strings reach the
// test thread (Qt's own event queue is invisible to it, Qt not being built with it).
class EventRecorder final : public QObject
{
    Q_OBJECT
public:
    explicit EventRecorder(ServiceManage& manage)
    {
        connect(
            &manage, &ServiceManage::sigConsoleOutput, this,
            [this](const QString& name, const QString& text) { append(QStringLiteral("out %1 %2").arg(name, text)); },
            Qt::DirectConnection);
        connect(
            &manage, &ServiceManage::sigPartialLine, this,
            [this](const OutputBlock& block) {
                append(QStringLiteral("part %1 %2").arg(block.name, QString::fromUtf8(block.utf8).chopped(1)));
            },
            Qt::DirectConnection);
        connect(
            &manage, &ServiceManage::sigProcessStateEvent, this,
            [this](const QString& id, ProcessState state) {
                append(QStringLiteral("state %1 %2").arg(id, state == ProcessStarted ? "started" : "exited"));
            },
            Qt::DirectConnection);
    }

    static QString started(const QString& id) { return QStringLiteral("state %1 started").arg(id); }
    static QString exited(const QString& id) { return QStringLiteral("state %1 exited").arg(id); }
    static QString out(const QString& name, const QString& text) { return QStringLiteral("out %1 %2").arg(name, text); }
    static QString part(const QString& name, const QString& text)
    {
        return QStringLiteral("part %1 %2").arg(name, text);
    }

    QStringList events() const
    {
        // Deep, so the runners' appends never touch what the test thread reads.
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList copy = m_events;
        copy.detach();
        return copy;
    }
    bool contains(const QString& event) const { return events().contains(event); }
    int count(const QString& event) const { return events().count(event); }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    // The program's own lines, without the supervisor's start and exit texts.
    QStringList programLines(const QString& name) const
    {
        const QString prefix = QStringLiteral("out %1 ").arg(name);
        QStringList lines;
        for (const QString& event : events()) {
            if (!event.startsWith(prefix))
                continue;
            const QString text = event.mid(prefix.size());
            if (text != QStringLiteral("程序启动") && !text.startsWith(QStringLiteral("程序退出，退出代码:")))
                lines.append(text);
        }
        return lines;
    }

private:
    void append(const QString& event)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.append(event);
    }

    mutable std::mutex m_mutex;
    QStringList m_events;
};

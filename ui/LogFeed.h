#pragma once

#include "LogViewPanel.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <vector>

// Carries output lines from the runner threads to the GUI thread. It keeps only the newest
// lines the log page can show, so a service printing faster than the page can draw neither
// grows the event queue nor slows down; the page ends as if every line had been appended.
class LogFeed final : public QObject {
    Q_OBJECT

public:
    // The GUI thread takes the lines at most once per interval: a line after a quiet spell
    // shows at once, and a flood costs one hand-over per interval, not one per line.
    static constexpr int drainIntervalMs = 30;

    explicit LogFeed(int capacity, QObject* parent = nullptr);

    // Any thread.
    void push(const QString& tag, const QString& text);

signals:
    // GUI thread, oldest line first.
    void linesReady(const QVector<LogViewPanel::Line>& lines);

private:
    void scheduleDrain();
    void drain();

    QMutex m_mutex;
    // A ring of the newest lines: a full ring overwrites its oldest slot, so a flood allocates nothing here.
    std::vector<LogViewPanel::Line> m_ring;
    size_t m_first = 0;
    size_t m_count = 0;
    bool m_drainPending = false;
    QTimer m_drainTimer;
    QElapsedTimer m_sinceDrain;

    Q_DISABLE_COPY_MOVE(LogFeed)
};

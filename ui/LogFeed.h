#pragma once

#include "LogViewPanel.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <deque>

// Carries output lines from the runner threads to the GUI thread. It keeps only the newest
// lines the log page can show, so a service printing faster than the page can draw neither
// grows the event queue nor slows down; the page ends as if every line had been appended.
class LogFeed final : public QObject {
    Q_OBJECT

public:
    explicit LogFeed(int capacity, QObject* parent = nullptr);

    // Any thread.
    void push(const QString& tag, const QString& text);

signals:
    // GUI thread, at most once per event-loop pass, oldest line first.
    void linesReady(const QVector<LogViewPanel::Line>& lines);

private:
    void drain();

    const int m_capacity;
    QMutex m_mutex;
    std::deque<LogViewPanel::Line> m_lines;
    bool m_drainPosted = false;

    Q_DISABLE_COPY_MOVE(LogFeed)
};

#include "LogFeed.h"

#include <QMetaObject>

LogFeed::LogFeed(int capacity, QObject* parent)
    : QObject(parent)
    , m_capacity(capacity)
{
}

void LogFeed::push(const QString& tag, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    if (static_cast<int>(m_lines.size()) == m_capacity)
        m_lines.pop_front();
    m_lines.push_back({ tag, text });
    if (m_drainPosted)
        return;
    // One queued call covers every line pushed until it runs.
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &LogFeed::drain, Qt::QueuedConnection);
}

void LogFeed::drain()
{
    QVector<LogViewPanel::Line> batch;
    {
        QMutexLocker lock(&m_mutex);
        batch.reserve(static_cast<int>(m_lines.size()));
        for (LogViewPanel::Line& line : m_lines)
            batch.push_back(std::move(line));
        m_lines.clear();
        m_drainPosted = false;
    }
    if (!batch.isEmpty())
        emit linesReady(batch);
}

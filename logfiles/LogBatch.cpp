#include "LogBatch.h"

#include <QDateTime>

#include <algorithm>

qint64 LogBatch::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void LogBatch::add(const QString& line)
{
    if (m_runs.empty() || m_runs.back().msecsSinceEpoch != m_time)
        m_runs.push_back(Run { m_time, 0 });
    ++m_runs.back().lines;
    ++m_lineCount;
    const int start = m_text.size();
    m_text.append(line);
    if (line.contains(QLatin1Char('\n')))
        std::replace(m_text.begin() + start, m_text.end(), QLatin1Char('\n'), QLatin1Char(' '));
    m_text.append(QLatin1Char('\n'));
}

void LogBatch::clear()
{
    m_text.resize(0); // keeps the buffer, unlike clear()
    m_runs.clear();
    m_lineCount = 0;
}

qint64 LogBatch::bytes() const
{
    return qint64(m_text.capacity()) * 2 + qint64(m_runs.capacity() * sizeof(Run));
}

/*
 * Collects lines as runs that share one reading time, so that a time is stored per run, not per
 * line. add extends the last run where it can, while addLines makes a run of its own for a block.
 */
#include "LogBatch.h"

#include <QDateTime>

#include <algorithm>
#include <iterator>

qint64 LogBatch::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void LogBatch::add(const QString& line)
{
    // A shared block is not extended, as appending would first copy it.
    if (m_runs.empty() || m_runs.back().msecsSinceEpoch != m_time || m_runs.back().shared)
        m_runs.push_back(Run { m_time, QByteArray(), 0, false });
    Run& run = m_runs.back();
    const int start = run.utf8.size();
    run.utf8 += line.toUtf8();
    // Starts at the new line, sparing the line feeds that end earlier ones: "a\nb" is stored as "a
    // b\n".
    std::replace(run.utf8.begin() + start, run.utf8.end(), '\n', ' ');
    run.utf8 += '\n';
    ++run.lines;
    ++m_lineCount;
}

void LogBatch::addLines(const QByteArray& utf8, int lines)
{
    if (lines <= 0)
        return;
    m_runs.push_back(Run { m_time, utf8, lines, true });
    m_lineCount += lines;
}

void LogBatch::append(LogBatch& other)
{
    m_runs.insert(m_runs.end(), std::make_move_iterator(other.m_runs.begin()),
                  std::make_move_iterator(other.m_runs.end()));
    m_lineCount += other.m_lineCount;
    // Lines added after this get the other batch's time.
    m_time = other.m_time;
    other.clear();
}

void LogBatch::clear()
{
    m_runs.clear(); // keeps the vector's room
    m_lineCount = 0;
}

qint64 LogBatch::bytes() const
{
    qint64 total = qint64(m_runs.capacity() * sizeof(Run));
    for (const Run& run : m_runs)
        total += run.utf8.capacity();
    return total;
}

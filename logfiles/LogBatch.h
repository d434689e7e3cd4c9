#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// Lines of one service on their way to its log file, in UTF-8, each with the time it was read. A runner fills one
// per read and hands it over whole, so that the writer's lock is taken once per read, not once per line; the local
// time is made from the clock reading on the writer's thread.
class LogBatch final
{
public:
    // Lines added after the same setTime(), each followed by a line feed.
    struct Run {
        qint64 msecsSinceEpoch;
        QByteArray utf8;
        int lines;
        bool shared; // a block of a reader's, never appended to
    };

    static qint64 now();

    void setTime(qint64 msecsSinceEpoch) { m_time = msecsSinceEpoch; }
    // A line feed inside the line would start a line of its own in the file; it is kept as a blank.
    void add(const QString& line);
    // Whole lines in UTF-8, each followed by a line feed and none empty, as a reader's block holds them: shared, not
    // copied.
    void addLines(const QByteArray& utf8, int lines);
    // other's lines after this batch's, their times kept; other comes back empty.
    void append(LogBatch& other);
    void clear();

    bool isEmpty() const { return m_runs.empty(); }
    int lineCount() const { return m_lineCount; }
    // What the batch holds in memory, as the writer counts it against its bound.
    qint64 bytes() const;
    const std::vector<Run>& runs() const { return m_runs; }

private:
    std::vector<Run> m_runs;
    qint64 m_time = 0;
    int m_lineCount = 0;
};

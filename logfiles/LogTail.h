#pragma once

#include <QString>
#include <QVector>

// The newest lines of one service's log files, oldest first, read from the ends of the files backwards: what it
// costs depends on the lines asked for, never on the files' size. Each line is split into the time stamp it was
// written with and its text; a line beyond kMaxLineBytes comes cut short, ending with "…".
class LogTail final
{
public:
    static constexpr int kMaxLineBytes = 16 * 1024;
    // Older files looked at, at most: logKeep's own limit.
    static constexpr int kMaxGenerations = 1000;

    struct Line {
        QString time; // "2026-12-31 14:03:07.123", or empty for a line without a time stamp
        QString text;
    };

    static QVector<Line> read(const QString& dir, const QString& id, int count);
};

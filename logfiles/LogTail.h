#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>
#include <vector>

class QFile;

// The newest lines of one service's log files, oldest first, read from the ends of the files backwards: what it
// costs depends on the lines asked for, never on the files' size. The files are opened first, as they are then; the
// lines are then found by their places alone and read one at a time, so that the newest 10,000 lines cost their
// places in memory, not their texts. Each line is split into the time stamp it was written with and its text; a line
// beyond kMaxLineBytes comes cut short, ending with "…".
class LogTail final
{
public:
    static constexpr int kMaxLineBytes = 16 * 1024;

    struct Line {
        QString time; // "2026-12-31 14:03:07.123", or empty for a line without a time stamp
        QString text;
    };

    // What a reader takes of the files: the file that was current is now at generation, and is read up to end
    // (with -1, every file is read to its end). Lines written after end, and newer files, are not read.
    struct Bound {
        int generation = 0;
        qint64 end = -1;
    };

    // Opens the files there are now; on POSIX they stay readable however they are renamed or removed meanwhile.
    LogTail(const QString& dir, const QString& id, Bound bound);
    LogTail(const QString& dir, const QString& id);
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    // Finds the places of the newest count lines.
    void find(int count);
    int count() const { return int(m_spans.size()); }
    // The index-th of the lines found, oldest first; read from its file.
    Line line(int index) const;

    static QVector<Line> read(const QString& dir, const QString& id, int count);

private:
    struct Span {
        int file; // in m_files, newest first
        qint64 start;
        qint64 length; // without the line end
    };

    void findInFile(int file, qint64 end, int count);

    std::vector<std::unique_ptr<QFile>> m_files; // newest first
    std::vector<qint64> m_ends; // how far each file is read
    std::vector<Span> m_spans; // newest first while finding, oldest first once found
};

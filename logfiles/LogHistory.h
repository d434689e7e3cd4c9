#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <list>
#include <vector>

// All of one service's log files as one list of lines, oldest first: <id>.log.<n> down to <id>.log.1, then <id>.log.
// Nothing is loaded whole: the index holds the offset of every kLinesPerMark-th line of each file, and a line is read
// from the mark before it, with a few blocks of lines kept for a view that scrolls. Memory stays bounded whatever
// the files' size, and a line beyond kMaxLineBytes is shown cut short.
class LogHistory final
{
public:
    static constexpr int kDefaultLinesPerMark = 512;
    static constexpr int kMaxLineBytes = 16 * 1024;
    // What refresh() indexes at most in one call unless told otherwise, so that a window stays responsive.
    static constexpr qint64 kDefaultBudget = 8 * 1024 * 1024;

    enum class Change {
        None,
        Grew, // lines were added at the end
        Reset, // the files were rotated or replaced: every line is indexed anew
    };

    LogHistory(const QString& dir, const QString& id, int linesPerMark = kDefaultLinesPerMark);

    // Indexes at most budget more bytes of what the files hold now; call again while indexing() says so.
    Change refresh(qint64 budget = kDefaultBudget);
    bool indexing() const;

    qint64 lineCount() const { return m_lineCount; }
    // Without its line end; a line cut short ends with "…".
    QString line(qint64 row);
    // The first row from `from` on (step 1) or back (step -1) whose line matches, or -1.
    qint64 find(qint64 from, int step, const std::function<bool(const QString&)>& matches);

    QStringList files() const;
    // The index and the kept blocks, in bytes: what the history holds in memory beyond its fixed size.
    qint64 heldBytes() const;

private:
    struct File {
        QString path;
        qint64 indexed = 0; // bytes up to the end of the last whole line indexed
        qint64 scanned = 0; // bytes looked through, past indexed while a line has no end yet
        qint64 lines = 0;
        qint64 firstRow = 0;
        std::vector<qint64> marks; // offset of lines 0, kLinesPerMark, 2 * kLinesPerMark, ...
        QByteArray head; // the first bytes, which tell whether the file at path is still this one
        bool complete = false; // an older file, indexed to its end
    };
    struct Block {
        size_t file;
        qint64 mark;
        std::vector<QString> lines;
    };

    void enumerate();
    bool replaced() const;
    qint64 indexFile(File& file, qint64 budget);
    const Block& block(size_t file, qint64 mark);
    size_t fileOf(qint64 row) const;

    const QString m_dir;
    const QString m_id;
    const int m_linesPerMark;
    QVector<int> m_generations; // of m_files, newest first
    std::vector<File> m_files;
    qint64 m_lineCount = 0;
    std::list<Block> m_blocks; // most recently used first
};

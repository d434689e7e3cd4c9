/*
 * Indexes a service's log files in steps and reads single lines back on demand. There are no lines
 * until refresh() has run: it starts over through enumerate() when replaced() finds other files,
 * then has indexFile() look through what is new, oldest file first. line() finds a row's file
 * through fileOf() and its text through block(), which reads from the mark before it or reuses a
 * kept block. Both paths share m_files and m_blocks without a lock, and even line() changes the
 * kept blocks, so calls must not overlap.
 */
#include "LogHistory.h"

#include "ServiceLogFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace
{

constexpr qint64 kReadBytes = 256 * 1024;
constexpr int kHeadBytes = 64;
constexpr size_t kKeptBlocks = 8;

QByteArray headOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kHeadBytes);
}

} // namespace

// Only lists the files. linesPerMark divides rows later, so a value below 1 is raised to 1.
LogHistory::LogHistory(const QString& dir, const QString& id, int linesPerMark)
    : m_dir(dir)
    , m_id(id)
    , m_linesPerMark(qMax(1, linesPerMark))
{
    enumerate();
}

void LogHistory::enumerate()
{
    m_files.clear();
    // Blocks name their file by its index in m_files, so none may outlive the list.
    m_blocks.clear();
    m_lineCount = 0;
    // Every file there is, over any gap; the current one even while it is not there yet.
    m_generations = ServiceLogFile::generations(m_dir, m_id);
    if (m_generations.isEmpty() || m_generations.front() != 0)
        m_generations.prepend(0);
    // Generations run newest first but rows oldest first, hence the reverse walk: 0, 1, 3 gives
    // the files of 3, 1 and 0.
    for (auto generation = m_generations.crbegin(); generation != m_generations.crend(); ++generation) {
        File file;
        file.path = ServiceLogFile::path(m_dir, m_id, *generation);
        m_files.push_back(file);
    }
}

QStringList LogHistory::files() const
{
    QStringList paths;
    for (const File& file : m_files) {
        if (QFileInfo::exists(file.path))
            paths << file.path;
    }
    return paths;
}

bool LogHistory::indexing() const
{
    for (const File& file : m_files) {
        if (!file.complete && QFileInfo(file.path).size() > file.scanned)
            return true;
    }
    return false;
}

// A rotation moves every file one up and starts the current one afresh: the current file is then shorter than what
// was indexed of it, or begins with other bytes, and so does an older file that was moved or removed.
bool LogHistory::replaced() const
{
    QVector<int> generations = ServiceLogFile::generations(m_dir, m_id);
    if (generations.isEmpty() || generations.front() != 0)
        generations.prepend(0);
    if (generations != m_generations)
        return true;
    for (const File& file : m_files) {
        const qint64 size = QFileInfo(file.path).size();
        if (size < file.indexed)
            return true;
        if (!file.head.isEmpty() && !headOf(file.path).startsWith(file.head))
            return true;
    }
    return false;
}

LogHistory::Change LogHistory::refresh(qint64 budget)
{
    Change change = Change::None;
    if (replaced()) {
        enumerate();
        change = Change::Reset;
    }
    const qint64 before = m_lineCount;
    qint64 left = budget;
    for (size_t i = 0; i < m_files.size() && left > 0; ++i) {
        File& file = m_files[i];
        if (file.complete)
            continue;
        const qint64 added = file.lines;
        // May go below 0, since indexFile() reads whole chunks: a budget of 300 KiB can use 512
        // KiB, which then ends the loop.
        left -= indexFile(file, left);
        m_lineCount += file.lines - added;
        // Rows of the files after it move on; only the last file grows once all are indexed.
        for (size_t j = i + 1; j < m_files.size(); ++j)
            m_files[j].firstRow += file.lines - added;
        // The last file is never marked complete, as it can still grow.
        if (i + 1 < m_files.size() && file.scanned >= QFileInfo(file.path).size())
            file.complete = true;
        // The files after it must wait, or rows already given out would shift when this one gains
        // lines.
        if (!file.complete)
            break;
    }
    if (change == Change::None && m_lineCount != before)
        change = Change::Grew;
    return change;
}

// Resumes at scanned, so that the bytes of an unfinished line are not searched twice, while
// indexed stays at that line's start. A file of two 3-byte lines, ends included, and one byte more
// leaves lines at 2, indexed at 6 and scanned at 7.
qint64 LogHistory::indexFile(File& file, qint64 budget)
{
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly) || !source.seek(file.scanned))
        return 0;
    if (file.head.isEmpty() && file.indexed == 0)
        file.head = source.peek(kHeadBytes);
    qint64 used = 0;
    qint64 offset = file.scanned;
    QByteArray chunk;
    while (used < budget) {
        chunk = source.read(kReadBytes);
        if (chunk.isEmpty())
            break;
        used += chunk.size();
        const char* const begin = chunk.constData();
        const char* const end = begin + chunk.size();
        for (const char* p = begin; p != end;) {
            const void* found = std::memchr(p, '\n', size_t(end - p));
            if (!found)
                break;
            const char* const next = static_cast<const char*>(found) + 1;
            // Here indexed is still the start of the line just found, which is the offset a mark
            // must hold.
            if (file.lines % m_linesPerMark == 0)
                file.marks.push_back(file.indexed);
            ++file.lines;
            file.indexed = offset + (next - begin);
            p = next;
        }
        offset += chunk.size();
    }
    file.scanned = offset;
    // A line whose end has not been written yet is indexed once it has one.
    if (file.head.size() < kHeadBytes && file.indexed > 0)
        file.head = headOf(file.path).left(int(qMin<qint64>(kHeadBytes, file.indexed)));
    return qMax<qint64>(used, 1);
}

// Needs a row from 0 to below m_lineCount. Files of 100, 0 and 50 lines have first rows 0, 100 and
// 100, so row 100 falls in the third.
size_t LogHistory::fileOf(qint64 row) const
{
    size_t file = 0;
    while (file + 1 < m_files.size() && row >= m_files[file + 1].firstRow)
        ++file;
    // Files that hold no line share their successor's first row.
    while (file < m_files.size() && row >= m_files[file].firstRow + m_files[file].lines)
        ++file;
    return file;
}

const LogHistory::Block& LogHistory::block(size_t fileIndex, qint64 mark)
{
    const File& file = m_files[fileIndex];
    const qint64 first = mark * m_linesPerMark;
    const qint64 count = qMin<qint64>(m_linesPerMark, file.lines - first);
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
        if (it->file != fileIndex || it->mark != mark)
            continue;
        // The newest block of the current file grows with it.
        if (qint64(it->lines.size()) == count) {
            m_blocks.splice(m_blocks.begin(), m_blocks, it);
            return m_blocks.front();
        }
        m_blocks.erase(it);
        break;
    }
    Block fresh { fileIndex, mark, {} };
    QFile source(file.path);
    if (source.open(QIODevice::ReadOnly) && source.seek(file.marks[size_t(mark)])) {
        QByteArray current;
        bool cut = false;
        while (qint64(fresh.lines.size()) < count) {
            const QByteArray chunk = source.read(kReadBytes);
            if (chunk.isEmpty())
                break;
            const char* p = chunk.constData();
            const char* const end = p + chunk.size();
            while (p != end && qint64(fresh.lines.size()) < count) {
                const void* found = std::memchr(p, '\n', size_t(end - p));
                const char* const stop = found ? static_cast<const char*>(found) : end;
                const qint64 room = kMaxLineBytes - current.size();
                if (room > 0)
                    current.append(p, int(qMin<qint64>(room, stop - p)));
                // A line that spans chunks gathers in current. One of 20000 bytes keeps its first
                // 16384 and sets cut; one of exactly 16384 stays whole.
                cut = cut || stop - p > room;
                p = found ? stop + 1 : end;
                if (!found)
                    break;
                QString text = QString::fromUtf8(current.constData(), current.size());
                if (cut)
                    text += QChar(0x2026);
                fresh.lines.push_back(text);
                current.clear();
                cut = false;
            }
        }
    }
    // When the file gives fewer lines than were indexed, empty ones fill the block, so that line()
    // can index each of its rows.
    fresh.lines.resize(size_t(count));
    m_blocks.push_front(std::move(fresh));
    if (m_blocks.size() > kKeptBlocks)
        m_blocks.pop_back();
    return m_blocks.front();
}

QString LogHistory::line(qint64 row)
{
    if (row < 0 || row >= m_lineCount)
        return {};
    const size_t fileIndex = fileOf(row);
    const qint64 local = row - m_files[fileIndex].firstRow;
    // At 512 lines a mark, local row 1100 is entry 76 of mark 2.
    const Block& lines = block(fileIndex, local / m_linesPerMark);
    return lines.lines[size_t(local % m_linesPerMark)];
}

// Tests from itself first, and only rows indexed so far; a from outside them gives -1 at once.
qint64 LogHistory::find(qint64 from, int step, const std::function<bool(const QString&)>& matches)
{
    for (qint64 row = from; row >= 0 && row < m_lineCount; row += step) {
        if (matches(line(row)))
            return row;
    }
    return -1;
}

qint64 LogHistory::heldBytes() const
{
    qint64 bytes = 0;
    for (const File& file : m_files)
        bytes += qint64(file.marks.capacity() * sizeof(qint64)) + file.head.capacity();
    // Capacity rather than size, as that is what is allocated; each UTF-16 unit takes two bytes.
    for (const Block& kept : m_blocks) {
        for (const QString& text : kept.lines)
            bytes += qint64(text.capacity()) * 2 + qint64(sizeof(QString));
    }
    return bytes;
}

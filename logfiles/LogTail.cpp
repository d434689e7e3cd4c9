#include "LogTail.h"

#include "LogTimestamp.h"
#include "ServiceLogFile.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

namespace
{

constexpr qint64 kBlockBytes = 64 * 1024;

bool isTimestamp(const QByteArray& line)
{
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < LogTimestamp::kLength)
        return false;
    for (int i = 0; i < LogTimestamp::kLength; ++i) {
        const char c = line.at(i);
        if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i])
            return false;
    }
    return true;
}

LogTail::Line split(QByteArray bytes, bool cut)
{
    if (cut) {
        // Not in the middle of a character: the continuation bytes of the last one go with it.
        while (!bytes.isEmpty() && (static_cast<unsigned char>(bytes.back()) & 0xc0) == 0x80)
            bytes.chop(1);
        if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) >= 0xc0)
            bytes.chop(1);
    }
    LogTail::Line line;
    int from = 0;
    if (isTimestamp(bytes)) {
        line.time = QString::fromLatin1(bytes.constData(), LogTimestamp::kLength - 1);
        from = LogTimestamp::kLength;
    }
    // With its length: a NUL is part of the line, not its end.
    line.text = QString::fromUtf8(bytes.constData() + from, bytes.size() - from);
    if (cut)
        line.text += QChar(0x2026);
    return line;
}

} // namespace

LogTail::LogTail(const QString& dir, const QString& id, Bound bound)
{
    for (const int generation : ServiceLogFile::generations(dir, id)) {
        if (generation < bound.generation)
            continue;
        auto file = std::make_unique<QFile>(ServiceLogFile::path(dir, id, generation));
        // Unbuffered: lines are read by their places, and a reply may hold many files open.
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            continue;
        const qint64 size = file->size();
        m_ends.push_back(generation == bound.generation && bound.end >= 0 ? std::min(size, bound.end) : size);
        m_files.push_back(std::move(file));
    }
}

LogTail::LogTail(const QString& dir, const QString& id)
    : LogTail(dir, id, Bound())
{
}

LogTail::~LogTail() = default;

void LogTail::find(int count)
{
    m_spans.clear();
    for (int file = 0; file < int(m_files.size()) && int(m_spans.size()) < count; ++file)
        findInFile(file, m_ends[size_t(file)], count);
    std::reverse(m_spans.begin(), m_spans.end());
}

// Adds the places of the newest lines of one file, newest first, until count are found.
void LogTail::findInFile(int fileIndex, qint64 end, int count)
{
    QFile& file = *m_files[size_t(fileIndex)];
    // The end of the line being looked for; the file's own last line end closes its last line and starts none.
    qint64 lineEnd = end;
    bool atEnd = true;
    QByteArray block;
    for (qint64 blockEnd = end; blockEnd > 0 && int(m_spans.size()) < count;) {
        const qint64 start = std::max<qint64>(0, blockEnd - kBlockBytes);
        if (!file.seek(start))
            return;
        block = file.read(blockEnd - start);
        if (block.size() != blockEnd - start)
            return;
        for (int at = block.size() - 1; at >= 0 && int(m_spans.size()) < count; --at) {
            if (block.at(at) != '\n')
                continue;
            const qint64 lineStart = start + at + 1;
            if (atEnd && lineStart == end) {
                lineEnd = start + at;
                atEnd = false;
                continue;
            }
            atEnd = false;
            m_spans.push_back({ fileIndex, lineStart, lineEnd - lineStart });
            lineEnd = start + at;
        }
        atEnd = false;
        blockEnd = start;
    }
    // The first line of a file that holds anything, an empty one too.
    if (int(m_spans.size()) < count && end > 0)
        m_spans.push_back({ fileIndex, 0, lineEnd });
}

LogTail::Line LogTail::line(int index) const
{
    const Span& span = m_spans[size_t(index)];
    QFile& file = *m_files[size_t(span.file)];
    const qint64 length = std::min<qint64>(span.length, kMaxLineBytes);
    QByteArray bytes;
    if (file.seek(span.start))
        bytes = file.read(length);
    return split(bytes, span.length > kMaxLineBytes);
}

QVector<LogTail::Line> LogTail::read(const QString& dir, const QString& id, int count)
{
    LogTail tail(dir, id);
    tail.find(count);
    QVector<Line> lines;
    lines.reserve(tail.count());
    for (int i = 0; i < tail.count(); ++i)
        lines.append(tail.line(i));
    return lines;
}

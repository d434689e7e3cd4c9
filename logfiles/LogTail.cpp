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
    if (isTimestamp(bytes)) {
        line.time = QString::fromLatin1(bytes.constData(), LogTimestamp::kLength - 1);
        bytes.remove(0, LogTimestamp::kLength);
    }
    line.text = QString::fromUtf8(bytes);
    if (cut)
        line.text += QChar(0x2026);
    return line;
}

// Adds the newest lines of one file, newest first, until wanted holds count of them.
void readBackwards(QFile& file, int count, QVector<LogTail::Line>& newestFirst)
{
    qint64 end = file.size();
    // What lies after the last line end seen so far, of the line that is being read backwards: its first bytes only,
    // so that a line of any length costs at most kMaxLineBytes.
    QByteArray partial;
    bool cut = false;
    bool atEnd = true;
    while (end > 0 && newestFirst.size() < count) {
        const qint64 start = std::max<qint64>(0, end - kBlockBytes);
        if (!file.seek(start))
            return;
        const QByteArray block = file.read(end - start);
        if (block.size() != end - start)
            return;
        int stop = block.size();
        for (int at = block.size() - 1; at >= 0 && newestFirst.size() < count; --at) {
            if (block.at(at) != '\n')
                continue;
            if (atEnd && stop == block.size() && at == block.size() - 1 && partial.isEmpty()) {
                // The file's own last line end closes its last line; it starts none.
                stop = at;
                atEnd = false;
                continue;
            }
            partial.prepend(block.constData() + at + 1, stop - at - 1);
            if (partial.size() > LogTail::kMaxLineBytes) {
                partial.truncate(LogTail::kMaxLineBytes);
                cut = true;
            }
            newestFirst.append(split(partial, cut));
            partial.clear();
            cut = false;
            stop = at;
        }
        atEnd = false;
        if (newestFirst.size() >= count)
            return;
        partial.prepend(block.constData(), stop);
        if (partial.size() > LogTail::kMaxLineBytes) {
            partial.truncate(LogTail::kMaxLineBytes);
            cut = true;
        }
        end = start;
    }
    if (!partial.isEmpty() && newestFirst.size() < count)
        newestFirst.append(split(partial, cut));
}

} // namespace

QVector<LogTail::Line> LogTail::read(const QString& dir, const QString& id, int count)
{
    QVector<Line> newestFirst;
    for (int generation = 0; generation <= kMaxGenerations && newestFirst.size() < count; ++generation) {
        QFile file(ServiceLogFile::path(dir, id, generation));
        if (!file.open(QIODevice::ReadOnly)) {
            // The current file may be missing while older ones are there (a file turned off, then on).
            if (generation == 0)
                continue;
            break;
        }
        readBackwards(file, count, newestFirst);
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

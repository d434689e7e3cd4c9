#include "ServiceLogFile.h"

#include "LogFolder.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace
{

qint64 countLines(const char* begin, const char* end)
{
    return std::count(begin, end, '\n');
}

} // namespace

QString ServiceLogFile::path(const QString& dir, const QString& id, int generation)
{
    QString name = id;
    if (name.startsWith(QLatin1Char('{')) && name.endsWith(QLatin1Char('}')))
        name = name.mid(1, name.size() - 2);
    QString file = dir + QLatin1Char('/') + name + QStringLiteral(".log");
    if (generation > 0)
        file += QLatin1Char('.') + QString::number(generation);
    return file;
}

ServiceLogFile::ServiceLogFile(const QString& dir, const QString& id)
    : m_dir(dir)
    , m_id(id)
{
}

void ServiceLogFile::setLimits(const LogLimits& limits)
{
    m_limits = limits;
}

void ServiceLogFile::prepare()
{
    m_rotationFailed = false;
    if (!m_file.isOpen())
        open();
}

bool ServiceLogFile::open()
{
    // Unbuffered: a write is one system call with everything gathered, and a failure is seen where it happened.
    if (!LogFolder::make(m_dir, &m_openError) || !LogFolder::openToAppend(m_file, path(m_dir, m_id), &m_openError))
        return false;
    m_size = m_file.size();
    return true;
}

char* ServiceLogFile::appendLine(qint64 size)
{
    const qint64 held = m_size + m_gathered.size();
    if (m_limits.maxBytes > 0 && held > 0 && held + size > m_limits.maxBytes && !m_rotationFailed) {
        write();
        if (m_file.isOpen())
            rotate();
    }
    return gather(size);
}

char* ServiceLogFile::appendLines(qint64 size)
{
    if (m_limits.maxBytes > 0 && m_size + m_gathered.size() + size > m_limits.maxBytes)
        return nullptr;
    return gather(size);
}

char* ServiceLogFile::gather(qint64 size)
{
    if (m_gathered.size() + size > kMaxGathered && !m_gathered.isEmpty())
        write();
    const int start = m_gathered.size();
    m_gathered.resize(start + int(size));
    return m_gathered.data() + start;
}

bool ServiceLogFile::write()
{
    if (m_gathered.isEmpty())
        return true;
    const char* const begin = m_gathered.constData();
    const char* const end = begin + m_gathered.size();
    if (!m_file.isOpen() && !open()) {
        drop(begin, end, m_openError);
        m_gathered.resize(0);
        return false;
    }
    // A short write tells no reason; the write of the rest does.
    qint64 written = 0;
    while (written < m_gathered.size()) {
        const qint64 count = m_file.write(begin + written, m_gathered.size() - written);
        if (count <= 0)
            break;
        written += count;
    }
    if (written == m_gathered.size()) {
        m_size += written;
        m_gathered.resize(0);
        return true;
    }
    const QString reason = m_file.errorString();
    // What reached the disk is kept up to its last whole line; the rest of a cut line is taken back.
    const char* kept = begin;
    if (written > 0) {
        const char* lastEnd = begin + written;
        while (lastEnd != begin && lastEnd[-1] != '\n')
            --lastEnd;
        kept = lastEnd;
        if (lastEnd != begin + written)
            m_file.resize(m_size + (kept - begin));
    }
    m_size += kept - begin;
    drop(kept, end, reason);
    m_gathered.resize(0);
    return false;
}

void ServiceLogFile::drop(const char* begin, const char* end, const QString& reason)
{
    countDropped(countLines(begin, end), reason);
}

void ServiceLogFile::countDropped(qint64 lines, const QString& reason)
{
    if (lines <= 0)
        return;
    m_dropped += lines;
    m_dropReason = reason;
}

void ServiceLogFile::rotate()
{
    m_file.close();
    if (m_limits.keep <= 0) {
        QFile::remove(path(m_dir, m_id));
    } else {
        // Older files beyond what is kept now, as after logKeep was lowered, go too.
        for (int generation = m_limits.keep; QFile::exists(path(m_dir, m_id, generation)); ++generation)
            QFile::remove(path(m_dir, m_id, generation));
        // Only the files there are move up one, whatever logKeep says.
        int highest = 0;
        while (highest + 1 < m_limits.keep && QFile::exists(path(m_dir, m_id, highest + 1)))
            ++highest;
        for (int generation = highest; generation >= 1; --generation)
            QFile::rename(path(m_dir, m_id, generation), path(m_dir, m_id, generation + 1));
        if (!QFile::rename(path(m_dir, m_id), path(m_dir, m_id, 1))) {
            qDebug() << "log file" << path(m_dir, m_id) << "could not be rotated; it grows past its limit";
            m_rotationFailed = true;
        }
    }
    m_size = 0;
    open();
}

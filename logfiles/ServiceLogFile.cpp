#include "ServiceLogFile.h"

#include "LogFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{

qint64 countLines(const char* begin, const char* end)
{
    return std::count(begin, end, '\n');
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

bool sameFile(const QString& a, const QString& b)
{
    std::error_code error;
    return std::filesystem::equivalent(fsPath(a), fsPath(b), error) && !error;
}

// Every generation there is, newest first, second names included: one listing of the folder, whatever the gaps.
QVector<int> present(const QString& dir, const QString& id)
{
    const QString base = QFileInfo(ServiceLogFile::path(dir, id)).fileName();
    QVector<int> found;
    const QStringList names = QDir(dir).entryList({ base + QLatin1Char('*') }, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (name == base) {
            found << 0;
            continue;
        }
        const QStringRef digits = name.midRef(base.size() + 1);
        if (name.at(base.size()) != QLatin1Char('.') || digits.isEmpty() || digits.size() > 4
            || digits.startsWith(QLatin1Char('0'))
            || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= '0' && c <= '9'; }))
            continue;
        const int generation = digits.toInt();
        if (generation <= ServiceLogFile::kMaxGenerations)
            found << generation;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Makes `to` a second name of the file `from` names, in place of what `to` named, in one step: at no moment is
// either name missing. Where the file system has no second names, the file is moved, as it always was.
bool nameAlso(const QString& from, const QString& to)
{
    const std::filesystem::path spare = fsPath(to + QStringLiteral(".next"));
    std::error_code error;
    std::filesystem::remove(spare, error);
    std::filesystem::create_hard_link(fsPath(from), spare, error);
    if (error) {
        std::filesystem::rename(fsPath(from), fsPath(to), error);
        return !error;
    }
    std::filesystem::rename(spare, fsPath(to), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(spare, ignored);
        return false;
    }
    return true;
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

QVector<int> ServiceLogFile::generations(const QString& dir, const QString& id)
{
    QVector<int> kept;
    for (const int generation : present(dir, id)) {
        if (!kept.isEmpty() && kept.back() + 1 == generation
            && sameFile(path(dir, id, kept.back()), path(dir, id, generation)))
            continue;
        kept << generation;
    }
    return kept;
}

ServiceLogFile::ServiceLogFile(const QString& dir, const QString& id, std::mutex* rotationLock)
    : m_dir(dir)
    , m_id(id)
    , m_rotationLock(rotationLock)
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

void ServiceLogFile::publish(qint64 line)
{
    m_published = { line, m_file.isOpen() ? m_size : -1, m_rotations };
}

void ServiceLogFile::rotate()
{
    m_file.close();
    {
        std::unique_lock<std::mutex> lock;
        if (m_rotationLock)
            lock = std::unique_lock<std::mutex>(*m_rotationLock);
        if (m_limits.keep <= 0) {
            QFile::remove(path(m_dir, m_id));
            ++m_rotations;
        } else {
            rotateOlder();
        }
    }
    m_size = 0;
    open();
}

// Each file there is, oldest first, takes the next generation's name while it keeps its own, until the file below
// takes that over; the current file's own name goes last. A crash leaves one file under two neighbouring names.
void ServiceLogFile::rotateOlder()
{
    const QVector<int> there = present(m_dir, m_id);
    // Where a cut rotation stopped: the files above it have their new names already.
    int resumeAt = 0;
    for (int i = 0; i + 1 < there.size() && resumeAt == 0; ++i) {
        if (there[i] > 0 && there[i] < m_limits.keep && there[i + 1] == there[i] + 1
            && sameFile(path(m_dir, m_id, there[i]), path(m_dir, m_id, there[i + 1])))
            resumeAt = there[i];
    }
    // Older files beyond what is kept go, as after logKeep was lowered, and so does the oldest kept one unless a cut
    // rotation moved it already.
    const int firstGone = resumeAt > 0 ? m_limits.keep + 1 : m_limits.keep;
    for (auto it = there.crbegin(); it != there.crend() && *it >= firstGone; ++it)
        QFile::remove(path(m_dir, m_id, *it));
    int waiting = resumeAt; // a name the next file down is to take over
    bool moved = true;
    for (auto it = there.crbegin(); it != there.crend() && moved; ++it) {
        const int generation = *it;
        if (generation >= firstGone || (resumeAt > 0 && generation >= resumeAt))
            continue;
        // Nothing below takes this name: the gap under it moves up with it.
        if (waiting > 0 && waiting != generation + 1)
            QFile::remove(path(m_dir, m_id, waiting));
        moved = nameAlso(path(m_dir, m_id, generation), path(m_dir, m_id, generation + 1));
        if (moved)
            waiting = generation;
    }
    if (moved && waiting == 0 && QFile::exists(path(m_dir, m_id)) && !QFile::remove(path(m_dir, m_id))) {
        // Still open elsewhere: the current file keeps its name, and its second one goes.
        QFile::remove(path(m_dir, m_id, 1));
        moved = false;
    }
    if (!moved || waiting != 0) {
        qDebug() << "log file" << path(m_dir, m_id) << "could not be rotated; it grows past its limit";
        m_rotationFailed = true;
        return;
    }
    ++m_rotations;
}

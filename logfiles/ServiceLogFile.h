#pragma once

#include "LogLimits.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <mutex>

// One service's log file and its older files: <id>.log, then <id>.log.1 (the newest older one) to <id>.log.<keep>.
// Lines are gathered and written together; the file is rotated before a line would take it past its limit, so a
// rotation always falls between two lines. A write that fails leaves only whole lines in the file, and the lines it
// could not write are counted as dropped. A rotation gives each older file its next name by a second name first, so
// that a crash at any step leaves every generation there, one of them perhaps under two names; the next rotation
// finishes what the cut one left.
class ServiceLogFile final
{
public:
    // Older files looked at, at most: logKeep's own limit.
    static constexpr int kMaxGenerations = 1000;

    // generation 0 is the file being written.
    static QString path(const QString& dir, const QString& id, int generation = 0);
    // The generations there are, newest first (0 when the current file is there): a missing one is stepped over, and
    // a file a cut rotation left under two names is taken once.
    static QVector<int> generations(const QString& dir, const QString& id);

    // rotationLock, if given, is held while the files are renamed, so that a reader can open them all as they are.
    ServiceLogFile(const QString& dir, const QString& id, std::mutex* rotationLock = nullptr);
    Q_DISABLE_COPY_MOVE(ServiceLogFile)

    void setLimits(const LogLimits& limits);
    const LogLimits& limits() const { return m_limits; }

    // Before each batch: opens the file if it is not open yet; what a failure means is told by write().
    void prepare();
    // Room for one line of `size` bytes, its line end included, at the end of what write() writes next.
    char* appendLine(qint64 size);
    // Room for lines of `size` bytes in all, or null when they could take the file past its limit: then each line
    // is to be appended on its own.
    char* appendLines(qint64 size);
    // Gives back the last `size` bytes of room that were not filled.
    void takeBack(qint64 size) { m_gathered.chop(int(size)); }
    // Writes what was appended; false when some of it could not be written.
    bool write();

    // Lines lost since the last write that worked, and why the last of them were lost.
    qint64 dropped() const { return m_dropped; }
    const QString& dropReason() const { return m_dropReason; }
    void countDropped(qint64 lines, const QString& reason);
    // Starts counting afresh, once the loss has been told.
    void clearDropped() { m_dropped = 0; }

    // With the rotation lock held: the last line number dealt with and the current file's size after it, for readers.
    struct End {
        qint64 line = 0;
        qint64 offset = -1; // -1: the current file is not open, its end unknown
        quint64 rotations = 0; // rotations done when it was published
    };
    void publish(qint64 line);
    const End& published() const { return m_published; }
    quint64 rotations() const { return m_rotations; }

private:
    // Gathered bytes are written at the latest at this size, whatever else the writer has to do.
    static constexpr qint64 kMaxGathered = 1024 * 1024;

    bool open();
    char* gather(qint64 size);
    void rotate();
    void rotateOlder();
    void drop(const char* begin, const char* end, const QString& reason);

    const QString m_dir;
    const QString m_id;
    LogLimits m_limits;
    QFile m_file;
    QString m_openError; // why the last open failed
    qint64 m_size = 0; // of the file on disk, while it is open
    QByteArray m_gathered;
    qint64 m_dropped = 0;
    QString m_dropReason;
    // Tried again with the next batch, not with every line.
    bool m_rotationFailed = false;
    std::mutex* const m_rotationLock;
    quint64 m_rotations = 0; // guarded by m_rotationLock
    End m_published; // guarded by m_rotationLock
};

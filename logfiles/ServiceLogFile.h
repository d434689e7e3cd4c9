#pragma once

#include "LogLimits.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// One service's log file and its older files: <id>.log, then <id>.log.1 (the newest older one) to <id>.log.<keep>.
// Lines are gathered and written together; the file is rotated before a line would take it past its limit, so a
// rotation always falls between two lines. A write that fails leaves only whole lines in the file, and the lines it
// could not write are counted as dropped.
class ServiceLogFile final
{
public:
    // generation 0 is the file being written.
    static QString path(const QString& dir, const QString& id, int generation = 0);

    ServiceLogFile(const QString& dir, const QString& id);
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

private:
    // Gathered bytes are written at the latest at this size, whatever else the writer has to do.
    static constexpr qint64 kMaxGathered = 1024 * 1024;

    bool open();
    char* gather(qint64 size);
    void rotate();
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
};

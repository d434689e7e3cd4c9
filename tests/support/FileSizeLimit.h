#pragma once

#include <QtGlobal>

// Makes every write past `bytes` fail with EFBIG, as a full disk would, even for root. Linux only: Windows has no
// limit of the kind, so there the object does nothing and a test skips when available() is false.
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

    static bool available();

private:
    quint64 m_savedCurrent = 0;
    quint64 m_savedMaximum = 0;
    void (*m_handler)(int) = nullptr;
};

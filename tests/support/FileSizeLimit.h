#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// Makes every write past `bytes` fail with EFBIG, as a full disk would, even for root.
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
};

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// What the programs started with posix_spawn share: a descriptor to wait on for their end, and the lists it takes.
namespace PosixSpawn
{

// -1 where the kernel has no pidfd, and the end is then looked for by polling.
inline int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

// NULL-terminated pointers into texts that outlive them.
inline std::vector<char*> pointersTo(std::vector<QByteArray>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace PosixSpawn

#include "E2eSupport.h"

#include "AppPlatform.h"
#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace E2e
{

bool instanceRunning()
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--probe") });
    return !probe.waitForFinished(5000) || probe.readAllStandardOutput().trimmed() != "free";
}

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

int probeMain()
{
    std::puts(AppPlatform::claimSingleInstance(QStringLiteral("Global\\Corvane")) ? "free" : "taken");
    return 0;
}

bool AppFolder::create(const QByteArray& serviceConf, const QByteArray& commConf)
{
    for (const QString& program : { QStringLiteral(TENDWELL_EXECUTABLE), QStringLiteral(TENDWELL_GUARD) }) {
        if (!QFile::copy(program, path(QFileInfo(program).fileName())))
            return false;
    }
    return QDir(m_dir.path()).mkpath(QStringLiteral("etc"))
        && writeFile(path(QStringLiteral("etc/service.conf")), serviceConf)
        && (commConf.isEmpty() || writeFile(path(QStringLiteral("etc/comm.conf")), commConf));
}

} // namespace E2e

#include "E2eSupport.h"

#include "AppPlatform.h"
#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace E2e
{

bool instanceRunning()
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--probe") });
    return !probe.waitForFinished(5000) || probe.readAllStandardOutput().trimmed() != "free";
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

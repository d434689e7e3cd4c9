/*
 * Prepares a process for end-to-end tests and turns their outcome into an exit code. isolate() has
 * to run while the process has one thread, because the kernel refuses a new user namespace to a
 * multithreaded process; its message, empty on success, decides whether the tests go on to run()
 * or end in cannotRun(). Both of these ask onCi(), so a skip gets the skip code on a developer's
 * machine and a failing code on CI. AppFolder::create() fills the folder the program is started
 * from.
 */
#include "E2eSupport.h"

#include "AppPlatform.h"
#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Reads errno, so call it straight after the failed call: bringLoopbackUp() takes the message
// before it closes its socket, since close() may overwrite errno.
QString lastError(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// A user namespace maps nothing until told: this process's own ids, and nothing else, keep their numbers in it.
bool mapOwnIds(uid_t uid, gid_t gid)
{
    // The order matters: without privileges the kernel accepts gid_map only once setgroups is
    // denied. Each map line reads inside id, outside id, count, so uid 1000 gives "1000 1000 1".
    return writeFile(QStringLiteral("/proc/self/setgroups"), "deny")
        && writeFile(QStringLiteral("/proc/self/uid_map"),
                     QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
        && writeFile(QStringLiteral("/proc/self/gid_map"),
                     QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
}

QString bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return lastError("socket");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        problem = lastError("SIOCGIFFLAGS");
    } else {
        // The flags were read first so that IFF_UP is added to them; setting IFF_UP alone would
        // clear the others.
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            problem = lastError("SIOCSIFFLAGS");
    }
    ::close(fd);
    return problem;
}

// A skipped test is an "ok" line in TAP, with the directive after it, as in "ok 3 - name() # SKIP
// reason"; "not ok" lines fail the first check.
bool isSkip(const QByteArray& tapLine)
{
    return tapLine.startsWith("ok ") && tapLine.contains(" # SKIP");
}

bool onCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool choosesOutput(const QString& argument)
{
    static const QStringList options { QStringLiteral("-o"),        QStringLiteral("-txt"),      QStringLiteral("-xml"),
                                       QStringLiteral("-lightxml"), QStringLiteral("-junitxml"), QStringLiteral("-tap"),
                                       QStringLiteral("-csv"),      QStringLiteral("-teamcity") };
    return options.contains(argument);
}

} // namespace

namespace E2e
{

// The child inherits this network namespace, so it asks about the same one. A child that does not
// finish in 5 seconds, or prints anything but "free", counts as a running instance.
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

QString isolate()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        // EPERM means the process lacks the privilege, which a user namespace of its own can
        // supply; other errors would not be cured by that.
        if (errno != EPERM)
            return lastError("unshare(CLONE_NEWNET)");
        // Read before unshare: in the new user namespace the ids show as the overflow id until
        // they are mapped.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return lastError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        if (!mapOwnIds(uid, gid))
            return QStringLiteral("the new user namespace's ids could not be mapped");
    }
    return bringLoopbackUp();
}

int run(QObject& test, int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Asked for an output of its own, the caller reads the skips there.
    if (std::any_of(arguments.cbegin() + 1, arguments.cend(), choosesOutput))
        return QTest::qExec(&test, arguments);
    QTemporaryDir dir;
    const QString tap = dir.filePath(QStringLiteral("results.tap"));
    // Two outputs at once: TAP into the file for counting skips, plain text to standard output for
    // the reader.
    arguments << QStringLiteral("-o") << tap + QStringLiteral(",tap") << QStringLiteral("-o")
              << QStringLiteral("-,txt");
    const int failed = QTest::qExec(&test, arguments);
    int skipped = 0;
    for (const QByteArray& line : readFile(tap).split('\n'))
        skipped += isSkip(line) ? 1 : 0;
    if (skipped == 0)
        return failed;
    if (onCi()) {
        std::fprintf(stderr, "FAIL: %d skipped on CI, where every end-to-end test must run\n", skipped);
        // One is added so that the code is not 0 when nothing failed: 0 failed and 2 skipped gives
        // 1.
        return failed + 1;
    }
    // Failures outrank skips: 2 failed and 1 skipped gives 2, 0 failed and 1 skipped gives 77.
    return failed > 0 ? failed : kSkippedExitCode;
}

int cannotRun(const QString& why)
{
    std::fprintf(stderr, "%s: %s\n", onCi() ? "FAIL" : "SKIP", qPrintable(why));
    return onCi() ? 1 : kSkippedExitCode;
}

bool AppFolder::create(const QByteArray& serviceConf, const QByteArray& commConf)
{
    // QFile::copy() does not overwrite, so a second create() on the same folder returns false.
    for (const QString& program : { QStringLiteral(TENDWELL_EXECUTABLE), QStringLiteral(TENDWELL_GUARD) }) {
        if (!QFile::copy(program, path(QFileInfo(program).fileName())))
            return false;
    }
    return QDir(m_dir.path()).mkpath(QStringLiteral("etc"))
        && writeFile(path(QStringLiteral("etc/service.conf")), serviceConf)
        && (commConf.isEmpty() || writeFile(path(QStringLiteral("etc/comm.conf")), commConf));
}

} // namespace E2e

// A service gets standard input, output and error and nothing else, whatever the supervisor's process holds open
// when it starts: here a client's connection to the service center and a pipe opened without close-on-exec. And it
// gets the limit on open descriptors Tendwell was started with, not the one the center raised it to.
#include "ServiceCenter.h"
#include "ServiceManage.h"
#include "center/FreePort.h"
#include "center/RawConnection.h"
#include "supervisor/ChildProcesses.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

QStringList descriptorsOf(qint64 pid)
{
    QStringList fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System);
    std::sort(fds.begin(), fds.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return fds;
}

// The soft limit of "Max open files" in /proc/PID/limits.
QByteArray openFileLimitOf(qint64 pid)
{
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
        if (line.startsWith("Max open files"))
            return line.mid(int(qstrlen("Max open files"))).simplified().split(' ').value(0);
    }
    return QByteArray();
}

} // namespace

class TestInheritedDescriptors : public QObject
{
    Q_OBJECT

private slots:
    void serviceGetsOnlyStandardDescriptors();
};

void TestInheritedDescriptors::serviceGetsOnlyStandardDescriptors()
{
    // Started with a small limit, which the center raises as far as it may.
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    QVERIFY2(limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 512, "the hard limit leaves nothing to raise");
    limit.rlim_cur = 512;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("etc/service.conf")), "{}\n"));

    const int port = freePort();
    ServiceCenter center(port, dir.path());
    QVERIFY(center.start());
    // A kept-alive connection: once answered, the center holds the accepted socket open for the next request.
    std::unique_ptr<RawConnection> client;
    QTRY_VERIFY((client = std::make_unique<RawConnection>(port))->isConnected());
    QVERIFY(client->send(KeepAliveRequest));
    QCOMPARE(client->readReply(std::chrono::seconds(10)), 200);
    int leaky[2];
    QVERIFY(::pipe(leaky) == 0);

    ServiceManage manage(dir.path());
    QVERIFY(manage.loadConfig());
    const ServiceInfo info
        = childService(QStringLiteral("svc"), QStringLiteral("--pid-file %1 --sleep -1").arg(dir.filePath("leader")));
    manage.addService(info);
    manage.startService(info.id);
    QTRY_VERIFY(readPid(dir.filePath(QStringLiteral("leader"))) > 0);
    QCOMPARE(descriptorsOf(readPid(dir.filePath(QStringLiteral("leader")))),
             QStringList({ QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") }));
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    QVERIFY(limit.rlim_cur > 512);
    QCOMPARE(openFileLimitOf(readPid(dir.filePath(QStringLiteral("leader")))), QByteArray("512"));

    manage.stopService(info.id);
    ::close(leaky[0]);
    ::close(leaky[1]);
    center.stop();
}

QTEST_GUILESS_MAIN(TestInheritedDescriptors)

#include "tst_inherited_descriptors.moc"

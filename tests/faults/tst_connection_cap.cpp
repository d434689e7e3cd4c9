// Clients may hold as many connections to the service center as it takes; the descriptors a service needs to start
// stay free all the same. The last slot lowers this process's hard limit on open files for good.
#include "OpenFileLimit.h"
#include "ServiceCenter.h"
#include "ServiceManage.h"
#include "center/CenterSockets.h"
#include "center/FreePort.h"
#include "center/RawConnection.h"
#include "supervisor/ChildProcesses.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// A process of its own holds the connections, with the limit on open files this one had when it forked, so that
// only the center's ends count against this process's lowered limit. Between fork and the child's end only system
// calls run. Once go is written to, each connection starts a request and adds a byte every second, so that none goes
// quiet for the idle timeout before the request timeout ends it; the child writes to ready once all are open.
pid_t holdConnections(int port, int count, int go, int ready)
{
    std::vector<int> fds(std::size_t(count), -1);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char start[] = "GET /appinfo HTTP/1.1\r\nX-Slow: ";
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char signal = 0;
    if (read(go, &signal, 1) != 1)
        _exit(1);
    for (int& fd : fds) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(1);
        send(fd, start, sizeof start - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const char done = 1;
    if (write(ready, &done, 1) != 1)
        _exit(1);
    for (;;) {
        sleep(1);
        for (const int fd : fds)
            send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

} // namespace

class TestConnectionCap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capUnderLimit_data();
    void capUnderLimit();
    void startRaisesTheOpenFileLimit();
    void serviceRestartsWhileTheCapIsReached();

private:
    std::unique_ptr<LogCapture> m_log;
    QTemporaryDir m_dir;
};

void TestConnectionCap::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("etc")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("etc/service.conf")), "{}\n"));
}

void TestConnectionCap::capUnderLimit_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<qulonglong>("cap");
    QTest::newRow("no such limit") << qulonglong(0) << qulonglong(16384);
    QTest::newRow("256") << qulonglong(256) << qulonglong(128);
    QTest::newRow("1024, the usual soft limit") << qulonglong(1024) << qulonglong(512);
    QTest::newRow("4096") << qulonglong(4096) << qulonglong(3072);
    QTest::newRow("20000") << qulonglong(20000) << qulonglong(15000);
    QTest::newRow("524288, a usual hard limit") << qulonglong(524288) << qulonglong(16384);
}

void TestConnectionCap::capUnderLimit()
{
    QFETCH(qulonglong, limit);
    QFETCH(qulonglong, cap);
    QCOMPARE(qulonglong(connectionCap(std::size_t(limit))), cap);
}

void TestConnectionCap::startRaisesTheOpenFileLimit()
{
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max == RLIM_INFINITY || files.rlim_max <= 1024)
        QSKIP("the hard limit leaves nothing to raise");
    const rlim_t hard = files.rlim_max;
    files.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);

    ServiceCenter center(freePort(), m_dir.path());
    QVERIFY(center.start());
    QTRY_COMPARE(center.state().kind, ServiceCenter::State::Listening);
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    QCOMPARE(files.rlim_cur, hard);
}

// 1,100 connections would take every descriptor of a process limited to 1,024 open files, as the center once let
// them: then no service could start ("Cannot create pipe (Too many open files)").
void TestConnectionCap::serviceRestartsWhileTheCapIsReached()
{
    constexpr int Held = 1100;
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < Held + 100)
        QSKIP("the descriptor limit is too low for the holder of the connections");
    const int port = freePort();
    int go[2];
    int ready[2];
    QCOMPARE(pipe(go), 0);
    QCOMPARE(pipe(ready), 0);
    const pid_t holder = holdConnections(port, Held, go[0], ready[1]);
    QVERIFY(holder > 0);

    files = { 1024, 1024 };
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    const int cap = int(connectionCap(1024));
    ServiceCenter center(port, m_dir.path());
    QVERIFY(center.start());
    QTRY_COMPARE(center.state().kind, ServiceCenter::State::Listening);
    const char signal = 1;
    QCOMPARE(write(go[1], &signal, 1), ssize_t(1));
    char done = 0;
    QCOMPARE(read(ready[0], &done, 1), ssize_t(1));
    for (const int fd : { go[0], go[1], ready[0], ready[1] })
        close(fd);
    QTRY_COMPARE(int(centerSockets(port, true).size()), cap);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("service center holds %1 connections, its most").arg(cap)), 1);
    // A new client waits in the listen queue meanwhile.
    RawConnection newcomer(port);
    QVERIFY(newcomer.send(ClosingRequest));
    QCOMPARE(newcomer.readReply(std::chrono::milliseconds(300)), 0);

    ServiceManage manage(m_dir.path());
    QVERIFY(manage.loadConfig());
    const QString pidFile = m_dir.filePath(QStringLiteral("svc.pid"));
    const ServiceInfo info
        = childService(QStringLiteral("svc"), QStringLiteral("--pid-file %1 --sleep -1").arg(pidFile));
    manage.addService(info);
    qint64 previous = 0;
    for (int run = 0; run < 2; ++run) {
        manage.startService(info.id);
        QTRY_VERIFY(readPid(pidFile) > 0 && readPid(pidFile) != previous);
        previous = readPid(pidFile);
        manage.stopService(info.id);
        QTRY_VERIFY(!isAlive(previous));
    }
    QCOMPARE(int(centerSockets(port, true).size()), cap);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("Too many open files")), 0);

    ::kill(holder, SIGKILL);
    QCOMPARE(waitpid(holder, nullptr, 0), holder);
    QCOMPARE(newcomer.readReply(std::chrono::seconds(30)), 200);
    center.stop();
}

QTEST_GUILESS_MAIN(TestConnectionCap)
#include "tst_connection_cap.moc"

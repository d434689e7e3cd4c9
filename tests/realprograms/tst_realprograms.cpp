// Real servers from Debian as services: each stopped with the signal it takes for a clean stop, and those that
// daemonize supervised through the daemon they leave. Each runs as root in this test's own network namespace, with
// its data in a temporary folder, and is ended by pid.
#include "RealServers.h"
#include "ServiceManage.h"
#include "supervisor/EventRecorder.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace
{

using State = ServiceStatus::State;

const char kPostgres[] = "/usr/lib/postgresql/15/bin/postgres";
const char kInitdb[] = "/usr/lib/postgresql/15/bin/initdb";
const char kNginx[] = "/usr/sbin/nginx";
const char kRedis[] = "/usr/bin/redis-server";
// HTTP/1.0 without keep-alive makes the server close after its answer, and that close is what ends
// the read in askTcp at once instead of after its 2 s of silence.
const QByteArray kHttpGet = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";

nlohmann::json textArray(const QStringList& texts)
{
    // Made an array explicitly, because a default json is null and an empty list would then be
    // written as null instead of [].
    nlohmann::json array = nlohmann::json::array();
    for (const QString& text : texts)
        array.push_back(text.toStdString());
    return array;
}

// Meant for a list that treeOf took while the service still ran. Once a parent has died its
// children are no longer found below it, so a tree taken after the stop would miss exactly the
// leftovers this looks for.
bool allGone(const QList<qint64>& pids)
{
    for (const qint64 pid : pids) {
        if (isAlive(pid))
            return false;
    }
    return true;
}

} // namespace

// QtTest calls initTestCase once, then init and cleanup around each test function and each of its
// data rows. Every run therefore has a fresh folder, manager and event record, and nothing carries
// over from one server to the next.
class TestRealPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void postgresStopsCleanlyWithAClient();
    void nginxStopsGracefullyOnSigquit();
    void daemonIsSupervised_data();
    void daemonIsSupervised();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Writes one service with these members to etc/service.conf and loads it.
    void writeService(const QString& id, const QString& bin, const QStringList& argv, const nlohmann::json& members);
    // The program's lines of the n-th run (from 0) of the service named "real".
    QStringList linesOfRun(const QString& id, int n) const;
    // The configuration both nginx tests share; only the port and the way nginx is started differ
    // between them.
    QString nginxConfig(int port) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
};

// A failure here keeps QtTest from running the test functions, so a missing server shows up as one
// clear message and not as a row of timeouts.
void TestRealPrograms::initTestCase()
{
    // main() has moved the test into a network namespace of its own; these servers need root for it and for their
    // own users.
    QVERIFY2(::geteuid() == 0, "the real servers run as root, in a network namespace of their own");
    // The path doubles as the failure message, so the output names the program that is missing.
    for (const char* program : { kPostgres, kInitdb, kNginx, kRedis })
        QVERIFY2(QFileInfo(QString::fromLatin1(program)).isExecutable(), program);
}

void TestRealPrograms::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Servers that drop to a user of their own go through it.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFile::permissions(m_dir->path()) | QFile::ReadOther | QFile::ExeOther
                                      | QFile::ReadGroup | QFile::ExeGroup));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    // An empty object is enough for the first loadConfig; writeService replaces the file and loads
    // again once a test knows its service.
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{}\n"));
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    QVERIFY(m_manage->loadConfig());
    // Created before any service is started, because linesOfRun counts runs by the start events
    // recorded here.
    m_events = std::make_unique<EventRecorder>(*m_manage);
}

void TestRealPrograms::cleanup()
{
    // The manager goes first, while the recorder that was given a reference to it and the folder
    // its services work in still exist.
    m_manage.reset();
    m_events.reset();
    m_dir.reset();
}

void TestRealPrograms::writeService(const QString& id, const QString& bin, const QStringList& argv,
                                    const nlohmann::json& members)
{
    nlohmann::json element = members;
    // update() overwrites, so the members set here win over the caller's, while autorestart is
    // only filled in when absent: the daemon test passes true and keeps it. With autostart false,
    // the tests start the service themselves by startService.
    element.update({ { "id", id.toStdString() },
                     { "name", "real" },
                     { "bin", bin.toStdString() },
                     { "args", "" },
                     { "argv", textArray(argv) },
                     { "encode", "UTF-8" },
                     { "autostart", false } });
    if (!element.contains("autorestart"))
        element["autorestart"] = false;
    // The inner braces around element make an array of one, so the file reads { "service": [ { ...
    // } ] }.
    const nlohmann::json document { { "service", { element } } };
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4) + '\n')));
    QVERIFY(m_manage->loadConfig());
}

// Walks the recorded events in order and lets each start event of id open the next run. A run that
// has not begun yet gives an empty list, which is why callers can poll with it.
QStringList TestRealPrograms::linesOfRun(const QString& id, int n) const
{
    const QString prefix = EventRecorder::out(QStringLiteral("real"), QString());
    QStringList lines;
    // With the events start, "a", start, "b", run goes 0 then 1, so n = 0 gives "a" and n = 1
    // gives "b". Output before the first start belongs to run -1 and is dropped.
    int run = -1;
    for (const QString& event : m_events->events()) {
        if (event == EventRecorder::started(id))
            ++run;
        else if (run == n && event.startsWith(prefix))
            lines.append(event.mid(prefix.size()));
    }
    return lines;
}

QString TestRealPrograms::nginxConfig(int port) const
{
    QString temp;
    // Each temp path is moved into the test's folder, so that nginx does not use the directories
    // built into it.
    for (const char* kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
        temp
            += QStringLiteral("    %1_temp_path %2;\n").arg(QString::fromLatin1(kind), path(QString::fromLatin1(kind)));
    // Two things here are relied on by the tests: the notice level, at which nginx logs
    // "gracefully shutting down", and the two workers, which with the master make a tree of three.
    // The pid path must stay the one daemonIsSupervised reads.
    return QStringLiteral("pid %1;\n"
                          "error_log stderr notice;\n"
                          "worker_processes 2;\n"
                          "events { worker_connections 64; }\n"
                          "http {\n"
                          "    access_log off;\n"
                          "%2"
                          "    server { listen 127.0.0.1:%3; location / { return 200 \"tendwell\\n\"; } }\n"
                          "}\n")
        .arg(path(QStringLiteral("nginx.pid")), temp)
        .arg(port);
}

// Stops postgres while a client holds a session open, then starts it again on the same data. The
// second run's log is the real proof, since postgres writes there whether the previous shutdown
// was clean.
void TestRealPrograms::postgresStopsCleanlyWithAClient()
{
    const passwd* const postgres = ::getpwnam("postgres");
    QVERIFY(postgres);
    const QString data = path(QStringLiteral("pg/data"));
    const QString sockets = path(QStringLiteral("pg/run"));
    // mkpath creates pg as well as pg/run. Both must belong to postgres: initdb creates pg/data
    // inside the first, and the server puts its socket in the second.
    QVERIFY(QDir().mkpath(sockets));
    for (const QString& folder : { path(QStringLiteral("pg")), sockets })
        QVERIFY(::chown(QFile::encodeName(folder).constData(), postgres->pw_uid, postgres->pw_gid) == 0);
    QProcess initdb;
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    // initdb refuses to run as root, so runuser switches to the postgres user for it.
    initdb.start(QStringLiteral("/usr/sbin/runuser"),
                 { QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), QString::fromLatin1(kInitdb),
                   QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                   QStringLiteral("postgres"), QStringLiteral("--no-sync") });
    QVERIFY(initdb.waitForFinished(120000));
    QVERIFY2(initdb.exitCode() == 0, initdb.readAll().constData());

    // Started as its own user; the stop's SIGINT is postgres' fast shutdown, which does not wait for clients.
    const QString id = QStringLiteral("{postgres}");
    // setpriv changes the user and then executes postgres in its own place, so the pid that is
    // started is the server itself and no wrapper stands between it and the SIGINT.
    writeService(id, QStringLiteral("/usr/bin/setpriv"),
                 { QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                   QStringLiteral("--init-groups"), QString::fromLatin1(kPostgres), QStringLiteral("-D"), data,
                   QStringLiteral("-k"), sockets, QStringLiteral("-c"), QStringLiteral("listen_addresses=") },
                 { { "stopSignal", "SIGINT" }, { "stopTimeout", 20000 } });
    // Asked per run, because the first run's ready line stays in the record and would otherwise
    // satisfy the wait after the second start.
    const auto ready = [this, &id](int run) {
        return !linesOfRun(id, run).filter(QStringLiteral("database system is ready to accept connections")).isEmpty();
    };
    m_manage->startService(id);
    QTRY_VERIFY_WITH_TIMEOUT(ready(0), 30000);
    // Taken while the server runs, for the check after the stop that none of its processes remain.
    const QList<qint64> firstTree = RealServers::treeOf(m_manage->status(id).pid);

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // A host that begins with a slash is taken by psql as the folder of the Unix socket, the same
    // one the server got with -k.
    client.start(QStringLiteral("/usr/bin/psql"),
                 { QStringLiteral("-X"), QStringLiteral("-h"), sockets, QStringLiteral("-U"),
                   QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres") });
    QVERIFY(client.waitForStarted());
    // The server joins the two halves, so "heldopen" can only come from an executed query and not
    // from an echo or an error that quotes the statement. Standard input is left open, which keeps
    // the session alive.
    client.write("select 'held' || 'open';\n");
    QByteArray said;
    // The macro evaluates this repeatedly and readAll hands out each piece once, so the pieces are
    // collected: "held" and "open" arriving apart still match.
    QTRY_VERIFY_WITH_TIMEOUT((said += client.readAll()).contains("heldopen"), 20000);

    QElapsedTimer stop;
    stop.start();
    m_manage->stopService(id);
    // The wait is longer than stopTimeout, so a stop that took the full 20 s still gets to the
    // check below, which reports the time it took.
    QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(id).state, State::Stopped, 25000);
    const qint64 took = stop.elapsed();
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("stopped after %1 ms of a 20000 ms stopTimeout").arg(took)));
    const ServiceStatus stopped = m_manage->status(id);
    QCOMPARE(stopped.lastExitCode, 0);
    QVERIFY(!stopped.lastExitCrashed);
    QVERIFY(!linesOfRun(id, 0).filter(QStringLiteral("database system is shut down")).isEmpty());
    QVERIFY(allGone(firstTree));
    // Ended only now, so that the client was connected during the whole stop.
    client.kill();
    client.waitForFinished();

    // The next start finds a database that was shut down cleanly.
    m_manage->startService(id);
    QTRY_VERIFY_WITH_TIMEOUT(ready(1), 30000);
    const QStringList second = linesOfRun(id, 1);
    QVERIFY2(second.filter(QStringLiteral("not properly shut down")).isEmpty(), qPrintable(second.join('\n')));
    // Matched as a whole word: postgres logs "redo starts at" when it replays its log after a
    // crash, and a clean start has no such line.
    QVERIFY2(second.filter(QRegularExpression(QStringLiteral("\\bredo\\b"))).isEmpty(), qPrintable(second.join('\n')));
    QVERIFY(!second.filter(QStringLiteral("database system was shut down at")).isEmpty());
    const QList<qint64> secondTree = RealServers::treeOf(m_manage->status(id).pid);
    m_manage->stopService(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(id).state, State::Stopped, 25000);
    QCOMPARE(m_manage->status(id).lastExitCode, 0);
    QVERIFY(allGone(secondTree));
}

void TestRealPrograms::nginxStopsGracefullyOnSigquit()
{
    QVERIFY(writeFile(path(QStringLiteral("nginx.conf")), nginxConfig(18080).toUtf8()));
    const QString id = QStringLiteral("{nginx}");
    // "daemon off;" keeps the master in the foreground, so the started process is the one to
    // supervise and no pidFile is needed.
    writeService(id, QString::fromLatin1(kNginx),
                 { QStringLiteral("-p"), m_dir->path(), QStringLiteral("-c"), path(QStringLiteral("nginx.conf")),
                   QStringLiteral("-e"), QStringLiteral("stderr"), QStringLiteral("-g"),
                   QStringLiteral("daemon off;") },
                 { { "stopSignal", "SIGQUIT" }, { "stopTimeout", 20000 } });
    m_manage->startService(id);
    // While nothing listens yet askTcp returns an empty reply, so the macro simply asks again
    // until the page comes.
    QTRY_VERIFY_WITH_TIMEOUT(RealServers::askTcp(18080, kHttpGet).contains("tendwell"), 20000);
    const QList<qint64> tree = RealServers::treeOf(m_manage->status(id).pid);
    QVERIFY2(tree.size() == 3, "a master and its two workers");

    QElapsedTimer stop;
    stop.start();
    m_manage->stopService(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(id).state, State::Stopped, 25000);
    QVERIFY(stop.elapsed() < 5000);
    QCOMPARE(m_manage->status(id).lastExitCode, 0);
    QVERIFY(!m_manage->status(id).lastExitCrashed);
    // nginx also exits with 0 on a fast shutdown, so the exit code alone would not show that
    // SIGQUIT was the signal it got; this line is logged only on the graceful path.
    QVERIFY(!linesOfRun(id, 0).filter(QStringLiteral("gracefully shutting down")).isEmpty());
    QVERIFY(allGone(tree));
}

void TestRealPrograms::daemonIsSupervised_data()
{
    QTest::addColumn<QString>("server");

    QTest::newRow("nginx in its default mode, found through its pid file") << "nginx";
    QTest::newRow("redis --daemonize yes, the one leader it leaves") << "redis";
}

// Takes one daemon through its life: started, found by its pid, killed, restarted, stopped. The
// pid file written by the server is the test's own measure of which process the manager should
// report.
void TestRealPrograms::daemonIsSupervised()
{
    QFETCH(QString, server);

    const QString id = QStringLiteral("{daemon}");
    const bool nginx = server == QLatin1String("nginx");
    const QString pidFile = path(nginx ? QStringLiteral("nginx.pid") : QStringLiteral("redis.pid"));
    const QString socket = path(QStringLiteral("redis.sock"));
    if (nginx) {
        QVERIFY(writeFile(path(QStringLiteral("nginx.conf")), nginxConfig(18081).toUtf8()));
        // Without "daemon off;" the started nginx forks its master and exits. pidFile names the
        // same path as the pid line in nginxConfig.
        writeService(id, QString::fromLatin1(kNginx),
                     { QStringLiteral("-p"), m_dir->path(), QStringLiteral("-c"), path(QStringLiteral("nginx.conf")),
                       QStringLiteral("-e"), QStringLiteral("stderr") },
                     { { "daemon", true },
                       { "pidFile", pidFile.toStdString() },
                       { "stopSignal", "SIGQUIT" },
                       { "stopTimeout", 20000 },
                       { "autorestart", true },
                       { "restartDelay", 500 } });
    } else {
        // No pidFile member is given here, so the manager is not told where redis writes its pid;
        // only the test reads that file. Port 0 turns TCP off, which leaves the Unix socket as the
        // one way to ask.
        writeService(
            id, QString::fromLatin1(kRedis),
            { QStringLiteral("--daemonize"), QStringLiteral("yes"), QStringLiteral("--port"), QStringLiteral("0"),
              QStringLiteral("--unixsocket"), socket, QStringLiteral("--dir"), m_dir->path(),
              QStringLiteral("--pidfile"), pidFile, QStringLiteral("--logfile"), path(QStringLiteral("redis.log")),
              QStringLiteral("--save"), QString() },
            { { "daemon", true }, { "stopTimeout", 20000 }, { "autorestart", true }, { "restartDelay", 500 } });
    }
    const auto answers = [&] {
        return nginx ? RealServers::askTcp(18081, kHttpGet).contains("tendwell")
                     : RealServers::askUnix(socket, "PING\r\n").startsWith("+PONG");
    };

    m_manage->startService(id);
    QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
    // The first answer does not prove that the pid file is already filled, so it is polled before
    // its value is used.
    QTRY_VERIFY(readPid(pidFile) > 0);
    const qint64 daemon = readPid(pidFile);
    QTRY_COMPARE(m_manage->status(id).pid, daemon);
    QCOMPARE(m_manage->status(id).state, State::Running);
    const QList<qint64> firstTree = RealServers::treeOf(daemon);

    // Killed from outside, the daemon is restarted, and what it left is ended first (the port free again).
    QVERIFY(::kill(pid_t(daemon), SIGKILL) == 0);
    // Two starts are the first one and the restart after the kill. The tree check that follows
    // does not wait, so the old processes must be gone by the time the second start is recorded.
    QTRY_VERIFY_WITH_TIMEOUT(m_events->count(EventRecorder::started(id)) == 2, 20000);
    QVERIFY(m_manage->status(id).lastExitCrashed);
    QVERIFY(allGone(firstTree));
    QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
    // SIGKILL leaves the daemon no chance to remove its pid file, so the old number can still be
    // there; only a different one belongs to the new daemon.
    QTRY_VERIFY(readPid(pidFile) > 0 && readPid(pidFile) != daemon);
    const qint64 second = readPid(pidFile);
    QTRY_COMPARE(m_manage->status(id).pid, second);
    const QList<qint64> secondTree = RealServers::treeOf(second);

    m_manage->stopService(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(id).state, State::Stopped, 25000);
    const ServiceStatus stopped = m_manage->status(id);
    QCOMPARE(stopped.lastExitCode, 0);
    QVERIFY(!stopped.lastExitCrashed);
    QVERIFY(stopped.lastExitRequested);
    QVERIFY(allGone(secondTree));
    QVERIFY(!answers());
    // Still two: autorestart is on, yet the requested stop must not lead to a third start.
    QCOMPARE(m_events->count(EventRecorder::started(id)), 2);
    for (int run = 0; run < 2; ++run)
        QVERIFY(linesOfRun(id, run).filter(QStringLiteral("离开前台")).isEmpty());
    if (!nginx) {
        // redis logs to its own file, so linesOfRun would not have this line. Both runs share the
        // file, but the first was killed by SIGKILL and could not log a farewell, so it comes from
        // the requested stop.
        QVERIFY(readFile(path(QStringLiteral("redis.log"))).contains("ready to exit, bye bye"));
    }
}

int main(int argc, char** argv)
{
    // Before any thread: the namespace is the process's, and every service inherits it.
    if (!RealServers::enterPrivateNetwork()) {
        // Prints the reason from errno, which enterPrivateNetwork keeps for this. Going on would
        // put the servers on the machine's own network, so the program fails here.
        std::perror("a network namespace of its own");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestRealPrograms test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realprograms.moc"

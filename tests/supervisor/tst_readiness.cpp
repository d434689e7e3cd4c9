// Ready probes and health checks with real programs, in a network of the test's own: postgres found ready by a
// connection, nginx by a response, a child by a line of its output, a service that depends on them started only once
// all are ready, one never ready in time ended as a failed start, and nginx's health checks failing once the page
// they ask for has gone.
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include <QProcess>

#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using State = ServiceStatus::State;

// Set once in main before the test object exists. While it is false, initTestCase skips the whole
// run, so the fixed ports used below are opened only in a namespace where no other program can
// hold them.
bool g_privateNetwork = false;
// Zero doubles as "no such user": postgres() then gives up before running anything, and only the
// test that needs the database is skipped.
uid_t g_postgresUid = 0;
gid_t g_postgresGid = 0;

// A network namespace starts with its loopback down.
bool loopbackUp()
{
    // The socket carries no traffic; the interface ioctls just need some socket descriptor to work
    // on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    // The present flags are read first so that IFF_UP is added to them rather than replacing them.
    // If the read fails, the short circuit below leaves the interface untouched.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Each status sent, in order, as "id state".
class Statuses final : public QObject
{
    Q_OBJECT
public:
    // Recording begins at construction, so this has to exist before the first service is started,
    // or the early states are lost.
    explicit Statuses(ServiceManage& manage)
    {
        // A direct connection runs the lambda inside the emit, on whichever thread emits. States
        // are thus kept in the order sent, without waiting for the event loop, and one too brief
        // for status() polling is still recorded. It is also why the list needs a lock.
        connect(
            &manage, &ServiceManage::sigServiceStatusChanged, this,
            [this](const QString& id, const ServiceStatus& status) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_sent.push_back({ id, status.state });
            },
            Qt::DirectConnection);
    }
    // Where in the order a service first reached the state; -1 when it never did.
    int first(const QString& id, State state) const
    {
        // All services share one list, so positions can be compared between them. After nginx
        // Readying, nginx Running, web Starting, the first Running of nginx is 1 and the first
        // Starting of web is 2.
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t at = 0; at < m_sent.size(); ++at) {
            if (m_sent[at].first == id && m_sent[at].second == state)
                return int(at);
        }
        return -1;
    }

private:
    // Mutable so that the const lookup can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::pair<QString, State>> m_sent;
};

} // namespace

// Each test function, and each data row, gets its own folder, manager and status list from init().
// The helpers build JSON elements, load() writes them as the configuration, and the test then
// starts one service and watches it.
class TestReadiness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dependentStartsOnceBothAreReady();
    void notReadyInTimeIsAFailedStart();
    void readyByHttp_data();
    void readyByHttp();
    void unhealthyOnceThePageHasGone_data();
    void unhealthyOnceThePageHasGone();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    nlohmann::json service(const char* id, const nlohmann::json& members) const;
    // Answers "/" itself and serves the rest from www/; ready once "/" answers 200 unless members say otherwise.
    nlohmann::json nginx(int port, const nlohmann::json& members = nlohmann::json::object()) const;
    // Run as its own user, which owns the test's folder; its cluster made beforehand.
    nlohmann::json postgres(int port);
    // Replaces the whole configuration file, so a test passes all its services in one call.
    void load(const std::vector<nlohmann::json>& services);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<Statuses> m_statuses;
};

void TestReadiness::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    // A skip here skips every test function, not just this one.
    if (!g_privateNetwork)
        QSKIP("needs a network namespace of its own (run as root)");
    if (const passwd* const user = ::getpwnam("postgres")) {
        g_postgresUid = user->pw_uid;
        g_postgresGid = user->pw_gid;
    }
}

void TestReadiness::init()
{
    // Some tests expect a message exactly once, so lines left by an earlier test or row must not
    // be counted.
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // load() writes etc/service.conf and does not create the folder itself.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    m_statuses = std::make_unique<Statuses>(*m_manage);
}

void TestReadiness::cleanup()
{
    // The manager goes first: the recorder it signals is still alive while it shuts down, and the
    // folder its programs work in is deleted only after that.
    m_manage.reset();
    m_statuses.reset();
    m_dir.reset();
}

nlohmann::json TestReadiness::service(const char* id, const nlohmann::json& members) const
{
    // A child that stays up until it is stopped. Automatic start and restart are both off, so a
    // test decides when a service is launched.
    nlohmann::json element { { "id", id },
                             { "name", id },
                             { "bin", TENDWELL_CHILD_PATH },
                             { "args", "--on-term bye\\n --sleep -1" },
                             { "encode", "UTF-8" },
                             { "autostart", false },
                             { "autorestart", false } };
    // The merge is by top-level key: a member given by the caller replaces the default whole, and
    // a new one is added. For "slow" the args are replaced; "web" keeps them and gains dependsOn.
    element.update(members);
    return element;
}

nlohmann::json TestReadiness::nginx(int port, const nlohmann::json& members) const
{
    const QString prefix = m_dir->path();
    // With no daemon and no master, the process launched is the one that serves, so its pid is the
    // pid the tests compare. Every path lies in the test's folder. The location matches "/"
    // exactly, so any other path is looked up as a file in www and gives 404 when absent.
    const QByteArray conf
        = QStringLiteral("daemon off; master_process off; pid %1/nginx.pid; error_log %1/error.log;\n"
                         "events {}\n"
                         "http { access_log off; client_body_temp_path %1; proxy_temp_path %1;\n"
                         "  fastcgi_temp_path %1; uwsgi_temp_path %1; scgi_temp_path %1;\n"
                         "  server { listen 127.0.0.1:%2; root %1/www; location = / { return 200 \"ok\"; } } }\n")
              .arg(prefix)
              .arg(port)
              .toUtf8();
    writeFile(path(QStringLiteral("nginx.conf")), conf);
    // Made here so that tests can write their pages right after calling this helper.
    QDir(prefix).mkpath(QStringLiteral("www"));
    // The -e option sends to the test's folder even the errors nginx meets before it has read its
    // configuration.
    nlohmann::json element
        = service("nginx",
                  { { "bin", "/usr/sbin/nginx" },
                    { "argv",
                      { "-p", prefix.toStdString(), "-e", path(QStringLiteral("error.log")).toStdString(), "-c",
                        path(QStringLiteral("nginx.conf")).toStdString() } },
                    { "ready", { { "http", "http://127.0.0.1:" + std::to_string(port) + "/" } } } });
    // A "ready" from the caller replaces the probe of "/" entirely; nothing of it is merged in.
    element.update(members);
    return element;
}

// Returns null JSON when the database cannot be set up here; the caller has to check for that
// before passing the result to load().
nlohmann::json TestReadiness::postgres(int port)
{
    const QString postgresBin = QStringLiteral("/usr/lib/postgresql/15/bin");
    if (g_postgresUid == 0 || !QFile::exists(postgresBin + QStringLiteral("/postgres")))
        return nlohmann::json();
    const QString data = path(QStringLiteral("pgdata"));
    const QByteArray dir = QFile::encodeName(m_dir->path());
    // A temporary folder is open to its creator alone. Without the new owner, initdb could not
    // create pgdata in it once it runs as postgres.
    if (::chown(dir.constData(), g_postgresUid, g_postgresGid) != 0 || ::chmod(dir.constData(), 0755) != 0)
        return nlohmann::json();
    // initdb refuses to run as root, so it is started under the other user and group, with root's
    // supplementary groups dropped.
    const QStringList asPostgres { QStringLiteral("--reuid"), QString::number(g_postgresUid), QStringLiteral("--regid"),
                                   QString::number(g_postgresGid), QStringLiteral("--clear-groups") };
    QProcess initdb;
    initdb.start(QStringLiteral("/usr/bin/setpriv"),
                 asPostgres
                     + QStringList { postgresBin + QStringLiteral("/initdb"), QStringLiteral("-D"), data,
                                     QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                                     QStringLiteral("postgres") });
    // A program that could not start, or one still running after a minute, makes the wait return
    // false, and the exit code is then not looked at.
    if (!initdb.waitForFinished(60000) || initdb.exitCode() != 0)
        return nlohmann::json();
    nlohmann::json argv = nlohmann::json::array();
    // What follows "--" is the command runuser executes. The server listens on loopback only, and
    // -k puts its Unix socket in the data folder, which its user can write to, instead of a system
    // folder.
    for (const QString& argument :
         QStringList { QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--") }
             + QStringList { postgresBin + QStringLiteral("/postgres"), QStringLiteral("-D"), data,
                             QStringLiteral("-k"), data, QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(port) })
        argv.push_back(argument.toStdString());
    // A folder its user can enter: it looks its own place up from there.
    return service("postgres",
                   { { "bin", "/usr/sbin/runuser" },
                     { "workdir", m_dir->path().toStdString() },
                     { "argv", argv },
                     { "ready", { { "tcp", "127.0.0.1:" + std::to_string(port) } } } });
}

void TestReadiness::load(const std::vector<nlohmann::json>& services)
{
    const nlohmann::json document { { "service", services } };
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4) + '\n')));
    QVERIFY(m_manage->loadConfig());
}

void TestReadiness::dependentStartsOnceBothAreReady()
{
    // The child says it listens 400 ms after its launch: until then it runs, but is not ready.
    const nlohmann::json slow = service(
        "slow", { { "args", "--sleep 400 --out listening\\n --sleep -1" }, { "ready", { { "logLine", "^listen" } } } });
    // It has no probe of its own, so what holds it back is its three dependencies.
    const nlohmann::json web = service("web", { { "dependsOn", { "postgres", "nginx", "slow" } } });
    // Asked for first, so that the test can be skipped before anything is configured or started.
    const nlohmann::json database = postgres(15432);
    if (database.is_null())
        QSKIP("postgres 15 and its user are needed");
    load({ database, nginx(18080), slow, web });

    // Only web is asked for; the other three are started because it depends on them.
    m_manage->startService(QStringLiteral("web"));
    // The poll has to catch this state before the 400 ms are over, and the checks down to web
    // being blocked rely on slow still waiting. A much shorter sleep would make them a race.
    QTRY_COMPARE(m_manage->status(QStringLiteral("slow")).state, State::Readying);
    QCOMPARE(ServiceStatus::stateName(m_manage->status(QStringLiteral("slow")).state), QStringLiteral("starting"));
    QVERIFY(m_manage->status(QStringLiteral("slow")).pid > 0);
    QCOMPARE(m_manage->status(QStringLiteral("web")).state, State::Blocked);
    // On a timeout the message shows the last output of postgres.
    QTRY_VERIFY2(m_manage->status(QStringLiteral("web")).state == State::Running,
                 qPrintable(m_manage->status(QStringLiteral("postgres")).lastLines.join(QLatin1Char('|'))));
    QCOMPARE(m_manage->status(QStringLiteral("nginx")).state, State::Running);
    QCOMPARE(m_manage->status(QStringLiteral("postgres")).state, State::Running);
    QCOMPARE(m_manage->status(QStringLiteral("slow")).state, State::Running);

    const int postgresReady = m_statuses->first(QStringLiteral("postgres"), State::Running);
    const int nginxReady = m_statuses->first(QStringLiteral("nginx"), State::Running);
    const int slowReady = m_statuses->first(QStringLiteral("slow"), State::Running);
    // Starting, not Running, is looked up for web, since its launch itself has to wait. With the
    // three ready at 7, 8 and 9, a launch at 10 passes and one at 8 fails.
    const int webLaunched = m_statuses->first(QStringLiteral("web"), State::Starting);
    QVERIFY(m_statuses->first(QStringLiteral("nginx"), State::Readying) >= 0);
    QVERIFY(m_statuses->first(QStringLiteral("postgres"), State::Readying) >= 0);
    // A state never reached gives -1, which any launch position would exceed, so the comparison
    // below means something only after this check.
    QVERIFY(postgresReady >= 0 && nginxReady >= 0 && slowReady >= 0);
    QVERIFY2(webLaunched > postgresReady && webLaunched > nginxReady && webLaunched > slowReady,
             qPrintable(QStringLiteral("web launched at %1, postgres ready at %2, nginx at %3, slow at %4")
                            .arg(webLaunched)
                            .arg(postgresReady)
                            .arg(nginxReady)
                            .arg(slowReady)));
}

void TestReadiness::notReadyInTimeIsAFailedStart()
{
    // Nothing listens there: the probe keeps trying until the program is killed for it.
    load({ service("deaf", { { "ready", { { "tcp", "127.0.0.1:18081" } } }, { "readyTimeoutMs", 500 } }),
           service("after", { { "dependsOn", { "deaf" } } }) });
    m_manage->startService(QStringLiteral("after"));
    QTRY_COMPARE(m_manage->status(QStringLiteral("deaf")).state, State::Readying);
    QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(QStringLiteral("deaf")).state, State::Failed, 5000);
    // One copy, so both flags describe the same exit. Being killed for not getting ready counts as
    // a crash and not as a requested stop, unlike the health restart tested further down.
    const ServiceStatus deaf = m_manage->status(QStringLiteral("deaf"));
    QVERIFY(deaf.lastExitCrashed);
    QVERIFY(!deaf.lastExitRequested);
    // Exactly one message also shows that the start was not tried again.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("not ready within 500 ms")), 1);
    QCOMPARE(m_manage->status(QStringLiteral("after")).state, State::Blocked);
    // The polling above could miss a brief Running; the recorded list would not.
    QCOMPARE(m_statuses->first(QStringLiteral("deaf"), State::Running), -1);
}

void TestReadiness::readyByHttp_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status"); // 0: the default
    QTest::addColumn<bool>("ready");

    QTest::newRow("a page it serves") << "/page.html" << 0 << true;
    QTest::newRow("a page it has not, 404 wanted") << "/missing.html" << 404 << true;
    // Same page as the row above, but no status is named: the 404 then does not count as ready,
    // and the start must fail.
    QTest::newRow("a page it has not, 200 wanted") << "/missing.html" << 0 << false;
}

void TestReadiness::readyByHttp()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, ready);
    // The status key is left out for 0, so that row exercises the manager's own default rather
    // than a value written out.
    nlohmann::json probe { { "http", "http://127.0.0.1:18082" + path.toStdString() } };
    if (status != 0)
        probe["status"] = status;
    load({ nginx(18082, { { "ready", probe }, { "readyTimeoutMs", 1500 } }) });
    // The fetched variable hides the method of the same name, hence this->. The page is written
    // after nginx() has made www and before the start, so the first probe can already find it.
    QVERIFY(writeFile(this->path(QStringLiteral("www/page.html")), "<p>page</p>\n"));
    m_manage->startService(QStringLiteral("nginx"));
    const QString id = QStringLiteral("nginx");
    if (ready) {
        QTRY_COMPARE(m_manage->status(id).state, State::Running);
        QVERIFY(m_statuses->first(id, State::Readying) >= 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(id).state, State::Failed, 10000);
        QCOMPARE(m_statuses->first(id, State::Running), -1);
        QCOMPARE(LogCapture::countContaining(QStringLiteral("not ready within 1500 ms")), 1);
    }
}

void TestReadiness::unhealthyOnceThePageHasGone_data()
{
    QTest::addColumn<bool>("restart");

    QTest::newRow("restarted") << true;
    QTest::newRow("kept") << false;
}

void TestReadiness::unhealthyOnceThePageHasGone()
{
    QFETCH(bool, restart);
    // Two checks in a row, 150 ms apart, have to fail before the service counts as unhealthy.
    nlohmann::json health { { "http", "http://127.0.0.1:18083/health.html" },
                            { "intervalMs", 150 },
                            { "timeoutMs", 1000 },
                            { "failures", 2 } };
    // Only false is ever written; the restarting row leaves the key out and relies on the default.
    if (!restart)
        health["restartOnUnhealthy"] = false;
    // Readiness asks for "/", which nginx answers without a file. A restarted nginx can therefore
    // become ready while health.html is still missing.
    load({ nginx(18083, { { "ready", { { "http", "http://127.0.0.1:18083/" } } }, { "health", health } }) });
    const QString page = path(QStringLiteral("www/health.html"));
    // The page has to exist before the start, or the first check would get a 404 and the healthy
    // state expected below would not hold.
    QVERIFY(writeFile(page, "ok\n"));
    const QString id = QStringLiteral("nginx");
    m_manage->startService(id);
    // Becomes valid with the first finished check; until then the health fields have no result to
    // compare.
    QTRY_VERIFY(m_manage->status(id).healthCheckedAt.isValid());
    ServiceStatus status = m_manage->status(id);
    QCOMPARE(status.state, State::Running);
    QVERIFY(status.healthOk);
    QCOMPARE(status.healthText, QStringLiteral("HTTP 200"));
    const qint64 pid = status.pid;

    QVERIFY(QFile::remove(page));
    if (restart) {
        // A pid of 0 also differs from the old one, so the second condition waits for the new
        // process itself.
        QTRY_VERIFY_WITH_TIMEOUT(m_manage->status(id).pid != pid && m_manage->status(id).pid > 0, 15000);
        // Put back at once: if two more checks failed, a second restart could follow and the count
        // of 1 would no longer hold.
        QVERIFY(writeFile(page, "ok\n"));
        status = m_manage->status(id);
        QCOMPARE(status.restarts, 1);
        QVERIFY(status.lastExitRequested);
        QVERIFY(!isAlive(pid));
        QTRY_VERIFY(m_manage->status(id).healthOk);
        // Compared again after the new process has passed a check, to show that it was not
        // restarted in the meantime.
        QCOMPARE(m_manage->status(id).restarts, 1);
        QVERIFY(!m_manage->status(id).unhealthy);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_manage->status(id).unhealthy, 15000);
        status = m_manage->status(id);
        QCOMPARE(status.state, State::Running);
        QCOMPARE(status.pid, pid);
        QCOMPARE(status.healthText, QStringLiteral("HTTP 404"));
        QCOMPARE(status.restarts, 0);
        // Checks go on while the service is kept, so the count may have passed 2 by the time the
        // status is copied.
        QVERIFY(status.healthFailures >= 2);
    }
}

// A failed unshare does not end the program: the flag stays false and the tests report a skip. The
// loopback is raised only after unshare succeeded, so the machine's own interface is never
// changed.
int main(int argc, char** argv)
{
    // The namespace must be made while we are the only thread.
    g_privateNetwork = ::unshare(CLONE_NEWNET) == 0 && loopbackUp();
    QCoreApplication app(argc, argv);
    TestReadiness test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readiness.moc"

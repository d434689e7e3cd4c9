#include "AccountStore.h"
#include "AppCore.h"
#include "ServiceLogFile.h"

#include "center/FreePort.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

using nlohmann::json;

namespace
{

const QString kId = QStringLiteral("{c0000000-0000-4000-8000-00000000000a}");
const QString kOtherId = QStringLiteral("{c0000000-0000-4000-8000-00000000000b}");
const std::string kPath = "/api/v1/services/c0000000-0000-4000-8000-00000000000a";

} // namespace

// The core with no window and no QApplication: the service center and its API, the log files and the usage
// sampler work as they do under the window.
class TestAppCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runsWithoutAnyWindow();
    void apiActionsAreTheCoresCommands();
    void endsInOrderLeavingNoChildAndEveryLine();
    void reloadReadsBothFilesAgain();
    void problemsAreLoggedOnce();
    void apiReloadRestartsOnlyWhatRunsDifferently();
    void apiReloadOfABrokenFileChangesNothing();

private:
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString pidFile(const char* name) const { return path(QString::fromLatin1(name) + QStringLiteral(".pid")); }
    json service(const QString& id, const char* name, bool autostart, const char* shownName = nullptr,
                 const char* greeting = "ready") const
    {
        return { { "id", id.toStdString() },
                 { "name", shownName ? shownName : name },
                 { "bin", TENDWELL_CHILD_PATH },
                 { "args", "--pid-file " + pidFile(name).toStdString() + " --out " + greeting + " --sleep -1" },
                 { "encode", "UTF-8" },
                 { "autostart", autostart },
                 { "autorestart", false } };
    }
    void writeServices(const std::vector<json>& services) const
    {
        QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")),
                          QByteArray::fromStdString(json { { "service", services } }.dump(4))));
    }
    void open(int port = AppCore::kNoServiceCenter)
    {
        m_core = std::make_unique<AppCore>(AppCore::Options { m_dir->path(), QString(), port });
        m_port = port;
    }
    // Sent from a thread of its own while this one serves the core's events, as an outside client would.
    httplib::Result request(const std::string& method, const std::string& target, bool authorized = true) const
    {
        auto reply = std::async(std::launch::async, [&] {
            httplib::Client http("127.0.0.1", m_port);
            http.set_read_timeout(30, 0);
            const httplib::Headers auth
                = authorized ? httplib::Headers { { "Authorization", "Bearer " + m_token } } : httplib::Headers {};
            return method == "GET" ? http.Get(target.c_str(), auth)
                                   : http.Post(target.c_str(), auth, std::string(), "text/plain");
        });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return reply.get();
    }
    json serviceEntry() const
    {
        const httplib::Result reply = request("GET", "/api/v1/services");
        if (!reply || reply->status != 200)
            return json();
        const json services = json::parse(reply->body, nullptr, false)["services"];
        return services.empty() ? json() : services[0];
    }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppCore> m_core;
    std::string m_token;
    int m_port = AppCore::kNoServiceCenter;
};

void TestAppCore::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
}

void TestAppCore::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    QString error;
    m_token = AccountStore(path(QStringLiteral("etc/accounts.json")))
                  .createToken(QStringLiteral("tests"), &error)
                  .toStdString();
    QVERIFY2(!m_token.empty(), qPrintable(error));
}

void TestAppCore::cleanup()
{
    m_core.reset();
    m_dir.reset();
}

void TestAppCore::runsWithoutAnyWindow()
{
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    writeServices({ service(kId, "ticker", true) });
    open(freePort());
    QVERIFY(m_core->configLoaded());
    QVERIFY(m_core->center());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);

    // Started by the core alone; the API reads its state, and its usage from the core's sampler, with no row to ask.
    QTRY_VERIFY(isAlive(readPid(pidFile("ticker"))));
    QTRY_COMPARE(serviceEntry().value("state", ""), std::string("running"));
    QTRY_VERIFY_WITH_TIMEOUT(serviceEntry().value("residentBytes", json()).is_number(), 10000);
    QCOMPARE(serviceEntry()["pid"].get<qint64>(), readPid(pidFile("ticker")));

    const httplib::Result log = request("GET", kPath + "/log?lines=5");
    QVERIFY(log);
    QCOMPARE(log->status, 200);
    QVERIFY(!json::parse(log->body)["lines"].empty());
}

void TestAppCore::apiActionsAreTheCoresCommands()
{
    writeServices({ service(kId, "ticker", false) });
    open(freePort());
    QSignalSpy wanted(m_core.get(), &AppCore::serviceWanted);
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);

    QCOMPARE(request("POST", kPath + "/start")->status, 200);
    // Announced before the answer, so that a window's switch turns with it.
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(wanted[0], (QVariantList { kId, true }));
    QTRY_VERIFY(isAlive(readPid(pidFile("ticker"))));
    const qint64 first = readPid(pidFile("ticker"));

    QCOMPARE(request("POST", kPath + "/restart")->status, 200);
    QCOMPARE(wanted.size(), 3);
    QCOMPARE(wanted[1], (QVariantList { kId, false }));
    QCOMPARE(wanted[2], (QVariantList { kId, true }));
    QTRY_VERIFY(!isAlive(first));
    QTRY_VERIFY(readPid(pidFile("ticker")) != first && isAlive(readPid(pidFile("ticker"))));

    QCOMPARE(request("POST", kPath + "/stop")->status, 200);
    QCOMPARE(wanted.size(), 4);
    QCOMPARE(wanted[3], (QVariantList { kId, false }));
    QTRY_COMPARE(m_core->supervisor().status(kId).state, ServiceStatus::State::Stopped);
    QCOMPARE(request("POST", "/api/v1/services/c0000000-0000-4000-8000-0000000000ff/start")->status, 404);
    QCOMPARE(wanted.size(), 4);
}

// The services end before the log writer does, so that their last words are in the files.
void TestAppCore::endsInOrderLeavingNoChildAndEveryLine()
{
    writeServices({ service(kId, "ticker", true) });
    open();
    m_core->start();
    QTRY_VERIFY(isAlive(readPid(pidFile("ticker"))));
    const qint64 pid = readPid(pidFile("ticker"));
    const QString logFile = ServiceLogFile::path(path(QStringLiteral("logs")), kId);
    m_core.reset();
    QVERIFY(!isAlive(pid));
    const QByteArray written = readFile(logFile);
    QVERIFY(written.contains("程序启动"));
    QVERIFY2(written.trimmed().endsWith("Process crashed") || written.contains("程序退出"), written.right(200));
}

void TestAppCore::reloadReadsBothFilesAgain()
{
    writeServices({ service(kId, "ticker", false) });
    QVERIFY(writeFile(path(QStringLiteral("etc/comm.conf")), R"({"title": "old"})"));
    open();
    m_core->start();
    m_core->startService(kId);
    QTRY_VERIFY(isAlive(readPid(pidFile("ticker"))));
    const qint64 pid = readPid(pidFile("ticker"));

    writeServices({ service(kId, "ticker", false), service(kOtherId, "second", true) });
    QVERIFY(
        writeFile(path(QStringLiteral("etc/comm.conf")),
                  R"({"title": "new", "notifyOnExit": 1, "logDir": "elsewhere", "cipherKey": "0123456789abcdef"})"));
    LogCapture::clear();
    QSignalSpy reloaded(m_core.get(), &AppCore::reloaded);
    const AppCore::Reload reload = m_core->reload();
    QCOMPARE(reloaded.size(), 1);
    QVERIFY(reload.changes.loaded);
    QCOMPARE(reload.changes.added, QStringList { kOtherId });
    QCOMPARE(reload.text, QStringLiteral("重新加载配置：新增 1 个服务（second）"));
    QCOMPARE(LogCapture::count(reload.text), 1);
    QCOMPARE(m_core->settings().title, std::optional<QString>(QStringLiteral("new")));
    // The running log writer and center keep what they were built with, and the settings say what they use.
    QCOMPARE(m_core->settings().log.dir, path(QStringLiteral("logs")));
    QCOMPARE(m_core->logFiles().directory(), path(QStringLiteral("logs")));
    QVERIFY(m_core->settings().center.cipher.usesBuiltInDefault());
    QCOMPARE(LogCapture::countContaining(QStringLiteral("etc/comm.conf: \"notifyOnExit\" must be true or false")), 1);
    // The added one starts by itself; the one that did not change runs on.
    QTRY_VERIFY(isAlive(readPid(pidFile("second"))));
    QCOMPARE(readPid(pidFile("ticker")), pid);
    QVERIFY(isAlive(pid));
}

void TestAppCore::problemsAreLoggedOnce()
{
    writeServices({});
    QVERIFY(writeFile(path(QStringLiteral("etc/comm.conf")), R"({"logKeep": -1, "cipherKey": "short"})"));
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("etc/comm.conf: \"logKeep\" must be")), 1);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("etc/comm.conf: cipherKey in")), 1);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("short")), 0);
}

// Added ones start when marked autostart, removed ones stop, changed ones restart only when they run and what they
// run changed; the others keep their pid.
void TestAppCore::apiReloadRestartsOnlyWhatRunsDifferently()
{
    const QString kept = QStringLiteral("{c0000000-0000-4000-8000-000000000001}");
    const QString rerun = QStringLiteral("{c0000000-0000-4000-8000-000000000002}");
    const QString renamed = QStringLiteral("{c0000000-0000-4000-8000-000000000003}");
    const QString removed = QStringLiteral("{c0000000-0000-4000-8000-000000000004}");
    const QString added = QStringLiteral("{c0000000-0000-4000-8000-000000000005}");
    const QString idle = QStringLiteral("{c0000000-0000-4000-8000-000000000006}");
    writeServices({ service(kept, "kept", true), service(rerun, "rerun", true), service(renamed, "renamed", true),
                    service(removed, "removed", true), service(idle, "idle", false) });
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    qint64 pids[4] = {};
    const char* const names[] = { "kept", "rerun", "renamed", "removed" };
    for (int i = 0; i < 4; ++i) {
        QTRY_VERIFY(isAlive(readPid(pidFile(names[i]))));
        pids[i] = readPid(pidFile(names[i]));
    }

    writeServices({ service(kept, "kept", true), service(rerun, "rerun", true, nullptr, "changed"),
                    service(renamed, "renamed", true, "new name"), service(idle, "idle", false, nullptr, "changed"),
                    service(added, "added", true) });
    QCOMPARE(request("POST", "/api/v1/reload", false)->status, 401);
    const httplib::Result reply = request("POST", "/api/v1/reload");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const json body = json::parse(reply->body);
    QCOMPARE(body["code"], json(0));
    QCOMPARE(body["added"], json { added.toStdString() });
    QCOMPARE(body["removed"], json { removed.toStdString() });
    std::vector<std::string> changed = body["changed"];
    std::sort(changed.begin(), changed.end());
    QCOMPARE(changed, (std::vector<std::string> { rerun.toStdString(), renamed.toStdString(), idle.toStdString() }));

    QTRY_VERIFY(isAlive(readPid(pidFile("added"))));
    QTRY_VERIFY(!isAlive(pids[3]));
    QTRY_VERIFY(!isAlive(pids[1]));
    QTRY_VERIFY(readPid(pidFile("rerun")) != pids[1] && isAlive(readPid(pidFile("rerun"))));
    QCOMPARE(readPid(pidFile("kept")), pids[0]);
    QCOMPARE(readPid(pidFile("renamed")), pids[2]);
    QVERIFY(isAlive(pids[0]) && isAlive(pids[2]));
    // Not running, so not started by its change.
    QCOMPARE(m_core->supervisor().status(idle).state, ServiceStatus::State::Stopped);
    QCOMPARE(request("GET", "/api/v1/reload")->status, 405);
}

void TestAppCore::apiReloadOfABrokenFileChangesNothing()
{
    writeServices({ service(kId, "ticker", true) });
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    QTRY_VERIFY(isAlive(readPid(pidFile("ticker"))));
    const qint64 pid = readPid(pidFile("ticker"));
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{ broken"));
    const httplib::Result reply = request("POST", "/api/v1/reload");
    QVERIFY(reply);
    QCOMPARE(reply->status, 500);
    QCOMPARE(reply->body, std::string(R"({"code":1,"desc":"etc/service.conf could not be read; nothing changed"})"));
    QCOMPARE(readPid(pidFile("ticker")), pid);
    QVERIFY(isAlive(pid));
    QCOMPARE(m_core->supervisor().serviceOrder(), QStringList { kId });
}

QTEST_GUILESS_MAIN(TestAppCore)
#include "tst_appcore.moc"

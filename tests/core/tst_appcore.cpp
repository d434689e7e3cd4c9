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
    void apiAddsReplacesAndRemovesThroughTheSavePath();
    void usageLeavesWithItsService_data();
    void usageLeavesWithItsService();
    void apiRefusesBadServices_data();
    void apiRefusesBadServices();
    void apiRefusesWhereTheFileCannotBeRewritten();
    void apiPatchChangesOnlyWhatItNames();
    void dependencyCycleIsRefused_data();
    void dependencyCycleIsRefused();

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
    httplib::Result request(const std::string& method, const std::string& target, bool authorized = true,
                            const std::string& body = std::string()) const
    {
        auto reply = std::async(std::launch::async, [&] {
            httplib::Client http("127.0.0.1", m_port);
            http.set_read_timeout(30, 0);
            const httplib::Headers auth
                = authorized ? httplib::Headers { { "Authorization", "Bearer " + m_token } } : httplib::Headers {};
            if (method == "GET")
                return http.Get(target.c_str(), auth);
            if (method == "PUT")
                return http.Put(target.c_str(), auth, body, "application/json");
            if (method == "DELETE")
                return http.Delete(target.c_str(), auth, body, "application/json");
            if (method == "PATCH")
                return http.Patch(target.c_str(), auth, body, "application/json");
            return http.Post(target.c_str(), auth, body, body.empty() ? "text/plain" : "application/json");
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

    // Once the last one has stopped, its figures go too.
    QCOMPARE(request("POST", kPath + "/stop")->status, 200);
    QTRY_COMPARE(serviceEntry().value("state", ""), std::string("stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(serviceEntry()["residentBytes"].is_null() && serviceEntry()["cpuPercent"].is_null(), 5000);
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

// The file as the window's saves write it: the other services and the top-level members as they were, a member
// written only when it is not its default.
void TestAppCore::apiAddsReplacesAndRemovesThroughTheSavePath()
{
    json document { { "comment", "kept as written" }, { "service", { service(kId, "ticker", false) } } };
    // As Tendwell writes it, so that it must come back byte for byte.
    const QByteArray original = QByteArray::fromStdString(document.dump(4) + "\n");
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), original));
    open(freePort());
    QSignalSpy added(m_core.get(), &AppCore::serviceAdded);
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);

    const json given { { "name", "new" },
                       { "bin", TENDWELL_CHILD_PATH },
                       { "args", "--sleep -1" },
                       { "argv", { "--pid-file", pidFile("new").toStdString(), "--sleep", "-1" } },
                       { "autostart", true },
                       { "stopTimeout", 500 },
                       { "ready", { { "exec", { TENDWELL_CHILD_PATH, "--exit", "0" } } } } };
    const httplib::Result created = request("POST", "/api/v1/services", true, given.dump());
    QVERIFY(created);
    QCOMPARE(created->status, 201);
    const json reply = json::parse(created->body);
    const std::string id = reply["id"];
    QCOMPARE(reply, (json { { "code", 0 }, { "desc", "ok" }, { "id", id } }));
    QCOMPARE(added.size(), 1);
    json file = json::parse(readFile(path(QStringLiteral("etc/service.conf"))).toStdString());
    QCOMPARE(file["comment"], json("kept as written"));
    QCOMPARE(file["service"][0], document["service"][0]);
    json expected = given;
    expected["id"] = id;
    expected["encode"] = "UTF-8";
    expected["autorestart"] = false;
    QCOMPARE(file["service"][1], expected);

    const std::string target = "/api/v1/services/" + id.substr(1, id.size() - 2);
    QCOMPARE(request("POST", target + "/start")->status, 200);
    QTRY_VERIFY(isAlive(readPid(pidFile("new"))));
    const qint64 pid = readPid(pidFile("new"));

    // Replaced whole: what the body leaves out is the default, and is not written; what the API shows of the health
    // checks' course is taken and left out.
    const json health { { "http", "http://127.0.0.1:1/up" }, { "failures", 2 } };
    json shownHealth = health;
    shownHealth["last"] = { { "at", "2027-01-03T10:00:00.000Z" }, { "ok", false }, { "text", "HTTP 503" } };
    shownHealth["failuresInRow"] = 1;
    shownHealth["unhealthy"] = false;
    const json replaced { { "name", "renamed" }, { "bin", TENDWELL_CHILD_PATH }, { "health", shownHealth } };
    QCOMPARE(request("PUT", target, true, replaced.dump())->status, 200);
    file = json::parse(readFile(path(QStringLiteral("etc/service.conf"))).toStdString());
    QCOMPARE(file["service"][1],
             (json { { "id", id },
                     { "name", "renamed" },
                     { "bin", TENDWELL_CHILD_PATH },
                     { "args", "" },
                     { "encode", "UTF-8" },
                     { "autostart", false },
                     { "autorestart", false },
                     { "health", health } }));
    QCOMPARE(m_core->supervisor().serviceMap().value(QString::fromStdString(id)).name, QStringLiteral("renamed"));

    // Stopped first, and the file is again what it was.
    QCOMPARE(request("DELETE", target)->status, 200);
    QTRY_VERIFY(!isAlive(pid));
    QCOMPARE(readFile(path(QStringLiteral("etc/service.conf"))), original);
    QCOMPARE(m_core->supervisor().serviceOrder(), QStringList { kId });
    QCOMPARE(request("DELETE", target)->status, 404);
    QCOMPARE(request("PUT", target, true, replaced.dump())->status, 404);
}

void TestAppCore::usageLeavesWithItsService_data()
{
    QTest::addColumn<bool>("throughReload"); // else deleted through the API

    QTest::newRow("deleted") << false;
    QTest::newRow("reloaded without it") << true;
}

// A service that leaves the table takes its figures with it, and the one that comes after it under its name (by a
// reload, under its id too) starts with none.
void TestAppCore::usageLeavesWithItsService()
{
    QFETCH(bool, throughReload);

    writeServices({ service(kId, "ticker", false) });
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    ServiceControl& control = m_core->control();
    const QHash<QString, ServiceControl::Sample> pass { { kId, { 100, { 10, 2.5, 4096, 1 } } } };
    control.takeUsage(pass);
    QCOMPARE(serviceEntry()["cpuSeconds"], json(2.5));

    if (throughReload) {
        writeServices({});
        QCOMPARE(request("POST", "/api/v1/reload")->status, 200);
    } else {
        QCOMPARE(request("DELETE", "/api/v1/services/" + kId.mid(1, kId.size() - 2).toStdString())->status, 200);
    }
    QVERIFY(!control.snapshot().usage.contains(kId));
    // A pass the sampler took before the service left brings nothing back.
    control.takeUsage(pass);
    QVERIFY(!control.snapshot().usage.contains(kId));

    if (throughReload) {
        writeServices({ service(kId, "ticker", false) });
        QCOMPARE(request("POST", "/api/v1/reload")->status, 200);
    } else {
        const json again { { "name", "ticker" }, { "bin", TENDWELL_CHILD_PATH } };
        QCOMPARE(request("POST", "/api/v1/services", true, again.dump())->status, 201);
    }
    const json entry = serviceEntry();
    QCOMPARE(entry["name"], json("ticker"));
    QVERIFY2(entry["cpuSeconds"].is_null(), entry.dump().c_str());
    // Its first run counts from nothing, not on from the one before.
    const QString id = QString::fromStdString(entry["id"].get<std::string>());
    control.takeUsage({ { id, { 100, { 10, 0.5, 4096, 1 } } } });
    QCOMPARE(serviceEntry()["cpuSeconds"], json(0.5));
}

void TestAppCore::apiRefusesBadServices_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("desc"); // a part of it

    const QByteArray bin = QByteArray("\"bin\": \"") + TENDWELL_CHILD_PATH + '"';
    QTest::newRow("not an object") << "POST" << QByteArray("[]") << QByteArray("JSON object");
    QTest::newRow("not JSON") << "POST" << QByteArray("{\"name\":") << QByteArray("JSON object");
    QTest::newRow("no name") << "POST"
                             << "{" + bin + "}" << QByteArray("\"name\" must be");
    QTest::newRow("empty bin") << "POST" << QByteArray(R"({"name": "x", "bin": ""})") << QByteArray("\"bin\"");
    QTest::newRow("an id") << "POST"
                           << R"({"id": "{c0000000-0000-4000-8000-0000000000ee}", "name": "x", )" + bin + "}"
                           << QByteArray("id is Tendwell's to give");
    QTest::newRow("unknown member") << "POST"
                                    << R"({"name": "x", "typo": 1, )" + bin + "}"
                                    << QByteArray("unknown member \"typo\"");
    QTest::newRow("encode") << "POST"
                            << R"({"name": "x", "encode": "latin1", )" + bin + "}" << QByteArray("\"encode\"");
    QTest::newRow("autostart as text") << "PUT"
                                       << R"({"name": "x", "autostart": "yes", )" + bin + "}"
                                       << QByteArray("\"autostart\" must be true or false");
}

void TestAppCore::apiRefusesBadServices()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, desc);
    writeServices({ service(kId, "ticker", false) });
    const QByteArray before = readFile(path(QStringLiteral("etc/service.conf")));
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    const httplib::Result reply = request(
        method.toStdString(), method == QLatin1String("PUT") ? kPath : "/api/v1/services", true, body.toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 400);
    const json answer = json::parse(reply->body);
    QCOMPARE(answer["code"], json(1));
    QVERIFY2(QByteArray::fromStdString(answer["desc"]).contains(desc), reply->body.c_str());
    QCOMPARE(readFile(path(QStringLiteral("etc/service.conf"))), before);
    QCOMPARE(m_core->supervisor().serviceOrder(), QStringList { kId });
}

// Where the window's save fails, the API's is refused with the reason, and neither the table nor the file changes.
void TestAppCore::apiRefusesWhereTheFileCannotBeRewritten()
{
    // A service whose text is not UTF-8 keeps the file from being rewritten.
    json good = service(kId, "ticker", false);
    const QByteArray foreign = "{\"service\": [" + QByteArray::fromStdString(good.dump())
        + ", {\"id\": \"{c0000000-0000-4000-8000-0000000000ff}\", \"name\": \"caf\xe9\", \"bin\": \"x\", "
          "\"args\": \"\", \"encode\": \"UTF-8\", \"autostart\": false, \"autorestart\": false}]}";
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), foreign));
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    QCOMPARE(m_core->supervisor().serviceOrder(), QStringList { kId });

    const json given { { "name", "new" }, { "bin", TENDWELL_CHILD_PATH } };
    for (const auto& [method, target] : { std::pair<std::string, std::string> { "POST", "/api/v1/services" },
                                          { "PUT", kPath },
                                          { "DELETE", kPath } }) {
        const httplib::Result reply = request(method, target, true, method == "DELETE" ? std::string() : given.dump());
        QVERIFY(reply);
        QCOMPARE(reply->status, 409);
        QVERIFY2(reply->body.find("etc/service.conf was not written") != std::string::npos, reply->body.c_str());
        QCOMPARE(readFile(path(QStringLiteral("etc/service.conf"))), foreign);
        QCOMPARE(m_core->supervisor().serviceOrder(), QStringList { kId });
        QCOMPARE(m_core->supervisor().serviceMap().value(kId).name, QStringLiteral("ticker"));
    }
}

void TestAppCore::apiPatchChangesOnlyWhatItNames()
{
    json ticker = service(kId, "ticker", false);
    ticker["env"] = { { "SECRET", "kept" } };
    ticker["stopTimeout"] = 800;
    writeServices({ ticker });
    open(freePort());
    m_core->start();
    QTRY_COMPARE(m_core->center()->state().kind, ServiceCenter::State::Listening);
    const auto element = [this] {
        return json::parse(readFile(path(QStringLiteral("etc/service.conf"))).toStdString())["service"][0];
    };
    const auto patch = [this](const std::string& body) { return request("PATCH", kPath, true, body); };

    QCOMPARE(patch(R"({"autostart": true})")->status, 200);
    json expected = ticker;
    expected["autostart"] = true;
    QCOMPARE(element(), expected);
    // null: back to its default, which is not written, and no member of a wrong type to tell of.
    LogCapture::clear();
    QCOMPARE(patch(R"({"stopTimeout": null, "name": "renamed"})")->status, 200);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("stopTimeout")), 0);
    expected.erase("stopTimeout");
    expected["name"] = "renamed";
    QCOMPARE(element(), expected);
    QCOMPARE(m_core->supervisor().serviceMap().value(kId).settings.env.value(QStringLiteral("SECRET")),
             std::optional<QString>(QStringLiteral("kept")));

    for (const char* bad : { R"({"name": 5})", R"({"id": "x"})", R"({"typo": 1})", "[]" }) {
        const httplib::Result reply = patch(bad);
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        QCOMPARE(element(), expected);
    }
    QCOMPARE(request("PATCH", "/api/v1/services/c0000000-0000-4000-8000-0000000000ff", true, "{}")->status, 404);
}

void TestAppCore::dependencyCycleIsRefused_data()
{
    QTest::addColumn<bool>("add"); // the change is a new service, else an edit of the first
    QTest::addColumn<QStringList>("dependsOn");
    QTest::addColumn<QString>("problem");

    QTest::newRow("an edit that closes a cycle")
        << false << QStringList { kOtherId } << QStringLiteral("服务之间的依赖形成循环：网关 → 数据库 → 网关");
    QTest::newRow("an edit on itself") << false << QStringList { kId }
                                       << QStringLiteral("服务之间的依赖形成循环：网关 → 网关");
    QTest::newRow("an edit without a cycle") << false << QStringList { QStringLiteral("{gone}") } << QString();
    QTest::newRow("a new service on both") << true << QStringList { kId, kOtherId } << QString();
}

void TestAppCore::dependencyCycleIsRefused()
{
    QFETCH(bool, add);
    QFETCH(QStringList, dependsOn);
    QFETCH(QString, problem);

    json dependent = service(kOtherId, "数据库", false);
    dependent["dependsOn"] = { kId.toStdString() };
    writeServices({ service(kId, "网关", false), dependent });
    open();
    const QByteArray before = readFile(path(QStringLiteral("etc/service.conf")));

    ServiceInfo record = m_core->supervisor().serviceMap().value(kId);
    if (add)
        record.id = QStringLiteral("{new}");
    record.settings.dependsOn = dependsOn;
    QCOMPARE(m_core->dependencyProblem(record), problem);
    const bool saved = add ? m_core->addService(record) : m_core->editService(kId, record);
    QCOMPARE(saved, problem.isEmpty());
    const ServiceMap table = m_core->supervisor().serviceMap();
    if (problem.isEmpty()) {
        QCOMPARE(table.value(record.id).settings.dependsOn, dependsOn);
        return;
    }
    QCOMPARE(readFile(path(QStringLiteral("etc/service.conf"))), before);
    QCOMPARE(table.value(kId).settings.dependsOn, QStringList());
    QCOMPARE(LogCapture::countContaining(problem), 1);
}

QTEST_GUILESS_MAIN(TestAppCore)
#include "tst_appcore.moc"

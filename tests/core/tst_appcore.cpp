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
    void dependencyCycleIsRefused_data();
    void dependencyCycleIsRefused();

private:
    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString pidFile(const char* name) const { return path(QString::fromLatin1(name) + QStringLiteral(".pid")); }
    json service(const QString& id, const char* name, bool autostart) const
    {
        return { { "id", id.toStdString() },
                 { "name", name },
                 { "bin", TENDWELL_CHILD_PATH },
                 { "args", "--pid-file " + pidFile(name).toStdString() + " --out ready --sleep -1" },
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
    httplib::Result request(const std::string& method, const std::string& target) const
    {
        auto reply = std::async(std::launch::async, [&] {
            httplib::Client http("127.0.0.1", m_port);
            http.set_read_timeout(30, 0);
            const httplib::Headers auth { { "Authorization", "Bearer " + m_token } };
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

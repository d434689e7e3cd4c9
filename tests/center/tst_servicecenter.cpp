#include "AccountStore.h"
#include "ServiceCenter.h"

#include "CenterFiles.h"
#include "EncipheredSecret.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "PlantedProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <httplib.h>

#include <memory>
#include <netinet/tcp.h>

namespace
{

// "pw8", enciphered like SecretCipherHex.
const std::string OtherCipherHex = "93f253a51e6c77da26029a5685c3f60a";
// "secret" under the key "0123456789abcdef" and the vector "fedcba9876543210".
const std::string CustomCipherHex = "61093e229a49164f9942de3a65d70cb3";

const std::string Success = R"({"code":0,"desc":"ok"})";
const std::string LoginSuccess = R"({"code":0,"desc":"ok","rdp_port":0})";
const std::string Failure = R"({"code":1,"desc":"error"})";

// The login body as clients send it: an HTML form.
httplib::Result postLogin(httplib::Client& http, const std::string& userName, const std::string& passwordHex)
{
    return http.Post("/client/login", httplib::Params { { "username", userName }, { "password", passwordHex } });
}

} // namespace

class TestServiceCenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void routes_data();
    void routes();
    void hiStartsNothingPlantedInTheWorkingFolder();
    void hiAnswersWhenTheProgramIsMissing();
    void login_data();
    void login();
    void loginLogLineHidesThePassword();
    void accountChangesApplyWithoutRestart();
    void customCipherSettings();
    void unusableCipherSettingsRefuseEveryLogin();
    void appconnect_data();
    void appconnect();
    void acceptedConnectionsUseNoDelay();
    void portAlreadyTaken();
    void stateReachesReceiversInOrder();
    void instancePointer();

private:
    void startCenter();
    httplib::Client client() const { return httplib::Client("127.0.0.1", m_port); }
    QString appDir() const { return m_dir->path(); }
    QString accountsPath() const { return m_dir->filePath(QStringLiteral("etc/accounts.json")); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceCenter> m_center;
    int m_port = 0;
};

void TestServiceCenter::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
}

void TestServiceCenter::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QString error;
    QVERIFY(AccountStore(accountsPath()).setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
}

void TestServiceCenter::cleanup()
{
    m_center.reset();
    m_dir.reset();
}

void TestServiceCenter::startCenter()
{
    m_port = freePort();
    QVERIFY(m_port > 0);
    m_center = std::make_unique<ServiceCenter>(m_port, appDir());
    QVERIFY(m_center->start());
    QTRY_VERIFY(client().Get("/appinfo"));
    QCOMPARE(LogCapture::count(QStringLiteral("service center listen on  %1").arg(m_port)), 1);
}

void TestServiceCenter::routes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("contentType");

    const QString text = QStringLiteral("text/plain");
    const QString json = QStringLiteral("application/json");
    QTest::newRow("GET /hi") << "GET"
                             << "/hi" << 200 << "Hello World!" << text;
    QTest::newRow("HEAD /hi") << "HEAD"
                              << "/hi" << 200 << "" << text;
    QTest::newRow("GET /appinfo") << "GET"
                                  << "/appinfo" << 200 << R"({"code":0,"desc":"ok","path":""})" << json;
    QTest::newRow("GET /appinfo with name")
        << "GET"
        << "/appinfo?name=notepad" << 200 << R"({"code":0,"desc":"ok","path":""})" << json;
    QTest::newRow("POST /test") << "POST"
                                << "/test" << 200 << "done" << text;
    QTest::newRow("POST /client/app") << "POST"
                                      << "/client/app" << 200 << QString::fromStdString(Success) << json;
    QTest::newRow("POST /client/login, no values") << "POST"
                                                   << "/client/login" << 200 << QString::fromStdString(Failure) << json;
    QTest::newRow("POST /client/appconnect, no values")
        << "POST"
        << "/client/appconnect" << 200 << QString::fromStdString(Failure) << json;

    for (const char* path : { "/hi", "/appinfo" })
        QTest::newRow(qPrintable(QStringLiteral("POST %1").arg(QLatin1String(path)))) << "POST" << path << 404 << ""
                                                                                      << "";
    for (const char* path : { "/test", "/client/login", "/client/app", "/client/appconnect" })
        QTest::newRow(qPrintable(QStringLiteral("GET %1").arg(QLatin1String(path)))) << "GET" << path << 404 << ""
                                                                                     << "";
    QTest::newRow("GET /hi/") << "GET"
                              << "/hi/" << 404 << ""
                              << "";
    QTest::newRow("GET /appinfo/") << "GET"
                                   << "/appinfo/" << 404 << ""
                                   << "";
    QTest::newRow("POST /client/login/") << "POST"
                                         << "/client/login/" << 404 << ""
                                         << "";
    QTest::newRow("POST /client") << "POST"
                                  << "/client" << 404 << ""
                                  << "";
}

void TestServiceCenter::routes()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    startCenter();

    auto http = client();
    const std::string target = path.toStdString();
    const httplib::Result result = method == QLatin1String("GET") ? http.Get(target)
        : method == QLatin1String("HEAD")                         ? http.Head(target)
                                                                  : http.Post(target);
    QVERIFY(result);
    QCOMPARE(result->status, status);
    QCOMPARE(QString::fromStdString(result->body), body);
    if (status == 200)
        QCOMPARE(QString::fromStdString(result->get_header_value("Content-Type")), contentType);
}

void TestServiceCenter::hiStartsNothingPlantedInTheWorkingFolder()
{
    // The fixed Windows path has no slash, so on this system it names a file in the working folder.
    QTemporaryDir workDir;
    const QString marker = workDir.filePath(QStringLiteral("runs"));
    plantProgram(workDir.filePath(fixedWindowsProgram()), marker);
    adoptOrphans();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    startCenter();

    auto http = client();
    const auto get = http.Get("/hi");
    const auto head = http.Head("/hi");
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(get && head);
    QCOMPARE(get->status, 200);
    QCOMPARE(get->body, std::string("Hello World!"));
    QCOMPARE(get->get_header_value("Content-Type"), std::string("text/plain"));
    QCOMPARE(head->status, 200);
    QCOMPARE(head->body, std::string());
    QVERIFY(startedNoProcess());
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(LogCapture::count(QStringLiteral("CreateProcess Failed %1: not supported on this system").arg(ENOTSUP)),
             2);
}

void TestServiceCenter::hiAnswersWhenTheProgramIsMissing()
{
    QTemporaryDir workDir;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    startCenter();
    const auto result = client().Get("/hi");
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->body, std::string("Hello World!"));
    QCOMPARE(LogCapture::count(QStringLiteral("CreateProcess Failed %1: not supported on this system").arg(ENOTSUP)),
             1);
}

void TestServiceCenter::login_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    const QString secret = QString::fromStdString(SecretCipherHex);
    QTest::newRow("query string") << "query"
                                  << "alice" << secret << true;
    QTest::newRow("form body") << "form"
                               << "alice" << secret << true;
    QTest::newRow("upper-case hex") << "form"
                                    << "alice" << secret.toUpper() << true;
    QTest::newRow("wrong password") << "form"
                                    << "alice" << QString::fromStdString(OtherCipherHex) << false;
    QTest::newRow("unknown user") << "form"
                                  << "bob" << secret << false;
    QTest::newRow("user name case") << "query"
                                    << "Alice" << secret << false;
    QTest::newRow("empty password") << "form"
                                    << "alice"
                                    << "" << false;
    QTest::newRow("undecipherable password") << "form"
                                             << "alice"
                                             << "zz" << false;
    QTest::newRow("body that is not a form") << "text"
                                             << "alice" << secret << false;
}

void TestServiceCenter::login()
{
    QFETCH(QString, how);
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    startCenter();

    const httplib::Params params { { "username", userName.toStdString() }, { "password", password.toStdString() } };
    const std::string query = httplib::detail::params_to_query_str(params);
    auto http = client();
    const httplib::Result result = how == QLatin1String("query") ? http.Post("/client/login?" + query)
        : how == QLatin1String("form")                           ? http.Post("/client/login", params)
                                                                 : http.Post("/client/login", query, "text/plain");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json"));
    QCOMPARE(result->body, accepted ? LoginSuccess : Failure);
}

void TestServiceCenter::loginLogLineHidesThePassword()
{
    startCenter();
    auto http = client();
    QVERIFY(postLogin(http, "alice", SecretCipherHex));
    QVERIFY(postLogin(http, "bob", OtherCipherHex));

    QCOMPARE(LogCapture::count(QStringLiteral("\"alice\" ***")), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("\"bob\" ***")), 1);
    for (const QString& line : LogCapture::lines()) {
        QVERIFY2(!line.contains(QString::fromStdString(SecretCipherHex)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromStdString(OtherCipherHex)), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
    }
}

void TestServiceCenter::accountChangesApplyWithoutRestart()
{
    QVERIFY(QFile::remove(accountsPath()));
    startCenter();
    auto http = client();
    const httplib::Params params { { "username", "alice" }, { "password", SecretCipherHex } };
    QCOMPARE(http.Post("/client/login", params)->body, Failure);
    QCOMPARE(http.Post("/client/login", params)->body, Failure);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("is missing")), 1);

    const AccountStore store(accountsPath());
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    QCOMPARE(http.Post("/client/login", params)->body, LoginSuccess);
    QVERIFY(store.removeAccount(QStringLiteral("alice"), &error));
    QCOMPARE(http.Post("/client/login", params)->body, Failure);
}

void TestServiceCenter::customCipherSettings()
{
    placeFile(m_dir->filePath(QStringLiteral("etc/comm.conf")),
              R"({"cipherKey": "0123456789abcdef", "cipherIv": "fedcba9876543210", "title": "x"})");
    startCenter();
    auto http = client();
    QCOMPARE(postLogin(http, "alice", CustomCipherHex)->body, LoginSuccess);
    QCOMPARE(postLogin(http, "alice", SecretCipherHex)->body, Failure);
}

void TestServiceCenter::unusableCipherSettingsRefuseEveryLogin()
{
    placeFile(m_dir->filePath(QStringLiteral("etc/comm.conf")), R"({"cipherKey": "Vq7mZt3RbW9xLp2"})");
    startCenter();
    auto http = client();
    QCOMPARE(postLogin(http, "alice", SecretCipherHex)->body, Failure);
    QCOMPARE(postLogin(http, "alice", SecretCipherHex)->body, Failure);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("refuses every login")), 1);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("cipherKey")), 1);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("Vq7mZt3RbW9xLp2")), 0);
}

void TestServiceCenter::appconnect_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("valid, form") << "form"
                                 << "valid" << true;
    QTest::newRow("valid, query") << "query"
                                  << "valid" << true;
    QTest::newRow("revoked") << "form"
                             << "revoked" << false;
    QTest::newRow("made up") << "form" << QString(64, QLatin1Char('7')) << false;
    QTest::newRow("empty") << "form"
                           << "" << false;
}

void TestServiceCenter::appconnect()
{
    QFETCH(QString, how);
    QFETCH(QString, token);
    QFETCH(bool, accepted);
    const AccountStore store(accountsPath());
    QString error;
    const QString revoked = store.createToken(QStringLiteral("old"), &error);
    QVERIFY(store.removeToken(QStringLiteral("old"), &error));
    if (token == QLatin1String("valid"))
        token = store.createToken(QStringLiteral("desk"), &error);
    else if (token == QLatin1String("revoked"))
        token = revoked;
    startCenter();

    const httplib::Params params { { "name", "notepad" }, { "token", token.toStdString() } };
    auto http = client();
    const httplib::Result result = how == QLatin1String("query")
        ? http.Post("/client/appconnect?" + httplib::detail::params_to_query_str(params))
        : http.Post("/client/appconnect", params);
    QVERIFY(result);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json"));
    QCOMPARE(result->body, accepted ? Success : Failure);
}

// The server runs in this process, so its accepted sockets can be found among our own descriptors.
void TestServiceCenter::acceptedConnectionsUseNoDelay()
{
    startCenter();
    auto http = client();
    http.set_keep_alive(true);
    QVERIFY(http.Post("/test"));

    int accepted = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != m_port)
            continue;
        length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        int noDelay = 0;
        length = sizeof noDelay;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        QCOMPARE(noDelay, 1);
        ++accepted;
    }
    QVERIFY(accepted >= 1);
}

void TestServiceCenter::portAlreadyTaken()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(listen(fd, 4), 0);
    socklen_t length = sizeof address;
    QCOMPARE(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    ServiceCenter center(port, appDir());
    QVERIFY(center.start());
    QTRY_COMPARE(LogCapture::count(QStringLiteral("service center listen on  %1").arg(port)), 1);
    QTRY_COMPARE(center.state().kind, ServiceCenter::State::Failed);
    QCOMPARE(center.state().port, port);
    QCOMPARE(center.state().reason, QStringLiteral("Address already in use"));
    QCOMPARE(LogCapture::count(QStringLiteral("service center could not listen: Address already in use")), 1);
    center.stop();
    QCOMPARE(center.state().kind, ServiceCenter::State::Failed);

    // The connection lands in the occupier's backlog, which never answers.
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(0, 200 * 1000);
    QVERIFY(!http.Get("/appinfo"));
    close(fd);
}

// Reported from the server thread, the states arrive on the receiver's own thread, one by one, in order.
void TestServiceCenter::stateReachesReceiversInOrder()
{
    const int port = freePort();
    ServiceCenter center(port, appDir());
    QCOMPARE(center.state().kind, ServiceCenter::State::Stopped);
    QList<int> kinds;
    QObject receiver;
    connect(&center, &ServiceCenter::stateChanged, &receiver, [&](const ServiceCenter::State& state) {
        QCOMPARE(QThread::currentThread(), receiver.thread());
        QCOMPARE(state.port, port);
        QCOMPARE(state.reason, QString());
        kinds << state.kind;
    });

    QVERIFY(center.start());
    QTRY_COMPARE(kinds, (QList<int> { ServiceCenter::State::Starting, ServiceCenter::State::Listening }));
    QCOMPARE(center.state().kind, ServiceCenter::State::Listening);
    m_port = port;
    QVERIFY(client().Get("/appinfo"));
    center.stop();
    QCOMPARE(center.state().kind, ServiceCenter::State::Stopped);
    QTRY_COMPARE(kinds.size(), 3);
    QCOMPARE(kinds.last(), int(ServiceCenter::State::Stopped));
}

void TestServiceCenter::instancePointer()
{
    QCOMPARE(ServiceCenter::instance(), nullptr);
    auto first = std::make_unique<ServiceCenter>(freePort(), appDir());
    QCOMPARE(ServiceCenter::instance(), first.get());
    {
        ServiceCenter second(freePort(), appDir());
        QCOMPARE(ServiceCenter::instance(), &second);
        QVERIFY(second.start());
        QVERIFY(!second.start());
    }
    QCOMPARE(ServiceCenter::instance(), nullptr);
    first.reset();
    QCOMPARE(ServiceCenter::instance(), nullptr);
}

QTEST_GUILESS_MAIN(TestServiceCenter)
#include "tst_servicecenter.moc"

#include "AccountStore.h"
#include "LoginThrottle.h"
#include "ServiceCenter.h"

#include "CenterFiles.h"
#include "CenterSockets.h"
#include "EncipheredSecret.h"
#include "FreePort.h"
#include "PlantedProgram.h"
#include "RawConnection.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <httplib.h>

#include <fcntl.h>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <vector>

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

std::string loginRequest(const std::string& passwordHex)
{
    const std::string form = "username=alice&password=" + passwordHex;
    return "POST /client/login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// What comes back for request on a new connection: expected bytes' worth, or less if the server stops sending.
// closed tells whether the server then closed the connection, sending nothing more; it is waited for when
// waitForClose, and otherwise only a short while is given to anything more that should not come.
std::string exchange(int port, const std::string& request, std::size_t expected, bool waitForClose, bool* closed)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string received;
    *closed = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        pollfd event { fd, POLLIN, 0 };
        while (poll(&event, 1, received.size() < expected || waitForClose ? 10000 : 300) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                *closed = true;
                break;
            }
            received.append(buffer, std::size_t(n));
        }
    }
    close(fd);
    return received;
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
    void socketsAreCloseOnExec();
    void portCannotBeSharedThroughReusePort();
    void replyBytes_data();
    void replyBytes();
    void keptAliveConnectionServesManyRequests();
    void failedLoginsAreSlowedPerAddress();
    void concurrentLoginsFromASlowedAddressAreAllAnswered();
    void manyRightLoginsAtOnceFromOneAddressAreAllAccepted();
    void loginsInLineAfterFailuresAreNotChecked();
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
    for (const int fd : centerSockets(m_port, true)) {
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        QCOMPARE(noDelay, 1);
        ++accepted;
    }
    QVERIFY(accepted >= 1);
}

void TestServiceCenter::socketsAreCloseOnExec()
{
    startCenter();
    RawConnection client(m_port);
    QVERIFY(client.send(KeepAliveRequest));
    QCOMPARE(client.readReply(std::chrono::seconds(30)), 200);
    const std::vector<int> listening = centerSockets(m_port, false);
    const std::vector<int> accepted = centerSockets(m_port, true);
    QCOMPARE(listening.size(), std::size_t(1));
    QVERIFY(!accepted.empty());
    for (const std::vector<int>* sockets : { &listening, &accepted }) {
        for (const int fd : *sockets)
            QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
}

// With SO_REUSEPORT on the center's socket, any program of the same user could bind the port as well and be handed
// some of the center's connections.
void TestServiceCenter::portCannotBeSharedThroughReusePort()
{
    startCenter();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    QCOMPARE(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    QCOMPARE(setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(fd);
    QCOMPARE(bound, -1);
    QCOMPARE(error, EADDRINUSE);
}

void TestServiceCenter::replyBytes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closes");

    const QByteArray appInfo = R"({"code":0,"desc":"ok","path":""})";
    QTest::newRow("GET /appinfo") << QByteArray("GET /appinfo HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << "HTTP/1.1 200 OK\r\nContent-Length: 32\r\nContent-Type: application/json\r\n"
                                     "Keep-Alive: timeout=5\r\n\r\n"
            + appInfo << false;
    QTest::newRow("HEAD /appinfo") << QByteArray("HEAD /appinfo HTTP/1.1\r\n\r\n")
                                   << QByteArray(
                                          "HTTP/1.1 200 OK\r\nContent-Length: 32\r\nContent-Type: application/json\r\n"
                                          "Keep-Alive: timeout=5\r\n\r\n")
                                   << false;
    QTest::newRow("GET /hi, closing") << QByteArray("GET /hi HTTP/1.1\r\nConnection: close\r\n\r\n")
                                      << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 12\r\n"
                                                    "Content-Type: text/plain\r\n\r\nHello World!")
                                      << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /appinfo HTTP/1.0\r\n\r\n")
                              << "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 32\r\n"
                                 "Content-Type: application/json\r\n\r\n"
            + appInfo << true;
    QTest::newRow("POST /client/login, no values")
        << QByteArray("POST /client/login HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 25\r\nContent-Type: application/json\r\n"
                      "Keep-Alive: timeout=5\r\n\r\n")
            + QByteArray::fromStdString(Failure)
        << false;
    QTest::newRow("no such route")
        << QByteArray("GET /nothing HTTP/1.1\r\n\r\n")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nKeep-Alive: timeout=5\r\n\r\n") << false;
    QTest::newRow("refused") << QByteArray("BREW /appinfo HTTP/1.1\r\n\r\n")
                             << QByteArray("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
                             << true;
    QTest::newRow("Expect: 100-continue")
        << QByteArray("POST /test HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody")
        << QByteArray(
               "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n"
               "Keep-Alive: timeout=5\r\n\r\ndone")
        << false;
}

void TestServiceCenter::replyBytes()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closes);
    startCenter();
    bool closed = false;
    const std::string received = exchange(m_port, request.toStdString(), std::size_t(reply.size()), closes, &closed);
    QCOMPARE(QByteArray::fromStdString(received), reply);
    QCOMPARE(closed, closes);
}

// Kept alive as HTTP/1.1 gives it: no count of requests ends a connection, only the client or the idle timeout.
void TestServiceCenter::keptAliveConnectionServesManyRequests()
{
    startCenter();
    RawConnection connection(m_port);
    for (int i = 0; i < 20; ++i) {
        std::string body;
        QVERIFY(connection.send(KeepAliveRequest));
        QCOMPARE(connection.readReply(std::chrono::seconds(30), &body), 200);
        QCOMPARE(body, std::string(R"({"code":0,"desc":"ok","path":""})"));
    }
    QVERIFY(!connection.isClosedByServer());
    QVERIFY(connection.send(ClosingRequest));
    QCOMPARE(connection.readReply(std::chrono::seconds(30)), 200);
    QVERIFY(connection.waitClosedByServer(std::chrono::seconds(30)));
}

void TestServiceCenter::failedLoginsAreSlowedPerAddress()
{
    startCenter();
    const auto login = [this](const char* source, const std::string& passwordHex, std::string* body) {
        RawConnection connection(m_port, source);
        const auto start = std::chrono::steady_clock::now();
        connection.send(loginRequest(passwordHex));
        connection.readReply(std::chrono::seconds(30), body);
        return std::chrono::steady_clock::now() - start;
    };
    std::string body;
    // One wrong password after another: each answer is held back twice as long as the one before.
    for (int failures = 1; failures <= 5; ++failures) {
        const auto took = login("127.0.0.1", OtherCipherHex, &body);
        QCOMPARE(body, Failure);
        QVERIFY2(took >= LoginThrottle::delayAfter(failures),
                 qPrintable(QStringLiteral("failure %1 answered after %2 ms")
                                .arg(failures)
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    }
    // The right one is answered without a hold, though a sixth failure would be held back 3.2 s; the bound leaves
    // the check itself, at its lower priority, time on a busy machine.
    QVERIFY(login("127.0.0.1", SecretCipherHex, &body) < LoginThrottle::delayAfter(6));
    QCOMPARE(body, LoginSuccess);
    // It counted for nothing: the next failure is the sixth.
    const auto sixth = login("127.0.0.1", OtherCipherHex, &body);
    QCOMPARE(body, Failure);
    QVERIFY(sixth >= LoginThrottle::delayAfter(6) && sixth < LoginThrottle::delayAfter(7));
    // Another address has failures of its own to count.
    const auto took = login("127.0.0.2", OtherCipherHex, &body);
    QCOMPARE(body, Failure);
    QVERIFY(took >= LoginThrottle::delayAfter(1) && took < LoginThrottle::delayAfter(6));
    QVERIFY(login("127.0.0.2", SecretCipherHex, &body) < LoginThrottle::delayAfter(6));
    QCOMPARE(body, LoginSuccess);
}

// Logins that wait for their address's turn are checked in the end, each answered on its own connection.
void TestServiceCenter::concurrentLoginsFromASlowedAddressAreAllAnswered()
{
    startCenter();
    {
        RawConnection first(m_port);
        QVERIFY(first.send(loginRequest(OtherCipherHex)));
        QCOMPARE(first.readReply(std::chrono::seconds(30)), 200);
    }
    const std::vector<std::string> passwords { OtherCipherHex, SecretCipherHex, OtherCipherHex, SecretCipherHex };
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (const std::string& password : passwords) {
        connections.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(connections.back()->send(loginRequest(password)));
    }
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        std::string body;
        QCOMPARE(connections[i]->readReply(std::chrono::seconds(30), &body), 200);
        QCOMPARE(body, passwords[i] == SecretCipherHex ? LoginSuccess : Failure);
    }
}

// More than the few an address may have checked at a time, as from clients behind one NAT: the rest wait their
// turn, none is refused.
void TestServiceCenter::manyRightLoginsAtOnceFromOneAddressAreAllAccepted()
{
    startCenter();
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 16; ++i) {
        connections.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(connections.back()->send(loginRequest(SecretCipherHex)));
    }
    for (const auto& connection : connections) {
        std::string body;
        QCOMPARE(connection->readReply(std::chrono::seconds(30), &body), 200);
        QCOMPARE(body, LoginSuccess);
    }
}

// Guesses sent at once gain nothing by waiting in line: when their turn comes the address's last failure is too
// recent, and they are refused unchecked instead.
void TestServiceCenter::loginsInLineAfterFailuresAreNotChecked()
{
    startCenter();
    for (int i = 0; i < 3; ++i) {
        RawConnection serial(m_port);
        QVERIFY(serial.send(loginRequest(OtherCipherHex)));
        QCOMPARE(serial.readReply(std::chrono::seconds(30)), 200);
    }
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 6; ++i) {
        connections.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(connections.back()->send(loginRequest(OtherCipherHex)));
    }
    // Which four take the address's slots depends on the order the center takes the connections in.
    int refused = 0;
    for (const auto& connection : connections) {
        std::string body;
        const int status = connection->readReply(std::chrono::seconds(30), &body);
        QVERIFY2(status == 200 || status == 429, qPrintable(QString::number(status)));
        QCOMPARE(body, status == 200 ? Failure : std::string(R"({"code":1,"desc":"too many failures"})"));
        refused += status == 429 ? 1 : 0;
    }
    QCOMPARE(refused, 2);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("\"alice\" ***")), 7);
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

// Hostile and careless clients against one running service center. The slots run in order on the same server and
// the last one checks that it came through: every route still right, no thread left over, memory back.
#include "AccountStore.h"
#include "ServiceCenter.h"

#include "EncipheredSecret.h"
#include "FreePort.h"
#include "RawConnection.h"
#include "support/LogCapture.h"
#include "support/ProcStatus.h"
#include "support/Sanitizers.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

const std::string AppInfo = R"({"code":0,"desc":"ok","path":""})";
const std::string Success = R"({"code":0,"desc":"ok"})";

// Far longer than any reply takes here; only a server that stopped answering reaches it.
constexpr auto ReplyTimeout = 30s;

// Resident memory with the allocator's free lists handed back, so that what remains is memory still in use.
qint64 residentKiB()
{
    malloc_trim(0);
    return statusValue("VmRSS");
}

std::string post(const std::string& path, const std::string& body, const std::string& extraHeaders = std::string())
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string randomBytes(QRandomGenerator& random, int length)
{
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    return bytes;
}

// A request whose answer would give it away, and a last one that makes the server close once it has answered.
const std::string Hidden = "POST /client/app HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
const std::string LoginSuccess = R"({"code":0,"desc":"ok","rdp_port":0})";

std::string chunk(const std::string& data)
{
    return QByteArray::number(qulonglong(data.size()), 16).toStdString() + "\r\n" + data + "\r\n";
}

// Every reply, as "status body", until the server closes the connection.
QStringList repliesUntilClosed(RawConnection& connection)
{
    QStringList replies;
    std::string body;
    while (const int status = connection.readReply(ReplyTimeout, &body))
        replies << QStringLiteral("%1 %2").arg(status).arg(QString::fromStdString(body));
    return replies;
}

QString reply(int status, const std::string& body = std::string())
{
    return QStringLiteral("%1 %2").arg(status).arg(QString::fromStdString(body));
}

// What one hostile client may add to resident memory at most: nothing of what it sends is kept. Under a sanitizer
// the figures are the sanitizer's own.
void verifyBoundedGrowth(qint64 residentBefore)
{
#ifdef TENDWELL_SANITIZED
    Q_UNUSED(residentBefore)
#else
    const qint64 growth = residentKiB() - residentBefore;
    QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(growth)));
#endif
}

bool enoughDescriptors(rlim_t needed)
{
    rlimit files {};
    return getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur >= needed;
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void malformedRequests_data();
    void malformedRequests();
    void randomBytesAreRefused();
    void slowClientsDoNotHoldUpOthers();
    void fiveHundredConcurrentConnections();
    void idleKeptAliveClientsDoNotLockOthersOut();
    void smuggledRequestsAreNeverAnswered_data();
    void smuggledRequestsAreNeverAnswered();
    void pipelinedRequestsAreAnsweredInOrder();
    void hugeRequestsAreCutShort_data();
    void hugeRequestsAreCutShort();
    void twoThousandHalfRequests();
    void clientThatReadsNoReplies();
    void silentAndTricklingClientsAreClosed();
    void serverCameThrough();

private:
    void checkAllRoutes();

    std::unique_ptr<LogCapture> m_log;
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<ServiceCenter> m_center;
    std::string m_token;
    int m_port = 0;
    int m_startThreads = 0;
    qint64 m_startResident = 0;
};

void TestBadInput::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    // "/hi" names its program by a path that is relative here; an empty folder makes sure there is none to run.
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const AccountStore store(m_dir.filePath(QStringLiteral("etc/accounts.json")));
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    m_token = store.createToken(QStringLiteral("desk"), &error).toStdString();
    QVERIFY(!m_token.empty());

    m_port = freePort();
    m_center = std::make_unique<ServiceCenter>(m_port, m_dir.path());
    QVERIFY(m_center->start());
    QTRY_VERIFY(httplib::Client("127.0.0.1", m_port).Get("/appinfo"));

    // The first round of every route allocates what stays for the life of the process: the decoy hash, caches. The
    // first crowd of connections makes the allocator set up its per-thread arenas, which it keeps for good.
    checkAllRoutes();
    checkAllRoutes();
    m_startThreads = threadCount();
    {
        std::vector<std::unique_ptr<RawConnection>> crowd;
        for (int i = 0; i < 120; ++i) {
            crowd.push_back(std::make_unique<RawConnection>(m_port));
            QVERIFY(crowd.back()->send(KeepAliveRequest));
        }
        for (auto& connection : crowd)
            QCOMPARE(connection->readReply(ReplyTimeout), 200);
    }
    // At most as many: a worker added for the warm-up may retire meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= m_startThreads, 30000);
    m_startResident = residentKiB();
    QVERIFY(m_startThreads > 0 && m_startResident > 0);
}

void TestBadInput::cleanupTestCase()
{
    m_center.reset();
    QDir::setCurrent(m_previousDir);
}

void TestBadInput::checkAllRoutes()
{
    httplib::Client http("127.0.0.1", m_port);
    http.set_read_timeout(ReplyTimeout);
    const auto hi = http.Get("/hi");
    QVERIFY(hi);
    QCOMPARE(hi->body, std::string("Hello World!"));
    const auto appinfo = http.Get("/appinfo?name=x");
    QVERIFY(appinfo);
    QCOMPARE(appinfo->body, AppInfo);
    const auto test = http.Post("/test");
    QVERIFY(test);
    QCOMPARE(test->body, std::string("done"));
    const auto login
        = http.Post("/client/login", httplib::Params { { "username", "alice" }, { "password", SecretCipherHex } });
    QVERIFY(login);
    QCOMPARE(login->body, std::string(R"({"code":0,"desc":"ok","rdp_port":0})"));
    const auto app = http.Post("/client/app");
    QVERIFY(app);
    QCOMPARE(app->body, Success);
    const auto connect = http.Post("/client/appconnect", httplib::Params { { "name", "x" }, { "token", m_token } });
    QVERIFY(connect);
    QCOMPARE(connect->body, Success);
    const auto missing = http.Get("/client/login");
    QVERIFY(missing);
    QCOMPARE(missing->status, 404);
}

void TestBadInput::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");

    const auto bytes = [](const std::string& text) { return QByteArray::fromStdString(text); };
    QTest::newRow("not HTTP") << QByteArray("GARBAGE\r\n\r\n") << 400 << false;
    QTest::newRow("unknown method") << QByteArray("BREW /appinfo HTTP/1.1\r\n\r\n") << 400 << false;
    QTest::newRow("no version") << QByteArray("GET /appinfo\r\n\r\n") << 400 << false;
    QTest::newRow("unknown version") << QByteArray("GET /appinfo HTTP/9.9\r\n\r\n") << 400 << false;
    QTest::newRow("bare line feeds") << QByteArray("GET /appinfo HTTP/1.1\n\n") << 400 << false;
    QTest::newRow("NUL in the path") << QByteArray("GET /app\0info HTTP/1.1\r\n\r\n", 27) << 400 << false;
    QTest::newRow("request line of 64 KiB")
        << bytes("GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n") << 414 << false;
    QTest::newRow("header line of 64 KiB")
        << bytes("GET /appinfo HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n") << 431 << true;
    // Request line and fields together are held to 8 KiB, however many fields that makes.
    std::string manyHeaders = "GET /appinfo HTTP/1.1\r\n";
    for (int i = 0; i < 20000; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    QTest::newRow("20000 headers") << bytes(manyHeaders + "\r\n") << 431 << true;
    QTest::newRow("body over the limit") << bytes(post("/test", std::string(1024 * 1024, 'a'))) << 413 << false;
    QTest::newRow("form body over the limit") << bytes(post("/client/login", "username=" + std::string(16 * 1024, 'a'),
                                                            "Content-Type: application/x-www-form-urlencoded\r\n"))
                                              << 413 << false;
    // A chunked body within the limit is read and served like any other.
    QTest::newRow("chunked body") << bytes("POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           + std::string("10000\r\n") + std::string(0x10000, 'a') + "\r\n0\r\n\r\n")
                                  << 200 << false;
    QTest::newRow("chunk size beyond any memory")
        << QByteArray("POST /client/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n")
        << 413 << true;
    QTest::newRow("body allowed at the limit") << bytes(post("/test", std::string(64 * 1024, 'a'))) << 200 << false;
    QTest::newRow("undecipherable password, long")
        << bytes(post("/client/login", "username=alice&password=" + std::string(7000, 'f'),
                      "Content-Type: application/x-www-form-urlencoded\r\n"))
        << 200 << false;
    // Request line, fields and the empty line end: 8 KiB at most, 100 fields at most.
    const auto headerOfSize = [](std::size_t size) {
        const std::string start = "GET /appinfo HTTP/1.1\r\nX: ";
        return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
    };
    QTest::newRow("header of 8 KiB") << bytes(headerOfSize(8192)) << 200 << false;
    QTest::newRow("header of 8 KiB and a byte") << bytes(headerOfSize(8193)) << 431 << true;
    const auto fields = [](int count) {
        std::string request = "GET /appinfo HTTP/1.1\r\n";
        for (int i = 0; i < count; ++i)
            request += "X-" + std::to_string(i) + ": y\r\n";
        return request + "\r\n";
    };
    QTest::newRow("100 fields") << bytes(fields(100)) << 200 << false;
    QTest::newRow("101 fields") << bytes(fields(101)) << 431 << true;
}

void TestBadInput::malformedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);

    RawConnection connection(m_port);
    QVERIFY(connection.isConnected());
    // The server may answer and close before it has read everything sent; the reply is what counts.
    connection.send(request.toStdString());
    QCOMPARE(connection.readReply(ReplyTimeout), status);
    if (closes)
        QVERIFY(connection.waitClosedByServer(ReplyTimeout));
}

void TestBadInput::randomBytesAreRefused()
{
    QRandomGenerator random(20240611);
    for (int i = 0; i < 200; ++i) {
        const int length = static_cast<int>(random.bounded(1, 16 * 1024));
        // Half are garbage from the first byte, half garbage headers behind a valid request line.
        const std::string prefix = i % 2 == 0 ? std::string() : "GET /appinfo HTTP/1.1\r\n";
        RawConnection connection(m_port);
        QVERIFY(connection.isConnected());
        connection.send(prefix + randomBytes(random, length) + "\r\n\r\n");
        const int status = connection.readReply(ReplyTimeout);
        if (prefix.empty())
            QVERIFY2(status == 400 || status == 414, qPrintable(QStringLiteral("blob %1: %2").arg(i).arg(status)));
        else
            QVERIFY2(status == 200 || status == 400 || status == 411,
                     qPrintable(QStringLiteral("blob %1: %2").arg(i).arg(status)));
    }
    // Clients that send garbage and leave without reading.
    for (int i = 0; i < 200; ++i) {
        RawConnection connection(m_port);
        connection.send(randomBytes(random, static_cast<int>(random.bounded(1, 4096))));
    }
}

void TestBadInput::slowClientsDoNotHoldUpOthers()
{
    constexpr int Dripping = 20;
    constexpr int Stalled = 10;
    std::vector<std::unique_ptr<RawConnection>> dripping;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < Dripping; ++i)
        dripping.push_back(std::make_unique<RawConnection>(m_port));
    for (int i = 0; i < Stalled; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(stalled.back()->send("GET /appinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }

    // One byte per client per round; halfway through, a normal client uses every route.
    const std::size_t half = ClosingRequest.size() / 2;
    for (std::size_t at = 0; at < ClosingRequest.size(); ++at) {
        if (at == half)
            checkAllRoutes();
        for (auto& connection : dripping)
            QVERIFY(connection->send(ClosingRequest.substr(at, 1)));
        QTest::qWait(2);
    }
    for (auto& connection : dripping) {
        std::string body;
        QCOMPARE(connection->readReply(ReplyTimeout, &body), 200);
        QCOMPARE(body, AppInfo);
    }
    // A request that never ends is dropped once its client has sent nothing for the idle timeout.
    for (auto& connection : stalled)
        QVERIFY(connection->waitClosedByServer(ReplyTimeout));
}

void TestBadInput::fiveHundredConcurrentConnections()
{
    constexpr int Connections = 500;
    // Both ends of every connection live in this process.
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t needed = 2 * Connections + 256;
    if (files.rlim_cur < needed) {
        if (files.rlim_max < needed)
            QSKIP("the descriptor limit is too low for 500 connections in one process");
        files.rlim_cur = needed;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    }

    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < Connections; ++i) {
        connections.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(connections.back()->isConnected());
    }
    for (auto& connection : connections)
        QVERIFY(connection->send(ClosingRequest));
    for (int i = 0; i < Connections; ++i) {
        std::string body;
        QCOMPARE(connections[static_cast<std::size_t>(i)]->readReply(ReplyTimeout, &body), 200);
        QCOMPARE(body, AppInfo);
    }
}

// A server that gives each kept-alive connection a thread until its client has been quiet for the keep-alive timeout
// (5 s) would, with a fixed pool of about 14 threads, make the 15th of these clients and the new one wait for that
// timeout, and by then the first idle connections would have been closed.
void TestBadInput::idleKeptAliveClientsDoNotLockOthersOut()
{
    constexpr int Idle = 100;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < Idle; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(idle.back()->send(KeepAliveRequest));
        QCOMPARE(idle.back()->readReply(ReplyTimeout), 200);
    }

    httplib::Client newcomer("127.0.0.1", m_port);
    newcomer.set_read_timeout(ReplyTimeout);
    const auto reply = newcomer.Get("/appinfo");
    QVERIFY(reply);
    QCOMPARE(reply->body, AppInfo);

    for (auto& connection : idle)
        QVERIFY2(!connection->isClosedByServer(), "an idle connection was released before the new client's reply");
    for (auto& connection : idle) {
        QVERIFY(connection->send(ClosingRequest));
        QCOMPARE(connection->readReply(ReplyTimeout), 200);
    }
}

void TestBadInput::smuggledRequestsAreNeverAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("replies");

    const auto bytes = [](const std::string& text) { return QByteArray::fromStdString(text); };
    const std::string chunkedTest = "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QStringList doneThenAppInfo { reply(200, "done"), reply(200, AppInfo) };
    QTest::newRow("accepted chunked body")
        << bytes(chunkedTest + chunk(Hidden) + "0\r\n\r\n" + ClosingRequest) << doneThenAppInfo;
    QTest::newRow("accepted chunked body, extension and trailer")
        << bytes(chunkedTest + "30;name=value\r\n" + Hidden + "\r\n0\r\nX-Trailer: yes\r\n\r\n" + ClosingRequest)
        << doneThenAppInfo;
    const std::string chunkedLogin = "POST /client/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
    QTest::newRow("chunked login form") << bytes(chunkedLogin + chunk("username=alice&")
                                                 + chunk("password=" + SecretCipherHex) + "0\r\n\r\n" + ClosingRequest)
                                        << QStringList { reply(200, LoginSuccess), reply(200, AppInfo) };
    const std::string getWithBody
        = "GET /appinfo HTTP/1.1\r\nContent-Length: " + std::to_string(Hidden.size()) + "\r\n\r\n";
    QTest::newRow("body of a GET") << bytes(getWithBody + Hidden + ClosingRequest)
                                   << QStringList { reply(200, AppInfo), reply(200, AppInfo) };

    const std::string hiddenThenClosing = Hidden + ClosingRequest;
    const auto refused = [&](const char* name, const std::string& head, int status) {
        QTest::newRow(name) << bytes(head + hiddenThenClosing) << QStringList { reply(status) };
    };
    refused("chunks past the body limit", chunkedTest + chunk(std::string(64 * 1024, 'a')) + chunk(Hidden), 413);
    refused("one chunk past the body limit", chunkedTest + "10001\r\n", 413);
    refused("chunk size not hex", chunkedTest + "zz\r\n", 400);
    refused("chunk data without its line end", chunkedTest + "5\r\nhelloXX\r\n0\r\n\r\n", 400);
    refused("Content-Length, then Transfer-Encoding",
            "POST /test HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400);
    refused("Transfer-Encoding, then Content-Length",
            "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400);
    refused("Transfer-Encoding twice",
            "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400);
    refused("Transfer-Encoding without chunked", "POST /test HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400);
    refused("chunked, then another coding", "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
            400);
    refused("another coding, then chunked", "POST /test HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
            501);
    refused("two different Content-Lengths", "POST /test HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 48\r\n\r\n",
            400);
    refused("the same Content-Length twice", "POST /test HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
            400);
    for (const char* length : { "0, 0", "+0", "0x0", "0abc", "-1", "99999999999999999999999", "" }) {
        const std::string name = std::string("Content-Length \"") + length + '"';
        refused(name.c_str(), std::string("POST /test HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n", 400);
    }
    refused("unknown method with a body", "BREW /test HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400);
}

// What follows a refused request, or lies in a body, is never read as a request: the server either reads the body
// to its one agreed end or answers and closes.
void TestBadInput::smuggledRequestsAreNeverAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, replies);
    RawConnection connection(m_port);
    QVERIFY(connection.isConnected());
    connection.send(request.toStdString());
    QCOMPARE(repliesUntilClosed(connection), replies);
}

void TestBadInput::pipelinedRequestsAreAnsweredInOrder()
{
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string requests = KeepAliveRequest + post("/test", "")
        + post("/client/login", "username=alice&password=" + SecretCipherHex, form) + "GET /nothing HTTP/1.1\r\n\r\n"
        + post("/client/app", "") + "POST /test HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("x")
        + "0\r\n\r\n" + "GET /hi HTTP/1.1\r\n\r\n" + ClosingRequest;
    // All at once, and then again a byte at a time, which makes the requests arrive split anywhere.
    for (const bool trickle : { false, true }) {
        RawConnection connection(m_port);
        QVERIFY(connection.isConnected());
        if (trickle) {
            for (const char byte : requests)
                QVERIFY(connection.send(std::string(1, byte)));
        } else {
            QVERIFY(connection.send(requests));
        }
        QCOMPARE(
            repliesUntilClosed(connection),
            QStringList({ reply(200, AppInfo), reply(200, "done"), reply(200, LoginSuccess), reply(404),
                          reply(200, Success), reply(200, "done"), reply(200, "Hello World!"), reply(200, AppInfo) }));
    }
}

void TestBadInput::hugeRequestsAreCutShort_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<qint64>("fillerBytes");
    QTest::addColumn<int>("status");

    constexpr qint64 GiB = qint64(1) << 30;
    QTest::newRow("1 GiB request line") << QByteArray("GET /") << QByteArray(64 * 1024, 'a') << GiB << 414;
    QByteArray headerLines;
    while (headerLines.size() < 64 * 1024)
        headerLines += "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    QTest::newRow("1 GiB of headers") << QByteArray("GET /appinfo HTTP/1.1\r\n") << headerLines << GiB << 431;
    QTest::newRow("100,000 tiny headers") << QByteArray("GET /appinfo HTTP/1.1\r\n")
                                          << QByteArray("a: b\r\n").repeated(1000) << qint64(100000) * 6 << 431;
}

// The server answers and closes once the limit is passed, so the sender finds the connection closed long before it
// has sent everything; what it sent meanwhile was read and dropped, never kept.
void TestBadInput::hugeRequestsAreCutShort()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, filler);
    QFETCH(qint64, fillerBytes);
    QFETCH(int, status);

    const qint64 residentBefore = residentKiB();
    RawConnection connection(m_port);
    QVERIFY(connection.send(start.toStdString()));
    const std::string block = filler.toStdString();
    qint64 sent = 0;
    while (sent < fillerBytes && connection.send(block))
        sent += qint64(block.size());
    if (sent >= fillerBytes)
        connection.send("\r\n\r\n");
    QCOMPARE(connection.readReply(ReplyTimeout), status);
    QVERIFY(connection.waitClosedByServer(ReplyTimeout));
    if (fillerBytes > 64 * 1024 * 1024)
        QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes sent before the close").arg(sent)));
    checkAllRoutes();
    verifyBoundedGrowth(residentBefore);
}

// Each half request holds its connection until the idle timeout; none holds a thread, and together they hold little
// memory, so everyone else is answered meanwhile.
void TestBadInput::twoThousandHalfRequests()
{
    constexpr int Connections = 2000;
    // Both ends of every connection live in this process, whose limit the center raised at start.
    if (!enoughDescriptors(2 * Connections + 256))
        QSKIP("the descriptor limit is too low for 2000 connections in one process");
    const std::string header = "GET /appinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: half\r\n\r\n";
    const std::string body = post("/test", std::string(100, 'b'));
    const qint64 residentBefore = residentKiB();
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < Connections; ++i) {
        const std::string& request = i % 2 == 0 ? header : body;
        connections.push_back(std::make_unique<RawConnection>(m_port));
        QVERIFY(connections.back()->isConnected());
        QVERIFY(connections.back()->send(request.substr(0, request.size() / 2)));
    }
    checkAllRoutes();
    QVERIFY(threadCount() <= m_startThreads);
    verifyBoundedGrowth(residentBefore);
    for (auto& connection : connections)
        QVERIFY(connection->waitClosedByServer(ReplyTimeout));
    checkAllRoutes();
}

// A client that sends requests and never reads the replies fills the buffers between them, and then the server
// stops reading its requests, holds one reply for it, and closes it once the reply has waited for the write timeout.
void TestBadInput::clientThatReadsNoReplies()
{
    const qint64 residentBefore = residentKiB();
    std::atomic<qint64> sent { 0 };
    std::atomic<bool> stopped { false };
    bool closedByServer = false;
    std::thread greedy([this, &sent, &stopped, &closedByServer] {
        RawConnection connection(m_port);
        std::string requests;
        for (int i = 0; i < 1000; ++i)
            requests += KeepAliveRequest;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!connection.send(requests)) {
                closedByServer = true;
                break;
            }
            sent += qint64(requests.size());
        }
        stopped = true;
    });
    // Once the sender is stuck, the server is as busy with it as it will get.
    qint64 lastSent = -1;
    while (!stopped && sent != lastSent) {
        lastSent = sent;
        QTest::qWait(300);
    }
    checkAllRoutes();
    greedy.join();
    QVERIFY(sent > 0);
    QVERIFY(closedByServer);
    checkAllRoutes();
    verifyBoundedGrowth(residentBefore);
}

void TestBadInput::silentAndTricklingClientsAreClosed()
{
    const auto start = std::chrono::steady_clock::now();
    const auto seconds
        = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    RawConnection silent(m_port);
    RawConnection answeredThenSilent(m_port);
    QVERIFY(answeredThenSilent.send(KeepAliveRequest));
    QCOMPARE(answeredThenSilent.readReply(ReplyTimeout), 200);
    RawConnection trickling(m_port);
    // A byte a second never leaves the connection quiet for the idle timeout, and the header never ends.
    const std::string endless = "GET /appinfo HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
    double silentClosed = 0;
    double answeredClosed = 0;
    double tricklingClosed = 0;
    for (std::size_t i = 0; i < endless.size() && seconds() < 30; ++i) {
        if (!trickling.send(endless.substr(i, 1)) || trickling.isClosedByServer()) {
            tricklingClosed = seconds();
            break;
        }
        if (silentClosed == 0 && silent.isClosedByServer())
            silentClosed = seconds();
        if (answeredClosed == 0 && answeredThenSilent.isClosedByServer())
            answeredClosed = seconds();
        QTest::qWait(1000);
    }
    // The server's timers may fire late on a loaded machine, never early.
    QVERIFY2(silentClosed >= 4 && silentClosed < 20, qPrintable(QString::number(silentClosed)));
    QVERIFY2(answeredClosed >= 4 && answeredClosed < 20, qPrintable(QString::number(answeredClosed)));
    QVERIFY2(tricklingClosed >= 9 && tricklingClosed < 30, qPrintable(QString::number(tricklingClosed)));
}

void TestBadInput::serverCameThrough()
{
    checkAllRoutes();
    // Threads added for the crowds above retire after a few seconds without work.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= m_startThreads, 30000);
#ifdef TENDWELL_SANITIZED
    QSKIP("resident memory is the sanitizer's own here: quarantined and shadow memory");
#endif
    const qint64 resident = residentKiB();
    // About 3500 connections came and went above, several with bodies or header blocks of 64 KiB to 1 GiB: keeping
    // any of those, or 3 KiB per connection, would show. Arenas of threads beyond the warm-up crowd take about 1 MiB.
    QVERIFY2(resident - m_startResident < 4 * 1024,
             qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(m_startResident).arg(resident)));
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"

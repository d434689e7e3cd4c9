/*
 * Drives a center's HTTP interface from outside: the tests write a services file through
 * ApiFixture, start the center, send requests and compare the replies with what the launched child
 * program does. init() builds a fresh fixture with two services before each test and data row, so
 * a test that wants others calls writeServices() again before start(). Ordinary replies come
 * through the httplib client, while streams and unusual bytes go over a RawConnection, which
 * EventReader splits into server-sent events. An action's reply can come before its effect, so
 * tests poll for one settled value first and compare the rest after it.
 */
#include "ApiFixture.h"
#include "LineFollower.h"
#include "LogReply.h"
#include "LogTail.h"
#include "RawConnection.h"
#include "ServiceApi.h"
#include "support/LogCapture.h"
#include "support/ProcStatus.h"
#include "support/Sanitizers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <poll.h>

// nlohmann::json has no QTest::toString, so these compare and show its text.
#define JSON_COMPARE(actual, expected)                                                                                 \
    QVERIFY2(                                                                                                          \
        (actual) == (expected),                                                                                        \
        qPrintable(QString::fromStdString(nlohmann::json(actual).dump() + " != " + nlohmann::json(expected).dump())))
// The QTRY macro evaluates its expression again on each try, so actual must be a call that asks
// the center anew; a saved object would stay the same until time runs out.
#define JSON_TRY_COMPARE(actual, expected) QTRY_VERIFY((actual) == (expected))

namespace
{

// Listed in this order in the file, which is not the order of their ids.
const std::string FirstId = "{f0000000-0000-4000-8000-000000000001}";
// Begins with "a" where the first one begins with "f", so a list sorted by id would put this
// service first and fail the test of the row order.
const std::string SecondId = "{a0000000-0000-4000-8000-000000000002}";
// These bodies are compared as text, byte for byte, so the order of the members and the absence of
// blanks count too.
const std::string Unauthorized = R"({"code":1,"desc":"unauthorized"})";
const std::string Ok = R"({"code":0,"desc":"ok"})";
const std::string NoSuchService = R"({"code":1,"desc":"no such service"})";

// Cuts the first and the last character without looking at them, so the id must come with its
// braces: 38 characters go in, the 36 between the braces come out.
std::string bare(const std::string& id)
{
    return id.substr(1, id.size() - 2);
}

// The rest goes without a leading slash and may bring its query along: "log?lines=3" gives
// "/api/v1/services/f0000000-0000-4000-8000-000000000001/log?lines=3".
std::string servicePath(const std::string& id, const std::string& rest)
{
    return "/api/v1/services/" + bare(id) + "/" + rest;
}

// Under a sanitizer resident memory is mostly its quarantine of what was freed.
#ifdef TENDWELL_SANITIZED
constexpr bool MemoryIsOurs = false;
#else
// Only the limit on memory growth in clientThatStopsReadingIsDropped() depends on this; the rest
// of that test holds in both builds.
constexpr bool MemoryIsOurs = true;
#endif

// Checks the form alone: "2026-12-31 14:03:07.123" matches, and so would a month 99. The anchors
// refuse text before or after the time.
const QRegularExpression TimeShape(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$)"));

// The child's flood lines of a log or stream reply, in order.
QStringList texts(const nlohmann::json& lines)
{
    // The lines that mark a program's start and end are kept as well, so callers expect them at
    // both ends or cut them off with mid(). An empty list gives no texts.
    QStringList out;
    // The elements are const, so operator[] cannot add a missing member: each line must already
    // hold a "text", and it must be a string.
    for (const nlohmann::json& line : lines)
        out << QString::fromStdString(line["text"].get<std::string>());
    return out;
}

QStringList floodLines(int from, int to)
{
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines << QStringLiteral("line %1").arg(n);
    return lines;
}

// Reads a reply's head and then server-sent events from a raw connection until wanted events came, the server closed
// or time ran out.
struct EventReader {
    // Only borrows the descriptor and never closes it, so whoever opened it must keep it open for
    // as long as the reader is used.
    explicit EventReader(int fd)
        : socket(fd)
    {
    }
    // The number wanted counts the events since the connection began, not the new ones: after
    // readUntil(100, ...) a readUntil(20002, ...) goes on to the 20002nd in all. With 0 it waits
    // for the head alone. One read can bring many events, so there may be more than wanted
    // afterwards.
    bool readUntil(int wanted, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while ((!headerDone || int(events.size()) < wanted) && !closed && timer.elapsed() < timeoutMs) {
            // Waits in steps of at most 200 ms, so that the loop gets to look at the timer while
            // nothing arrives; a call can therefore outlast its timeout by about one step.
            pollfd event { socket, POLLIN, 0 };
            if (poll(&event, 1, 200) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
            // Zero is the server's orderly close and a negative value an error; both end the
            // reading for good, since closed is never set back.
            if (n <= 0) {
                closed = true;
                break;
            }
            pending.append(buffer, std::size_t(n));
            parse();
        }
        // Judged by what has arrived: a connection that closed after the last wanted event still
        // gives true.
        return headerDone && int(events.size()) >= wanted;
    }
    // Takes the finished parts off the front of pending and leaves the unfinished tail for the
    // next call, as recv() may cut the head or an event at any byte.
    void parse()
    {
        if (!headerDone) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            // Keeps the empty line that ends the head, so a search for a header together with its
            // "\r\n" also finds the last one.
            header = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            headerDone = true;
        }
        // The body is read as it comes, with no chunk sizes taken out: a size line in front of a
        // block would hide its "id: " or "data: " and the event would be lost. It therefore suits
        // only streams sent without chunked encoding.
        for (std::size_t end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
            std::string block = pending.substr(0, end);
            pending.erase(0, end + 2);
            qint64 id = 0;
            // "id: 4\ndata: {...}" gives the id 4 and leaves "data: {...}" for the next step. A
            // block that is nothing but an id is emptied here and makes no event.
            if (block.compare(0, 4, "id: ") == 0) {
                const std::size_t lineEnd = block.find('\n');
                id = std::stoll(block.substr(4, lineEnd - 4));
                block.erase(0, lineEnd == std::string::npos ? block.size() : lineEnd + 1);
            }
            // Blocks that do not continue with data are dropped whole. The event and its id are
            // added together, so the two lists keep the same length and the same index means the
            // same event.
            if (block.compare(0, 6, "data: ") == 0) {
                // Parsing without exceptions turns malformed text into a discarded value, which
                // still counts as an event; a test that cares checks is_object().
                events.push_back(nlohmann::json::parse(block.substr(6), nullptr, false));
                ids.push_back(id);
            }
        }
    }

    // Borrowed from the connection, as described at the constructor.
    int socket;
    std::string header;
    // Bytes received but not yet part of a finished head or block. The body of a plain JSON reply
    // has no empty line in it and so stays here, which is where streamsAtOnceAreBounded() finds
    // it.
    std::string pending;
    std::vector<nlohmann::json> events;
    std::vector<qint64> ids; // each event's, 0 without one
    bool headerDone = false;
    // Once set, further calls of readUntil() return at once with what is already there.
    bool closed = false;
};

// A client following a service's log stream on a connection of its own.
struct Stream {
    explicit Stream(int port)
        : connection(port)
        , reader(connection.fd())
    {
    }
    // Must stand before the reader: members are initialised in the order they are declared, and
    // the reader takes its descriptor from the connection.
    RawConnection connection;
    EventReader reader;
};

} // namespace

// QTest runs the private slots in the order declared. A slot ending in _data fills the rows for
// the slot it is named after, and init() and cleanup() run around each row, so no row sees the
// services or the port of another.
class TestServiceApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tokens_data();
    void tokens();
    void tokenWithAnythingAfterIt_data();
    void tokenWithAnythingAfterIt();
    void servicesInRowOrderWithTheirSettings();
    void statusOfARunningAndAnEndedService();
    void aFailedLaunchIsFailedWithItsReason();
    void aServiceWaitingForItsDependency();
    void aServiceNotReadyYet();
    void aServiceWithAHealthCheck();
    void actions();
    void ids_data();
    void ids();
    void wrongMethods_data();
    void wrongMethods();
    void logFromTheFiles();
    void coloursStayOutOfTheLogAndItsFiles();
    void textsAreEscapedAsJson();
    void aNulIsPartOfTheLine();
    void aLongLogReachesASlowReaderInBoundedChunks();
    void theLogsPositionJoinsTheStream();
    void logLinesParameter_data();
    void logLinesParameter();
    void streamFollowsAFlood();
    void clientThatStopsReadingIsDropped();
    void streamsAtOnceAreBounded();
    void aClosedStreamLeavesNothingWithTheRunners();
    void metricsParseWithTheRealParser();
    void aStoppingServiceIsStillUp();
    void usageWhereItIsMeasured();
    void centerAddress_data();
    void centerAddress();
    void tokensNeverReachTheLog();

private:
    // Asks for the service's stream, query and all, and reads for up to headMs for the head of its reply; none when
    // the request could not be sent.
    std::unique_ptr<Stream> followStream(const std::string& id, const std::string& query = std::string(),
                                         int headMs = 300) const;

    // Made by init() and dropped by cleanup(), so it is null while a _data slot runs. The center
    // is not up until the test itself calls start(), which leaves time to write other services
    // first.
    std::unique_ptr<ApiFixture> m_api;
    // One for the whole run; init() empties what it has gathered before each test.
    std::unique_ptr<LogCapture> m_log;
};

std::unique_ptr<Stream> TestServiceApi::followStream(const std::string& id, const std::string& query, int headMs) const
{
    auto stream = std::make_unique<Stream>(m_api->port);
    if (!stream->connection.send("GET " + servicePath(id, "log/stream") + query
                                 + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_api->token + "\r\n\r\n"))
        return nullptr;
    // The result is left aside on purpose: a stream whose head is late is still returned, and the
    // caller's next readUntil() goes on from there. With headMs 0 the loop is not entered at all,
    // so not one byte is taken from the socket.
    stream->reader.readUntil(0, headMs);
    return stream;
}

void TestServiceApi::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
}

void TestServiceApi::init()
{
    // Emptied before the fixture is made, so what its set-up logs belongs to the new test.
    LogCapture::clear();
    m_api = std::make_unique<ApiFixture>();
    // The first service keeps running until it is stopped, the second ends by itself with code 3,
    // so the tests have one of each kind. The doubled backslash puts the two characters \n into
    // the arguments, and they come out as the end of a line.
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--out first\\n --sleep -1"),
                           ApiFixture::service(SecondId, "second", "--exit 3") });
}

void TestServiceApi::cleanup()
{
    // Called after a failed test too. Without it init() would build the next fixture while the old
    // one still lives, as an assignment destroys the old object only after the new one is
    // complete.
    m_api.reset();
}

void TestServiceApi::tokens_data()
{
    // The status column is what a request with the right token gets; the refusals are the same for
    // all rows and stand in the test.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");

    QTest::newRow("services") << "GET"
                              << "/api/v1/services" << 200;
    // The actions go to the service that ends by itself, so rows that start it leave no program
    // running on.
    QTest::newRow("start") << "POST" << QString::fromStdString(servicePath(SecondId, "start")) << 200;
    QTest::newRow("stop") << "POST" << QString::fromStdString(servicePath(SecondId, "stop")) << 200;
    QTest::newRow("restart") << "POST" << QString::fromStdString(servicePath(SecondId, "restart")) << 200;
    QTest::newRow("log") << "GET" << QString::fromStdString(servicePath(SecondId, "log")) << 200;
    // A GET would not come to an end, as the stream stays open; a HEAD goes through the same token
    // check and returns.
    QTest::newRow("stream, HEAD") << "HEAD" << QString::fromStdString(servicePath(SecondId, "log/stream")) << 200;
    QTest::newRow("metrics") << "GET"
                             << "/metrics" << 200;
    // Without the token this path answers 401 like the others, and only a caller with the token
    // learns that there is nothing here.
    QTest::newRow("unknown API path") << "GET"
                                      << "/api/v2/anything" << 404;
}

// Every route refuses a request without the token or with a wrong one, and answers with it.
void TestServiceApi::tokens()
{
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(int, status);
    m_api->start();

    // Sends the row's request with the given headers, so refused and accepted requests differ in
    // nothing but their Authorization.
    const auto send = [&](const httplib::Headers& headers) {
        return m_api->request([&](httplib::Client& http) {
            const std::string path = target.toStdString();
            if (method == QLatin1String("POST"))
                return http.Post(path.c_str(), headers, std::string(), "text/plain");
            if (method == QLatin1String("HEAD"))
                return http.Head(path.c_str(), headers);
            return http.Get(path.c_str(), headers);
        });
    };
    // Refused in turn are no header at all, a wrong value, the token's first 63 characters, the
    // right token under another scheme, and the scheme with no blank before the token. A
    // comparison that stopped at the shorter text would let the third one through.
    const std::string wrong(64, 'a');
    for (const httplib::Headers& refused :
         { httplib::Headers(), m_api->bearer(wrong), m_api->bearer(m_api->token.substr(0, 63)),
           httplib::Headers { { "Authorization", "Basic " + m_api->token } },
           httplib::Headers { { "Authorization", "Bearer" + m_api->token } } }) {
        const httplib::Result result = send(refused);
        QVERIFY(result);
        QCOMPARE(result->status, 401);
        QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json"));
        QCOMPARE(result->get_header_value("WWW-Authenticate"), std::string("Bearer"));
        // A reply to HEAD carries no body, so there the status and the headers must do.
        if (method != QLatin1String("HEAD"))
            QCOMPARE(result->body, Unauthorized);
    }
    // Comes after the five refusals, so it also shows that wrong tokens do not shut out the right
    // one.
    const httplib::Result result = send(m_api->authorized());
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // The scheme's name is not case-sensitive.
    const httplib::Result lower = send({ { "Authorization", "bearer  " + m_api->token } });
    // Two blanks stood between the scheme and the token, so the number of them does not matter
    // either.
    QVERIFY(lower);
    QCOMPARE(lower->status, status);
}

void TestServiceApi::tokenWithAnythingAfterIt_data()
{
    QTest::addColumn<QByteArray>("after"); // sent as it is, right after the token
    QTest::addColumn<int>("status");

    QTest::newRow("nothing") << QByteArray() << 200;
    // Blanks and tabs at the end of a header are no part of its value.
    QTest::newRow("blanks") << QByteArray("  ") << 200;
    QTest::newRow("a tab at the end") << QByteArray(" \t") << 200;
    // The token itself is complete in these rows, so a check that only looked at how the value
    // begins would accept them.
    QTest::newRow("a letter") << QByteArray("x") << 401;
    QTest::newRow("a hex digit") << QByteArray("a") << 401;
    QTest::newRow(":admin") << QByteArray(":admin") << 401;
    QTest::newRow("a tab and more") << QByteArray("\tx") << 401;
    QTest::newRow("a blank and more") << QByteArray(" x") << 401;
    // A byte no header may hold makes the request malformed: refused, or the connection closed.
    QTest::newRow("a NUL byte") << QByteArray("\0x", 2) << 400;
    // QTest calls the _data slots before init(), when there is no fixture and no token yet, so the
    // row holds the word TOKEN and the test puts the real one in its place.
    QTest::newRow("a second token") << QByteArray(" TOKEN") << 401;
}

// The token is the whole of what follows the scheme, but for blanks around it: whatever else comes with it is refused.
void TestServiceApi::tokenWithAnythingAfterIt()
{
    QFETCH(QByteArray, after);
    QFETCH(int, status);
    m_api->start();
    // For the last row this makes a blank and the token once more; the other rows hold no TOKEN
    // and go out unchanged.
    const std::string sent = after.replace("TOKEN", QByteArray::fromStdString(m_api->token)).toStdString();
    RawConnection connection(m_api->port);
    QVERIFY(connection.isConnected());
    // Written to the socket by hand, so the bytes after the token arrive exactly as the row has
    // them, the NUL included.
    QVERIFY(connection.send("GET /api/v1/services HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_api->token + sent
                            + "\r\n\r\n"));
    std::string body;
    const int got = connection.readReply(std::chrono::seconds(30), &body);
    if (status == 400) {
        // A connection closed without a reply shows as status 0, which is as good a refusal as the
        // 400.
        QVERIFY2(got == 400 || got == 0, qPrintable(QString::number(got)));
        return;
    }
    QCOMPARE(got, status);
    if (status == 401)
        QCOMPARE(body, Unauthorized);
}

void TestServiceApi::servicesInRowOrderWithTheirSettings()
{
    nlohmann::json first = ApiFixture::service(FirstId, "first", "--sleep -1");
    // In nlohmann::json a braced list of pairs that start with a text becomes an object, while a
    // list of plain texts, as for argv below, becomes an array. REMOVED has null instead of a
    // value, and its name must be listed all the same.
    first["env"] = { { "SECRET_TOKEN", "hunter2-value" }, { "REMOVED", nullptr } };
    first["stopTimeout"] = 500;
    first["restartOn"] = "failure";
    first["argv"] = { "--sleep", "-1" };
    first["workdir"] = "work";
    m_api->writeServices({ first, ApiFixture::service(SecondId, "second", "--exit 3") });
    m_api->start();

    const httplib::Result result = m_api->get("/api/v1/services");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json"));
    // No environment value leaves, whatever its name.
    QVERIFY(result->body.find("hunter2-value") == std::string::npos);
    const nlohmann::json list = nlohmann::json::parse(result->body);
    QCOMPARE(list["services"].size(), std::size_t(2));
    // The lists are const, and a missing member cannot be read from a const object, so each member
    // compared below has to be in the reply.
    const nlohmann::json& object = list["services"][0];
    QCOMPARE(object["id"].get<std::string>(), FirstId);
    QCOMPARE(list["services"][1]["id"].get<std::string>(), SecondId);

    JSON_COMPARE(object["name"], nlohmann::json("first"));
    JSON_COMPARE(object["bin"], nlohmann::json(TENDWELL_CHILD_PATH));
    JSON_COMPARE(object["args"], nlohmann::json("--sleep -1"));
    JSON_COMPARE(object["encode"], nlohmann::json("UTF-8"));
    JSON_COMPARE(object["autostart"], nlohmann::json(false));
    JSON_COMPARE(object["autorestart"], nlohmann::json(false));
    JSON_COMPARE(object["stopTimeout"], nlohmann::json(500));
    JSON_COMPARE(object["restartOn"], nlohmann::json("failure"));
    JSON_COMPARE(object["argv"], nlohmann::json({ "--sleep", "-1" }));
    JSON_COMPARE(object["workdir"], nlohmann::json("work"));
    // The names come sorted, so REMOVED stands first although it was written second.
    JSON_COMPARE(object["envNames"], nlohmann::json({ "REMOVED", "SECRET_TOKEN" }));
    QVERIFY(!object.contains("env"));
    // Members at their defaults are not listed, as the file does not hold them.
    QVERIFY(!object.contains("restartDelay"));
    QVERIFY(!list["services"][1].contains("stopTimeout"));
    // Unlike the members left out at their defaults, this one is there even when it is empty.
    JSON_COMPARE(list["services"][1]["envNames"], nlohmann::json::array());

    // The service has not run yet: what has no value is null, so it cannot be mistaken for a
    // measured 0, while the uptime and the restarts begin at 0.
    JSON_COMPARE(object["state"], nlohmann::json("stopped"));
    QVERIFY(object["pid"].is_null());
    QVERIFY(object["lastExitCode"].is_null());
    QVERIFY(object["cpuPercent"].is_null());
    QVERIFY(object["residentBytes"].is_null());
    QVERIFY(object["reason"].is_null());
    JSON_COMPARE(object["uptimeMs"], nlohmann::json(0));
    JSON_COMPARE(object["restarts"], nlohmann::json(0));
}

void TestServiceApi::statusOfARunningAndAnEndedService()
{
    // The child writes its own pid here, which gives the test a source for it that does not pass
    // through the center.
    const QString pidFile = m_api->path(QStringLiteral("first.pid"));
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--pid-file " + pidFile.toStdString() + " --sleep -1"),
                           ApiFixture::service(SecondId, "second", "--exit 3") });
    m_api->start();
    QCOMPARE(m_api->post(servicePath(FirstId, "start"))->body, Ok);
    QCOMPARE(m_api->post(servicePath(SecondId, "start"))->body, Ok);
    QTRY_VERIFY(QFile::exists(pidFile));
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    // The program's own id, never its launcher's.
    JSON_TRY_COMPARE(m_api->serviceObject(FirstId)["pid"], nlohmann::json(pid));
    // Taken once the pid is right, so the state compared next belongs to the run just started.
    const nlohmann::json running = m_api->serviceObject(FirstId);
    JSON_COMPARE(running["state"], nlohmann::json("running"));
    // The uptime may still be 0 ms when the pid first shows, so it is polled rather than compared
    // at once.
    QTRY_VERIFY(m_api->serviceObject(FirstId).value("uptimeMs", 0) > 0);

    QTRY_COMPARE(m_api->stateOf(SecondId), std::string("stopped"));
    // The exit code outlasts the run, the pid does not: a finished service keeps the 3 and shows
    // null for its program.
    const nlohmann::json ended = m_api->serviceObject(SecondId);
    JSON_COMPARE(ended["lastExitCode"], nlohmann::json(3));
    QVERIFY(ended["pid"].is_null());
}

// Failed, with the reason, from the failed launch until the next attempt; a run's end has no reason.
void TestServiceApi::aFailedLaunchIsFailedWithItsReason()
{
    nlohmann::json retried = ApiFixture::service(FirstId, "first", "");
    retried["bin"] = "no-such-program";
    retried["autorestart"] = true;
    // The next attempt is a minute away, far longer than the checks take, so the failed state
    // holds still while it is compared.
    retried["restartDelay"] = 60000;
    nlohmann::json once = ApiFixture::service(SecondId, "second", "");
    // Fails for another cause than the first service, so the two reasons can be told apart in one
    // test.
    once["workdir"] = "no-such-folder";
    m_api->writeServices({ retried, once });
    m_api->start();
    QCOMPARE(m_api->post(servicePath(FirstId, "start"))->body, Ok);
    QCOMPARE(m_api->post(servicePath(SecondId, "start"))->body, Ok);
    // A launch that failed leaves 255 as its exit code; waiting for it makes sure that the attempt
    // is over before state and reason are read.
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"] == nlohmann::json(255));
    const nlohmann::json first = m_api->serviceObject(FirstId);
    JSON_COMPARE(first["state"], nlohmann::json("failed"));
    JSON_COMPARE(first["reason"], nlohmann::json("not found"));
    QTRY_VERIFY(m_api->serviceObject(SecondId)["lastExitCode"] == nlohmann::json(255));
    JSON_COMPARE(m_api->serviceObject(SecondId)["state"], nlohmann::json("failed"));
    JSON_COMPARE(m_api->serviceObject(SecondId)["reason"], nlohmann::json("working folder missing"));

    // Stopped, it is no longer failed, and says no reason.
    QCOMPARE(m_api->post(servicePath(FirstId, "stop"))->body, Ok);
    QTRY_COMPARE(m_api->stateOf(FirstId), std::string("stopped"));
    QVERIFY(m_api->serviceObject(FirstId)["reason"].is_null());
}

// The dependency cannot be launched: its dependent, switched on with it, waits and says for which.
void TestServiceApi::aServiceWaitingForItsDependency()
{
    nlohmann::json broken = ApiFixture::service(FirstId, "first", "");
    broken["bin"] = m_api->path(QStringLiteral("no-such-program")).toStdString();
    nlohmann::json dependent = ApiFixture::service(SecondId, "second", "--sleep -1");
    // A braced list with a single text becomes an array of one, and the id goes in with its
    // braces, as the services file holds it.
    dependent["dependsOn"] = { FirstId };
    m_api->writeServices({ broken, dependent });
    m_api->start();
    // While nothing waits the member is missing, not null, so contains() is the right question.
    QVERIFY(!m_api->serviceObject(SecondId).contains("waitingFor"));
    // Only the dependent is started here. That the first service reaches "failed" below shows that
    // the center tried to launch the dependency itself.
    QCOMPARE(m_api->post(servicePath(SecondId, "start"))->body, Ok);
    QTRY_COMPARE(m_api->stateOf(FirstId), std::string("failed"));
    const nlohmann::json waiting = m_api->serviceObject(SecondId);
    JSON_COMPARE(waiting["state"], nlohmann::json("waitingForDependency"));
    JSON_COMPARE(waiting["waitingFor"], nlohmann::json(FirstId));
    JSON_COMPARE(waiting["dependsOn"], nlohmann::json({ FirstId }));
    QVERIFY(waiting["pid"].is_null());
    QVERIFY(!m_api->serviceObject(FirstId).contains("waitingFor"));
}

// Its program runs, but has not said the line it is waited for: "starting", up and not ready.
void TestServiceApi::aServiceNotReadyYet()
{
    // The program prints "booting", which ^listening does not match, and then runs on, so it
    // cannot become ready during the test.
    nlohmann::json quiet = ApiFixture::service(FirstId, "first", "--out booting\\n --sleep -1");
    quiet["ready"] = { { "logLine", "^listening" } };
    m_api->writeServices({ quiet });
    m_api->start();
    QCOMPARE(m_api->post(servicePath(FirstId, "start"))->body, Ok);
    // A pid shows that the program is up, so a state of "starting" after this can only come from
    // the missing line and not from a launch still under way.
    QTRY_VERIFY(m_api->pidOf(FirstId) > 0);
    const nlohmann::json starting = m_api->serviceObject(FirstId);
    JSON_COMPARE(starting["state"], nlohmann::json("starting"));
    JSON_COMPARE(starting["ready"], nlohmann::json({ { "logLine", "^listening" } }));
    JSON_COMPARE(starting["isReady"], nlohmann::json(false));
    const std::string body = m_api->get("/metrics")->body;
    // Ends with the blank before the value, so with the value and "\n" added the search takes in
    // the whole rest of the sample line: a 10 would not pass for a 1.
    const std::string labels = "{id=\"" + FirstId + "\",name=\"first\"} ";
    QVERIFY(body.find("tendwell_service_up" + labels + "1\n") != std::string::npos);
    QVERIFY(body.find("tendwell_service_ready" + labels + "0\n") != std::string::npos);
}

// The check as the file holds it, with the course of the current run's probes beside it; the failures counted.
void TestServiceApi::aServiceWithAHealthCheck()
{
    // Switches the probe's outcome: the child waits for this file and then exits with 0, so
    // without it the probe hangs until its 300 ms are over.
    const QString marker = m_api->path(QStringLiteral("healthy"));
    QVERIFY(writeFile(marker, "yes\n"));
    nlohmann::json checked = ApiFixture::service(FirstId, "first", "--sleep -1");
    // Two failures in a row make the service unhealthy. With restartOnUnhealthy off the run goes
    // on, so the service can be seen both unhealthy and running, and can recover in the same run.
    const nlohmann::json health { { "exec",
                                    { TENDWELL_CHILD_PATH, "--wait-file", marker.toStdString(), "--exit", "0" } },
                                  { "intervalMs", 100 },
                                  { "timeoutMs", 300 },
                                  { "failures", 2 },
                                  { "restartOnUnhealthy", false } };
    checked["health"] = health;
    m_api->writeServices({ checked, ApiFixture::service(SecondId, "second", "") });
    m_api->start();
    nlohmann::json shown = m_api->serviceObject(FirstId);
    // The reply must equal the settings as written with three members of its own added, so a
    // setting that was lost or changed on the way fails the comparison too.
    nlohmann::json expected = health;
    expected["last"] = nullptr;
    expected["failuresInRow"] = 0;
    expected["unhealthy"] = false;
    JSON_COMPARE(shown["health"], expected);
    JSON_COMPARE(shown["isReady"], nlohmann::json(false));
    QVERIFY(!m_api->serviceObject(SecondId).contains("health"));

    QCOMPARE(m_api->post(servicePath(FirstId, "start"))->body, Ok);
    // Null until the first probe has ended; after that it is an object with the time, the result
    // and a text.
    QTRY_VERIFY(m_api->serviceObject(FirstId)["health"]["last"].is_object());
    shown = m_api->serviceObject(FirstId);
    JSON_COMPARE(shown["isReady"], nlohmann::json(true));
    const nlohmann::json last = shown["health"]["last"];
    JSON_COMPARE(last["ok"], nlohmann::json(true));
    JSON_COMPARE(last["text"], nlohmann::json("exit code 0"));
    const QDateTime at
        = QDateTime::fromString(QString::fromStdString(last["at"].get<std::string>()), Qt::ISODateWithMs);
    QVERIFY(at.isValid());
    // A text without a zone would be read as local time, so this holds only when the reply itself
    // says that it is UTC.
    QCOMPARE(at.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(at.msecsTo(QDateTime::currentDateTimeUtc())) < 60000);

    QVERIFY(QFile::remove(marker));
    QTRY_VERIFY_WITH_TIMEOUT(m_api->serviceObject(FirstId)["health"]["unhealthy"] == nlohmann::json(true), 15000);
    shown = m_api->serviceObject(FirstId);
    JSON_COMPARE(shown["health"]["last"]["ok"], nlohmann::json(false));
    JSON_COMPARE(shown["health"]["last"]["text"], nlohmann::json("no result within 300 ms"));
    // Probes go on between the poll and this request, so the count may already be past the two
    // that were needed.
    QVERIFY(shown["health"]["failuresInRow"].get<int>() >= 2);
    JSON_COMPARE(shown["state"], nlohmann::json("running"));
    const std::string body = m_api->get("/metrics")->body;
    const std::string help = "# HELP tendwell_service_health_failures_total ";
    QVERIFY(body.find(help) != std::string::npos);
    QVERIFY(body.find("# TYPE tendwell_service_health_failures_total counter\n") != std::string::npos);
    const std::string sample = "tendwell_service_health_failures_total{id=\"" + FirstId + "\",name=\"first\"} ";
    const std::size_t found = body.find(sample);
    QVERIFY(found != std::string::npos);
    // The text from here on starts with the value; stoll() reads its digits and stops at the end
    // of the line.
    QVERIFY(std::stoll(body.substr(found + sample.size())) >= 2);
    // A service without a check has the counter as well, at 0.
    QVERIFY(body.find("tendwell_service_health_failures_total{id=\"" + SecondId + "\",name=\"second\"} 0\n")
            != std::string::npos);

    // Healthy again: the row starts afresh, the counter keeps what failed.
    QVERIFY(writeFile(marker, "yes\n"));
    QTRY_VERIFY(m_api->serviceObject(FirstId)["health"]["unhealthy"] == nlohmann::json(false));
    shown = m_api->serviceObject(FirstId);
    JSON_COMPARE(shown["health"]["failuresInRow"], nlohmann::json(0));
    JSON_COMPARE(shown["health"]["last"]["ok"], nlohmann::json(true));
    // Asked for again after the recovery: unlike failuresInRow, which is back at 0, a counter must
    // not fall.
    const std::string after = m_api->get("/metrics")->body;
    const std::size_t counted = after.find(sample);
    QVERIFY(counted != std::string::npos);
    QVERIFY(std::stoll(after.substr(counted + sample.size())) >= 2);
}

// An action does what the switch does: a start runs it, a stop ends it, a restart ends the run and starts another.
void TestServiceApi::actions()
{
    const QString pidFile = m_api->path(QStringLiteral("first.pid"));
    m_api->writeServices(
        { ApiFixture::service(FirstId, "first", "--pid-file " + pidFile.toStdString() + " --sleep -1") });
    m_api->start();

    httplib::Result result = m_api->post(servicePath(FirstId, "start"));
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(result->body, Ok);
    QCOMPARE(result->get_header_value("Content-Type"), std::string("application/json"));
    QTRY_COMPARE(m_api->stateOf(FirstId), std::string("running"));
    QTRY_VERIFY(m_api->pidOf(FirstId) > 0);
    // Kept to tell the second run from the first, since the state reads "running" in both.
    const qint64 firstPid = m_api->pidOf(FirstId);

    QCOMPARE(m_api->post(servicePath(FirstId, "restart"))->body, Ok);
    // Both conditions are needed: between the two runs there may be no program, and before the old
    // one has ended its pid still shows.
    QTRY_VERIFY(m_api->pidOf(FirstId) > 0 && m_api->pidOf(FirstId) != firstPid);
    QCOMPARE(m_api->stateOf(FirstId), std::string("running"));
    // A restart asked for by hand is no automatic one, so the count stays at 0.
    JSON_COMPARE(m_api->serviceObject(FirstId)["restarts"], nlohmann::json(0));

    QCOMPARE(m_api->post(servicePath(FirstId, "stop"))->body, Ok);
    QTRY_COMPARE(m_api->stateOf(FirstId), std::string("stopped"));
    QVERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());
}

void TestServiceApi::ids_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("found");

    // Rows come in two accepted forms, the id bare and the id with both braces escaped for the
    // URL; the upper case row changes a single letter, as the rest of this id is digits and
    // dashes.
    QTest::newRow("without braces") << QString::fromStdString(bare(SecondId)) << true;
    QTest::newRow("braced, percent-encoded") << "%7B" + QString::fromStdString(bare(SecondId)) + "%7D" << true;
    QTest::newRow("braced, lower-case escapes") << "%7b" + QString::fromStdString(bare(SecondId)) + "%7d" << true;
    QTest::newRow("upper case") << QString::fromStdString(bare(SecondId)).toUpper() << true;
    QTest::newRow("unknown") << "00000000-0000-4000-8000-000000000000" << false;
    // The braces go together or not at all: one alone is not quietly taken off.
    QTest::newRow("one brace") << "%7B" + QString::fromStdString(bare(SecondId)) << false;
    QTest::newRow("a name") << "second" << false;
}

void TestServiceApi::ids()
{
    QFETCH(QString, given);
    QFETCH(bool, found);
    m_api->start();

    const std::string base = "/api/v1/services/" + given.toStdString();
    for (const char* rest : { "/start", "/stop", "/restart" }) {
        const httplib::Result result = m_api->request([&](httplib::Client& http) {
            // Has the client send the path as the row holds it, so it is the center that has to
            // undo the escapes, in capitals or not.
            http.set_url_encode(false);
            return http.Post((base + rest).c_str(), m_api->authorized(), std::string(), "text/plain");
        });
        QVERIFY(result);
        QCOMPARE(result->status, found ? 200 : 404);
        QCOMPARE(result->body, found ? Ok : NoSuchService);
    }
    // Asked with HEAD because the stream would not end; with no body to compare, the status alone
    // tells whether the id was found.
    for (const char* rest : { "/log", "/log/stream" }) {
        const httplib::Result result = m_api->request([&](httplib::Client& http) {
            http.set_url_encode(false);
            return http.Head((base + rest).c_str(), m_api->authorized());
        });
        QVERIFY(result);
        QCOMPARE(result->status, found ? 200 : 404);
    }
}

void TestServiceApi::wrongMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");

    // A new service's members are its body.
    QTest::newRow("POST services without a body") << "POST"
                                                  << "/api/v1/services" << 400;
    // A path that exists answers a wrong method with 405; an action or a path that does not exist
    // answers 404 below.
    QTest::newRow("POST metrics") << "POST"
                                  << "/metrics" << 405;
    QTest::newRow("GET start") << "GET" << QString::fromStdString(servicePath(FirstId, "start")) << 405;
    QTest::newRow("POST log") << "POST" << QString::fromStdString(servicePath(FirstId, "log")) << 405;
    QTest::newRow("unknown action") << "POST" << QString::fromStdString(servicePath(FirstId, "pause")) << 404;
    QTest::newRow("no action") << "POST" << QString::fromStdString("/api/v1/services/" + bare(FirstId)) << 404;
    // As before the API: methods no route takes find nothing.
    QTest::newRow("PUT") << "PUT" << QString::fromStdString(servicePath(FirstId, "start")) << 404;
}

void TestServiceApi::wrongMethods()
{
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(int, status);
    m_api->start();
    const std::string path = target.toStdString();
    const httplib::Result result = m_api->request([&](httplib::Client& http) {
        if (method == QLatin1String("GET"))
            return http.Get(path.c_str(), m_api->authorized());
        if (method == QLatin1String("PUT"))
            return http.Put(path.c_str(), m_api->authorized(), std::string(), "text/plain");
        return http.Post(path.c_str(), m_api->authorized(), std::string(), "text/plain");
    });
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // Looked at after each row, so a refused request has not started the service on its way.
    QCOMPARE(m_api->stateOf(FirstId), std::string("stopped"));
}

// Oldest first, from the rotated files on into the current one, each line with the time it was read.
void TestServiceApi::logFromTheFiles()
{
    nlohmann::json flood = ApiFixture::service(FirstId, "first", "--flood 3000");
    flood["logMaxBytes"] = 4096;
    flood["logKeep"] = 100;
    m_api->writeServices({ flood });
    m_api->start();
    m_api->post(servicePath(FirstId, "start"));
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());
    // Proves that the log was rotated several times; without it the test could pass on a single
    // file.
    QVERIFY(QFile::exists(m_api->logsDir() + QStringLiteral("/") + QString::fromStdString(bare(FirstId))
                          + QStringLiteral(".log.3")));

    const nlohmann::json all = m_api->getJson(servicePath(FirstId, "log?lines=5000"));
    QVERIFY(all.is_object());
    const QStringList lines = texts(all["lines"]);
    // The 3000 lines of the flood and one line each for the start and the end; the 5000 asked for
    // are more than there are.
    QCOMPARE(lines.size(), 3002);
    QCOMPARE(lines.first(), QStringLiteral("程序启动"));
    QCOMPARE(lines.mid(1, 3000), floodLines(1, 3000));
    QVERIFY(lines.last().startsWith(QStringLiteral("程序退出，退出代码:0")));
    for (const nlohmann::json& line : all["lines"])
        QVERIFY(TimeShape.match(QString::fromStdString(line["time"].get<std::string>())).hasMatch());

    const nlohmann::json some = m_api->getJson(servicePath(FirstId, "log?lines=3"));
    QCOMPARE(texts(some["lines"]),
             (QStringList { QStringLiteral("line 2999"), QStringLiteral("line 3000"), lines.last() }));

    // As after the log was turned off and on: no current file until the next line, the older ones still read.
    const QString current
        = m_api->logsDir() + QStringLiteral("/") + QString::fromStdString(bare(FirstId)) + QStringLiteral(".log");
    // Each line ends with one newline, so this is the number of lines that will go with the
    // current file.
    const int inCurrent = readFile(current).count('\n');
    QVERIFY(inCurrent > 0 && inCurrent < 3000);
    QVERIFY(QFile::remove(current));
    const nlohmann::json older = m_api->getJson(servicePath(FirstId, "log?lines=3"));
    QCOMPARE(texts(older["lines"]), lines.mid(lines.size() - inCurrent - 3, 3));
}

// The page alone shows what a program coloured: the files and the API hold its text.
void TestServiceApi::coloursStayOutOfTheLogAndItsFiles()
{
    m_api->writeServices(
        { ApiFixture::service(FirstId, "first", R"(--out \x1b[1;31mred\x1b[0m,plain\x1b]0;title\x07\n)") });
    m_api->start();
    m_api->post(servicePath(FirstId, "start"));
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());
    const nlohmann::json log = m_api->getJson(servicePath(FirstId, "log?lines=3"));
    // The log has three lines, the start, the text and the end, so index 1 is the program's own.
    // The colour codes and the whole title sequence up to \x07 are gone, with the comma between
    // them kept.
    QCOMPARE(texts(log["lines"]).mid(1, 1), QStringList { QStringLiteral("red,plain") });
    const QByteArray file = readFile(m_api->logsDir() + QStringLiteral("/") + QString::fromStdString(bare(FirstId))
                                     + QStringLiteral(".log"));
    // The blank in front is the one between the time and the text, so nothing is left over at the
    // beginning of the line either.
    QVERIFY2(file.contains(" red,plain\n"), file.constData());
    QVERIFY(!file.contains('\x1b'));
}

// Quotes, backslashes, control characters and characters beyond the BMP, written as the JSON library writes them.
void TestServiceApi::textsAreEscapedAsJson()
{
    // The literal is split after \x01 because a hex escape takes all the hex digits that follow it
    // and would swallow the "e".
    const std::string printed = "a\"b\\c\td\x01"
                                "e\xe4\xb8\xad\xf0\x9f\x98\x80";
    m_api->writeServices(
        { ApiFixture::service(FirstId, "first", R"(--out a"b\\c\td\x01e\xe4\xb8\xad\xf0\x9f\x98\x80\n)") });
    m_api->start();
    m_api->post(servicePath(FirstId, "start"));
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());
    // The last two lines are the printed one and the end line, so the text looked for is at index
    // 0.
    const httplib::Result log = m_api->get(servicePath(FirstId, "log?lines=2"));
    QVERIFY(log);
    // Searched for in the raw body, as parsing would hide a different but equally valid escape.
    // The closing brace shows that the text is the last member.
    QVERIFY2(log->body.find(",\"text\":" + nlohmann::json(printed).dump() + "}") != std::string::npos,
             log->body.c_str());
    JSON_COMPARE(nlohmann::json::parse(log->body)["lines"][0]["text"], nlohmann::json(printed));
}

void TestServiceApi::logLinesParameter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count");

    QTest::newRow("default") << "" << 200 << 100;
    // Zero is a valid number and gives an empty list, not the default.
    QTest::newRow("none") << "?lines=0" << 200 << 0;
    QTest::newRow("one") << "?lines=1" << 200 << 1;
    QTest::newRow("the most") << "?lines=10000" << 200 << 10000;
    // More than 10000 is cut down to that and not refused.
    QTest::newRow("past the most") << "?lines=20000" << 200 << 10000;
    QTest::newRow("far past the most") << "?lines=999999999" << 200 << 10000;
    QTest::newRow("negative") << "?lines=-1" << 400 << 0;
    QTest::newRow("not a number") << "?lines=ten" << 400 << 0;
    // Twenty nines do not fit into 64 bits, so this is refused as no usable number, whereas
    // 999999999 above is merely too large a wish.
    QTest::newRow("too many digits") << "?lines=99999999999999999999" << 400 << 0;
}

void TestServiceApi::logLinesParameter()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(int, count);
    // With the start and end lines the log holds 12002, more than the 10000 a reply gives at most,
    // so the count shows the limit and not the length of the log.
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--flood 12000") });
    m_api->start();
    m_api->post(servicePath(FirstId, "start"));
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());

    const httplib::Result result = m_api->get(servicePath(FirstId, "log" + query.toStdString()));
    QVERIFY(result);
    QCOMPARE(result->status, status);
    if (status != 200)
        return;
    const QStringList lines = texts(nlohmann::json::parse(result->body)["lines"]);
    QCOMPARE(lines.size(), count);
    // The last line is the end line, so the flood's last one stands before it: for the default of
    // 100 at index 98. With a count of 0 or 1 there is no such index.
    if (count > 1)
        QCOMPARE(lines.at(count - 2), QStringLiteral("line 12000"));
}

void TestServiceApi::aNulIsPartOfTheLine()
{
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--hex 6e756c5b005d656e640a") });
    m_api->start();
    const auto stream = followStream(FirstId);
    QVERIFY(stream);
    EventReader& reader = stream->reader;
    m_api->post(servicePath(FirstId, "start"));
    // The start line is the first event, the program's line the second.
    QVERIFY(reader.readUntil(2, 10000));
    // The length has to be given: built from the literal alone, the string would stop at the NUL
    // after four characters instead of holding all nine.
    const std::string whole("nul[\0]end", 9);
    QCOMPARE(reader.events[1]["text"].get<std::string>(), whole);
    QTRY_VERIFY(m_api->serviceObject(FirstId)["lastExitCode"].is_number());
    // Read back through the log route as well, so the NUL must also survive being written and read
    // there.
    const nlohmann::json log = m_api->getJson(servicePath(FirstId, "log?lines=3"));
    QCOMPARE(log["lines"][1]["text"].get<std::string>(), whole);
}

// 400 lines of 20 KB, read at a pace that takes longer than the write timeout: the whole reply comes, in chunks that
// each hold a part, never the whole body.
void TestServiceApi::aLongLogReachesASlowReaderInBoundedChunks()
{
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--exit 0") });
    // The log is laid down before the center starts, so its folder may not be there yet. The
    // service itself is not started in this test.
    QDir().mkpath(m_api->logsDir());
    QByteArray content;
    for (int i = 0; i < 400; ++i)
        content += "2026-12-31 14:03:07.123 " + QByteArray::number(i) + QByteArray(20000, 'x') + '\n';
    QVERIFY(writeFile(m_api->logsDir() + QStringLiteral("/") + QString::fromStdString(bare(FirstId))
                          + QStringLiteral(".log"),
                      content));
    m_api->start();
    RawConnection connection(m_api->port);
    const int small = 16 * 1024;
    // With a small receive buffer the kernel cannot take in much ahead of the reader, so the slow
    // pace reaches the server's writes.
    setsockopt(connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // "Connection: close" makes the server close after the reply, and that end is what stops the
    // loop below.
    QVERIFY(connection.send("GET " + servicePath(FirstId, "log?lines=10000")
                            + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + m_api->token
                            + "\r\n\r\n"));
    std::string received;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        char buffer[16 * 1024];
        const ssize_t n = recv(connection.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
        // About 1 MB/s, so that the reply takes some 6 s.
        if (received.size() % (64 * 1024) < std::size_t(n))
            QThread::msleep(60);
    }
    // Makes sure that the reading really was slow; a fast one would say nothing about the write
    // timeout.
    QVERIFY2(timer.elapsed() > 5000, qPrintable(QString::number(timer.elapsed())));
    const std::size_t headEnd = received.find("\r\n\r\n");
    QVERIFY(headEnd != std::string::npos);
    const std::string head = received.substr(0, headEnd + 4);
    QVERIFY2(head.find("Transfer-Encoding: chunked\r\n") != std::string::npos, head.c_str());
    QVERIFY(head.find("Content-Length") == std::string::npos);
    std::string body;
    std::size_t largest = 0;
    // Undoes the chunked encoding: a size in hex, "\r\n", that many bytes, "\r\n". A size of "1a"
    // means 26 bytes, so the next chunk starts 2 + 26 + 2 after the end of the digits. Size 0 ends
    // the body.
    for (std::size_t at = headEnd + 4;;) {
        const std::size_t sizeEnd = received.find("\r\n", at);
        QVERIFY(sizeEnd != std::string::npos);
        const std::size_t size = std::stoul(received.substr(at, sizeEnd - at), nullptr, 16);
        if (size == 0)
            break;
        largest = std::max(largest, size);
        body += received.substr(sizeEnd + 2, size);
        at = sizeEnd + 2 + size + 2;
    }
    // A part and one line beyond it, at most.
    QVERIFY2(largest <= LogReply::kPartBytes + 6 * LogTail::kMaxLineBytes, qPrintable(QString::number(largest)));
    // A body that lost a part gives a discarded value here instead of an exception, and fails the
    // next check.
    const nlohmann::json log = nlohmann::json::parse(body, nullptr, false);
    QVERIFY(log.is_object());
    QCOMPARE(int(log["lines"].size()), 400);
    QVERIFY(log["position"].is_number_integer());
    const QString last = QString::fromStdString(log["lines"][399]["text"].get<std::string>());
    QVERIFY(last.startsWith(QStringLiteral("399xxx")));
    // The lines are longer than what is kept of one, so they come cut, with an ellipsis at the
    // end.
    QVERIFY(last.endsWith(QChar(0x2026)));
}

// The stream opened first, the log read while the lines come: the log's lines and the streamed ones past its position
// are every line once, in order; after= leaves out the lines up to its number.
void TestServiceApi::theLogsPositionJoinsTheStream()
{
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--flood-lines 20000") });
    m_api->start();
    // Both streams are opened before the start, so the flood's first lines cannot pass them by.
    const auto stream = followStream(FirstId);
    QVERIFY(stream);
    EventReader& reader = stream->reader;
    const auto later = followStream(FirstId, "?after=3");
    QVERIFY(later);
    EventReader& afterReader = later->reader;
    m_api->post(servicePath(FirstId, "start"));
    // A hundred events show that the flood is under way, so the log is read while lines are still
    // coming.
    QVERIFY(reader.readUntil(100, 10000));
    const nlohmann::json log = m_api->getJson(servicePath(FirstId, "log?lines=10000"));
    QVERIFY(log.is_object());
    // The number of the newest line in the reply, counted as the stream's ids are; that is what
    // lets a client put the two together.
    const qint64 position = log["position"].get<qint64>();
    QVERIFY(reader.readUntil(20002, 60000));
    const QStringList shown = texts(log["lines"]);
    // Nothing is dropped: the log holds every line up to its position, its newest 10,000 at most.
    QCOMPARE(qint64(shown.size()), std::min<qint64>(position, 10000));
    QStringList all;
    QStringList atTheLogsEnd;
    for (std::size_t i = 0; i < reader.events.size(); ++i) {
        // The ids run from 1 without a gap or a repeat, so a lost or doubled line shows here at
        // once.
        QCOMPARE(reader.ids[i], qint64(i + 1));
        const QString text = QString::fromStdString(reader.events[i]["text"].get<std::string>());
        all << text;
        // Picks the events that the log reply covers: with position 12345 and 10000 lines shown
        // these are ids 2346 to 12345, with position 500 and 500 lines ids 1 to 500.
        if (reader.ids[i] > position - shown.size() && reader.ids[i] <= position)
            atTheLogsEnd << text;
    }
    QCOMPARE(all.mid(1, 20000), floodLines(1, 20000));
    QCOMPARE(atTheLogsEnd, shown);

    QVERIFY(afterReader.readUntil(1, 10000));
    QCOMPARE(afterReader.ids.front(), qint64(4));
    QCOMPARE(afterReader.events.front()["text"].get<std::string>(), std::string("line 3"));
}

// Every line of a flood reaches a client that keeps reading, in order, as the log route gives them.
void TestServiceApi::streamFollowsAFlood()
{
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--flood 50000") });
    m_api->start();
    const auto stream = followStream(FirstId);
    QVERIFY(stream);
    EventReader& reader = stream->reader;
    m_api->post(servicePath(FirstId, "start"));
    // The 50000 lines of the flood with the start and end lines around them.
    QVERIFY(reader.readUntil(50002, 60000));
    QVERIFY(reader.header.find("HTTP/1.1 200 OK\r\n") == 0);
    QVERIFY(reader.header.find("Content-Type: text/event-stream\r\n") != std::string::npos);

    QStringList lines;
    for (const nlohmann::json& event : reader.events) {
        QVERIFY(event.is_object());
        QVERIFY(TimeShape.match(QString::fromStdString(event["time"].get<std::string>())).hasMatch());
        lines << QString::fromStdString(event["text"].get<std::string>());
    }
    QCOMPARE(lines.first(), QStringLiteral("程序启动"));
    QCOMPARE(lines.mid(1, 50000), floodLines(1, 50000));
    QVERIFY(lines.last().startsWith(QStringLiteral("程序退出，退出代码:0")));
    // The same object as the log route's, in the same order of members.
    const httplib::Result log = m_api->get(servicePath(FirstId, "log?lines=1"));
    QVERIFY(log->body.find(R"({"lines":[{"time":")") == 0);
    JSON_COMPARE(nlohmann::json::parse(log->body)["lines"][0]["text"], reader.events.back()["text"]);
    // The program has ended, but the stream stays open, ready for the lines of a next run.
    QVERIFY(!reader.closed);
}

// A client that takes nothing is let go once it falls behind, and what it would have been sent is not kept.
void TestServiceApi::clientThatStopsReadingIsDropped()
{
    m_api->writeServices({ ApiFixture::service(FirstId, "first", "--line-width 200 --flood 2000000") });
    m_api->start();
    // Nothing read, not even the head.
    const auto stalled = followStream(FirstId, std::string(), 0);
    QVERIFY(stalled);
    // Lets the center take the connection before memory is measured, so that what it costs to
    // serve it is part of the starting value.
    QTest::qWait(200);
    const qint64 before = statusValue("VmRSS");
    // The order matters: the peak is reset before the flood, so VmHWM afterwards is the highest
    // value reached during it and not one from an earlier test.
    resetPeakRss();
    m_api->post(servicePath(FirstId, "start"));
    QTRY_VERIFY_WITH_TIMEOUT(m_api->serviceObject(FirstId)["lastExitCode"].is_number(), 120000);
    const qint64 growthKiB = statusValue("VmHWM") - before;
    QVERIFY2(!MemoryIsOurs || growthKiB < 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(growthKiB)));

    // The connection was closed: after what the buffers held, the end comes.
    EventReader& reader = stalled->reader;
    // So many events cannot come, so this call ends with the close or, if there is none, after 30
    // s with closed still false.
    reader.readUntil(1 << 30, 30000);
    QVERIFY(reader.closed);
    QVERIFY(reader.events.size() < 2000000);

    // Every line was still read from the program, and another client is served.
    JSON_COMPARE(m_api->serviceObject(FirstId)["state"], nlohmann::json("stopped"));
    QVERIFY(followStream(SecondId, std::string(), 0));
}

// Each stream may hold its bound of lines, so their number is bounded too; one that ends makes room.
void TestServiceApi::streamsAtOnceAreBounded()
{
    m_api->start();
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < ServiceApi::kMaxFollowers; ++i) {
        // The vector holds the streams open, each in its place; waiting for the head makes sure
        // that it was accepted before the next one asks.
        streams.push_back(followStream(FirstId, std::string(), 2000));
        QVERIFY(streams.back());
        QVERIFY(streams.back()->reader.header.find("HTTP/1.1 200 OK\r\n") == 0);
    }
    // A stream's own reply has no length, so that one is told by its head.
    const auto answer = [&] {
        // The stream is gone when the lambda returns, so a try that was served gives its place
        // back. The head goes first in the result, so the status line can be looked for at
        // position 0.
        const auto extra = followStream(SecondId, std::string(), 10000);
        return extra ? extra->reader.header + extra->reader.pending : std::string();
    };
    const std::string refused = answer();
    QVERIFY2(refused.find("HTTP/1.1 503 ") == 0, refused.c_str());
    QVERIFY(refused.find(R"({"code":1,"desc":"too many streams"})") != std::string::npos);
    // Ends one stream to make room; the center may notice the close a little later, hence the
    // loop.
    streams.pop_back();
    // Tried by hand rather than with QTRY_VERIFY, which asks once more after success: each try is a stream of its
    // own, and the one before may still hold its place then.
    QElapsedTimer waited;
    waited.start();
    bool served = false;
    while (!served && waited.elapsed() < 30000) {
        served = answer().find("HTTP/1.1 200 OK\r\n") == 0;
        if (!served)
            QTest::qWait(50);
    }
    QVERIFY(served);
}

// A runner keeps the list of its service's followers at hand between reads; what a closed client's follower held
// (its strand, with it the center's I/O context) must go with the close, not with the runner's next read or its end.
void TestServiceApi::aClosedStreamLeavesNothingWithTheRunners()
{
    // Works on the tap directly, without a center, so that the moments of taking and closing are
    // in the test's own hands.
    OutputTap tap;
    // Its use count tells who still holds the callback: one for this variable and one more for
    // each copy of the callback alive.
    const auto client = std::make_shared<int>(0);
    int wakes = 0;
    const auto follower = tap.follow(QStringLiteral("svc"), 4, [client, &wakes] { ++wakes; });
    QVERIFY(follower);
    OutputBlock block;
    block.id = QStringLiteral("svc");
    block.utf8 = "one\n";
    block.lines = 1;
    tap.take(block); // this thread stands for the service's runner
    QCOMPARE(wakes, 1);
    // From here on the test still has its pointer to the follower, but the callback in it must be
    // gone.
    tap.unfollow(block.id, follower);
    // Checked before the tap takes another block, as the callback must not wait for that to be
    // released.
    QCOMPARE(client.use_count(), 1L);
    // A runner may still be adding to a follower that was just closed; this must neither wake nor
    // fail.
    follower->add(QStringLiteral("late"), 0, 0);
    tap.take(block);
    QCOMPARE(wakes, 1);
}

void TestServiceApi::metricsParseWithTheRealParser()
{
    // Built in pieces: moc's lexer loses its way in a literal holding all three.
    const std::string hostile = std::string("a \"quoted\" \\ name") + '\n' + "on two lines";
    m_api->writeServices({ ApiFixture::service(FirstId, hostile, "--flood 10 --sleep -1"),
                           ApiFixture::service(SecondId, "second", "--exit 3") });
    m_api->start();
    m_api->post(servicePath(FirstId, "start"));
    m_api->post(servicePath(SecondId, "start"));
    QTRY_COMPARE(m_api->stateOf(SecondId), std::string("stopped"));
    // Only the program's own lines are counted, so the flood gives 10 without the start and end
    // lines. Waiting for it keeps the metrics from being asked for halfway through the flood.
    QTRY_COMPARE(m_api->manage->status(QString::fromStdString(FirstId)).outputLines, qint64(10));

    const httplib::Result result = m_api->get("/metrics");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QVERIFY(result->get_header_value("Content-Type").find("text/plain; version=0.0.4") == 0);

    // The parser of Prometheus's own Python client, which refuses what the format does not allow.
    QProcess python;
    // Debian's own interpreter, which has Debian's python3-prometheus-client.
    python.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral(R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
out = []
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        out.append([family.name, family.type, s.name, s.labels, s.value])
print(json.dumps(out))
)") });
    QVERIFY(python.waitForStarted());
    python.write(result->body.data(), qint64(result->body.size()));
    // The script reads its input to the end, so without this it would wait until the time is up.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    // A text that the parser refuses raises an exception in the script, which then ends with a
    // code other than 0 and its message on standard error.
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const nlohmann::json samples = nlohmann::json::parse(python.readAllStandardOutput().toStdString());

    // A sample is a list of family, type, name, labels and value, hence the indexes 2, 3 and 4. An
    // empty id takes the first sample with the name, for the process's own figures; null means
    // there is none.
    const auto value = [&](const std::string& name, const std::string& id) -> nlohmann::json {
        for (const nlohmann::json& sample : samples) {
            if (sample[2] == name && (id.empty() || sample[3]["id"] == id))
                return sample[4];
        }
        return nullptr;
    };
    JSON_COMPARE(value("tendwell_service_up", FirstId), nlohmann::json(1.0));
    JSON_COMPARE(value("tendwell_service_up", SecondId), nlohmann::json(0.0));
    JSON_COMPARE(value("tendwell_service_ready", FirstId), nlohmann::json(1.0));
    JSON_COMPARE(value("tendwell_service_ready", SecondId), nlohmann::json(0.0));
    JSON_COMPARE(value("tendwell_service_output_lines_total", FirstId), nlohmann::json(10.0));
    JSON_COMPARE(value("tendwell_service_restarts_total", FirstId), nlohmann::json(0.0));
    JSON_COMPARE(value("tendwell_service_health_failures_total", FirstId), nlohmann::json(0.0));
    JSON_COMPARE(value("tendwell_service_last_exit_code", SecondId), nlohmann::json(3.0));
    // Not ended yet, not measured yet: no sample rather than a made-up one.
    QVERIFY(value("tendwell_service_last_exit_code", FirstId).is_null());
    QVERIFY(value("tendwell_service_cpu_seconds_total", FirstId).is_null());
    QVERIFY(value("tendwell_service_resident_bytes", FirstId).is_null());
    QVERIFY(value("tendwell_process_resident_bytes", "").get<double>() > 1e6);
    QVERIFY(value("tendwell_process_threads", "").get<double>() >= 2);
    int named = 0;
    for (const nlohmann::json& sample : samples) {
        // The process's samples have no id, so the empty default skips them.
        if (sample[3].value("id", std::string()) != FirstId)
            continue;
        // The parser has undone the escapes, so the name must be back to what the services file
        // holds.
        JSON_COMPARE(sample[3]["name"], nlohmann::json(hostile));
        ++named;
    }
    // Keeps the loop from passing without having compared anything.
    QVERIFY(named >= 3);
    // Each family is announced even if a service has no sample in it. The names leave out
    // "_total", as the search is satisfied with the beginning of a longer name.
    for (const char* family : { "tendwell_service_up", "tendwell_service_restarts", "tendwell_service_health_failures",
                                "tendwell_service_cpu_seconds", "tendwell_service_resident_bytes",
                                "tendwell_service_output_lines", "tendwell_service_last_exit_code" })
        QVERIFY2(result->body.find(std::string("# TYPE ") + family) != std::string::npos, family);
}

// A program asked to end still runs until it does: the list says "stopping", and the metrics count it as up.
void TestServiceApi::aStoppingServiceIsStillUp()
{
    // The program ignores the request to end, so "stopping" lasts for the 3 s of its stopTimeout,
    // long enough for the requests that look at it.
    nlohmann::json slow = ApiFixture::service(FirstId, "first", "--ignore-term --out ready\\n --sleep -1");
    slow["stopTimeout"] = 3000;
    m_api->writeServices({ slow });
    m_api->start();
    const std::string up = "tendwell_service_up{id=\"" + FirstId + "\",name=\"first\"} ";
    m_api->post(servicePath(FirstId, "start"));
    QTRY_COMPARE(m_api->stateOf(FirstId), std::string("running"));
    QVERIFY(m_api->get("/metrics")->body.find(up + "1\n") != std::string::npos);

    QCOMPARE(m_api->post(servicePath(FirstId, "stop"))->body, Ok);
    // Compared at once and not polled: the state must already have changed when the reply to the
    // stop arrives.
    QCOMPARE(m_api->stateOf(FirstId), std::string("stopping"));
    QVERIFY(m_api->get("/metrics")->body.find(up + "1\n") != std::string::npos);
    QVERIFY(m_api->pidOf(FirstId) > 0);

    // Killed at its timeout: down once it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(m_api->stateOf(FirstId), std::string("stopped"), 15000);
    QVERIFY(m_api->get("/metrics")->body.find(up + "0\n") != std::string::npos);
}

// What the sampler measures shows in the list and the metrics: a share once a pass before it saw the program, the
// processor time of each run as the sampler counts it, the runs one after another, kept once the program runs no more.
void TestServiceApi::usageWhereItIsMeasured()
{
    m_api->start();
    const QString first = QString::fromStdString(FirstId);
    const std::string labels = "{id=\"" + FirstId + "\",name=\"first\"} ";
    const auto metrics = [this] { return m_api->get("/metrics")->body; };
    // The same figure in the list and the metrics.
    const auto seconds = [&](const char* figure) {
        // The figure is given as text, since the metrics must show exactly these digits, and
        // turned into a number for the list. The values used are sums of halves, quarters and
        // eighths, which a double holds exactly.
        return m_api->serviceObject(FirstId)["cpuSeconds"] == nlohmann::json(std::stod(figure))
            && metrics().find("tendwell_service_cpu_seconds_total" + labels + figure + "\n") != std::string::npos;
    };
    ServiceControl& control = *m_api->control;
    // Plays one pass of the sampler for the first service. The usage starts with the processor
    // share, -1 while there is none, then the run's processor seconds so far and its resident
    // bytes.
    const auto pass = [&](qint64 program, ProcessUsage usage) { control.takeUsage({ { first, { program, usage } } }); };

    QVERIFY(m_api->serviceObject(FirstId)["cpuSeconds"].is_null());
    pass(100, { -1, 0.5, 4096, 1 });
    QVERIFY(m_api->serviceObject(FirstId)["cpuPercent"].is_null());
    JSON_COMPARE(m_api->serviceObject(FirstId)["residentBytes"], nlohmann::json(4096));
    QVERIFY(seconds("0.5"));

    // The seconds are the run's total at each pass, not an addition: 0.5, 1.0 and 1.25 leave 1.25.
    pass(100, { 50, 1.0, 8192, 2 });
    pass(100, { 25, 1.25, 8192, 2 });
    pass(100, { 0, 1.25, 8192, 2 }); // an idle pass is no new run
    JSON_COMPARE(m_api->serviceObject(FirstId)["cpuPercent"], nlohmann::json(0.0));
    JSON_COMPARE(m_api->serviceObject(FirstId)["residentBytes"], nlohmann::json(8192));
    QVERIFY(m_api->serviceObject(SecondId)["cpuPercent"].is_null());
    QVERIFY(m_api->serviceObject(SecondId)["cpuSeconds"].is_null());
    QVERIFY(seconds("1.25"));
    QVERIFY(metrics().find("tendwell_service_resident_bytes" + labels + "8192\n") != std::string::npos);

    // A pass that saw no program: the share and the memory belong to a running one and go, while
    // the seconds stay, as a counter must not fall.
    control.takeUsage({});
    QVERIFY(m_api->serviceObject(FirstId)["cpuPercent"].is_null());
    QVERIFY(m_api->serviceObject(FirstId)["residentBytes"].is_null());
    QVERIFY(seconds("1.25"));
    QVERIFY(metrics().find("tendwell_service_resident_bytes" + labels) == std::string::npos);

    // The next run counts on from the runs before; so does one that took over the pid of the one before.
    pass(200, { -1, 2.0, 4096, 1 });
    // A new pid means a new run: 1.25 from the one before and 2.0 of this one.
    QVERIFY(seconds("3.25"));
    pass(200, { 10, 0.125, 4096, 1 });
    // The pid is the same, but the seconds fell from 2.0 to 0.125, which cannot happen within one
    // run, so a new one is counted: 3.25 + 0.125 = 3.375.
    QVERIFY(seconds("3.375"));
}

void TestServiceApi::centerAddress_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("listens");
    QTest::addColumn<bool>("onLoopback");

    // The member is kept as JSON text, so rows can hold values of different types; an empty one
    // leaves the member out of the file.
    QTest::newRow("absent: every interface") << QByteArray() << true << true;
    QTest::newRow("loopback") << QByteArray(R"("127.0.0.1")") << true << true;
    QTest::newRow("another loopback address") << QByteArray(R"("127.0.0.2")") << true << false;
    QTest::newRow("not an address") << QByteArray(R"("localhost:80")") << false << false;
    QTest::newRow("not a text") << QByteArray("7") << false << false;
}

void TestServiceApi::centerAddress()
{
    QFETCH(QByteArray, member);
    QFETCH(bool, listens);
    QFETCH(bool, onLoopback);
    nlohmann::json comm = nlohmann::json::object();
    if (!member.isEmpty())
        comm["centerAddress"] = nlohmann::json::parse(member.toStdString());
    m_api->writeCommConf(comm);
    if (!listens) {
        m_api->port = freePort();
        // Made here rather than by the fixture, because the test needs the center's state and
        // reason. start() still returns true; the bad address shows in the state afterwards, so
        // that is polled.
        ServiceCenter center(m_api->port, m_api->path(QString()));
        QVERIFY(center.start());
        QTRY_COMPARE(center.state().kind, ServiceCenter::State::Failed);
        QVERIFY(center.state().reason.contains(QStringLiteral("centerAddress")));
        return;
    }
    m_api->start();
    // A result converts to true when a reply came at all, whatever its status, so this asks only
    // whether someone listens on the address.
    QCOMPARE(bool(httplib::Client("127.0.0.1", m_api->port).Get("/appinfo")), onLoopback);
    if (!onLoopback)
        QVERIFY(httplib::Client("127.0.0.2", m_api->port).Get("/appinfo"));
}

void TestServiceApi::tokensNeverReachTheLog()
{
    m_api->start();
    // Emptied again after the start, so the lines looked at come from the three requests: one
    // accepted, one refused and one action.
    LogCapture::clear();
    m_api->get("/api/v1/services");
    m_api->client().Get("/api/v1/services", m_api->bearer(std::string(64, 'b')));
    m_api->post(servicePath(FirstId, "start"));
    for (const QString& line : LogCapture::lines()) {
        QVERIFY(!line.contains(QString::fromStdString(m_api->token)));
        // The refused token is checked as well, since a mistyped one can be close to the real one.
        QVERIFY(!line.contains(QString(64, QLatin1Char('b'))));
    }
}

// The class has Q_OBJECT in a .cpp file, so the moc output has to be included below it, where the
// class is already known.
QTEST_MAIN(TestServiceApi)
#include "tst_serviceapi.moc"

// The tendwell-ctl program against a real HTTP server on loopback that answers what each case needs, and against
// sockets that answer badly or not at all: the exit code of every outcome, what it prints, and the requests it makes.
// The real Tendwell is the end-to-end test's; this one reaches the replies Tendwell gives only when broken.
#include "../center/FreePort.h"
#include "support/Sanitizers.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace
{

// The path of the program under test, set by the build.
const QString kCtl = QStringLiteral(TENDWELL_CTL);
const char kToken[] = "0123456789abcdef";

// A canned reply for one request, "GET /path?query" or "POST /path"; chunks, when set, are sent one by one as a
// chunked body that then ends.
struct Canned {
    // The key the reply is found by. It must be spelt exactly as CannedServer builds it, with
    // "?lines=" as the only query part that is kept; a misspelt one is answered with 404.
    QByteArray request;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // When empty, body is sent in one piece; otherwise body is ignored and these are sent instead.
    QList<QByteArray> chunks;
};

} // namespace

// Needed before Canned can be a column's type in a data table. The macro specialises a Qt template
// and must stand in the global namespace, which is why the unnamed namespace is closed here and
// opened again below.
Q_DECLARE_METATYPE(Canned)
Q_DECLARE_METATYPE(QList<Canned>)

namespace
{

// One running service and two stopped ones that share the name "db", so that a case can ask for a
// unique name, an ambiguous one, or either "db" by its id. The two differ in restarts and last
// exit code, which makes their rows in the table distinguishable.
const QByteArray kList = R"({"services":[)"
                         R"({"id":"{aaaaaaaa-0000-4000-8000-000000000001}","name":"web","state":"running","pid":42,)"
                         R"("uptimeMs":5000,"restarts":0,"lastExitCode":null,"cpuPercent":1.5,"residentBytes":2048},)"
                         R"({"id":"{aaaaaaaa-0000-4000-8000-000000000002}","name":"db","state":"stopped","pid":null,)"
                         R"("uptimeMs":0,"restarts":1,"lastExitCode":3,"cpuPercent":0,"residentBytes":0},)"
                         R"({"id":"{aaaaaaaa-0000-4000-8000-000000000003}","name":"db","state":"stopped","pid":null,)"
                         R"("uptimeMs":0,"restarts":0,"lastExitCode":null,"cpuPercent":0,"residentBytes":0}]})";
// The list gives ids in braces, the request paths carry them without; the expected requests check
// that the program strips them.
const QByteArray kWebPath = "/api/v1/services/aaaaaaaa-0000-4000-8000-000000000001";
const QByteArray kDb2Path = "/api/v1/services/aaaaaaaa-0000-4000-8000-000000000002";
const QByteArray kDb3Path = "/api/v1/services/aaaaaaaa-0000-4000-8000-000000000003";
const QByteArray kOk = R"({"code":0,"desc":"ok"})";
const QByteArray kNoSuch = R"({"code":1,"desc":"no such service"})";
const QByteArray kUnauthorized = R"({"code":1,"desc":"unauthorized"})";
// A marker, not data: CannedServer compares a chunk with it and falls silent instead of sending
// it. The length is given because a QByteArray made from a plain C string would end at the leading
// zero byte and be empty: one zero and seven letters make 8, and for kPause one and five make 6.
const QByteArray kSilence = QByteArray("\0silence", 8);
const QByteArray kPause = QByteArray("\0pause", 6);

Canned reply(const QByteArray& request, int status, const QByteArray& body)
{
    Canned canned;
    canned.request = request;
    canned.status = status;
    canned.body = body;
    return canned;
}

// The status stays at 200 and body stays empty. logsFollow also uses this for an ordinary JSON
// reply that comes late, and then sets the content type back.
Canned stream(const QByteArray& request, const QList<QByteArray>& chunks)
{
    Canned canned;
    canned.request = request;
    canned.contentType = "text/event-stream";
    canned.chunks = chunks;
    return canned;
}

// The HTTP server of a case: answers from its canned replies, 404 for anything else, and keeps what it was asked.
class CannedServer
{
public:
    explicit CannedServer(const QList<Canned>& replies)
    {
        // The map is filled before the server's thread starts and not changed afterwards, so the
        // handler reads it without a lock. Of two replies to the same request the later one wins.
        for (const Canned& canned : replies)
            m_replies[canned.request.toStdString()] = canned;
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            // The key holds the method, the path and the "lines" parameter alone, such as "GET
            // /metrics" or a path ending in "/log?lines=3". Any other parameter is left out, so a
            // case would not notice it.
            std::string key = request.method + " " + request.path;
            if (request.has_param("lines"))
                key += "?lines=" + request.get_param_value("lines");
            {
                // The server may run handlers on several threads at once, and the test reads the
                // lists from its own. Both entries are added under one lock so that they keep the
                // same index, and before the reply is looked up, so that a request answered with
                // 404 is recorded too.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests << QByteArray::fromStdString(key);
                m_authorizations << QByteArray::fromStdString(request.get_header_value("Authorization"));
            }
            const auto found = m_replies.find(key);
            if (found == m_replies.end()) {
                response.status = 404;
                response.set_content("{\"code\":1,\"desc\":\"no such route\"}", "application/json");
                return;
            }
            const Canned& canned = found->second;
            response.status = canned.status;
            if (canned.chunks.isEmpty()) {
                response.set_content(canned.body.toStdString(), canned.contentType.toStdString());
                return;
            }
            // The library calls the provider after this handler has returned, so the chunks are
            // copied into it. It sends all of them in one call and then ends the body.
            response.set_chunked_content_provider(
                canned.contentType.toStdString(), [chunks = canned.chunks](std::size_t, httplib::DataSink& sink) {
                    for (const QByteArray& chunk : chunks) {
                        // A stream that falls silent, until its client leaves.
                        if (chunk == kSilence) {
                            // At most 300 waits of 100 ms, 30 seconds in all. Asking whether the
                            // sink is writable ends it soon after the client hangs up, so that the
                            // destructor's join need not wait out the whole time.
                            for (int i = 0; i < 300 && sink.is_writable(); ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            continue;
                        }
                        if (chunk == kPause) {
                            std::this_thread::sleep_for(std::chrono::seconds(1));
                            continue;
                        }
                        sink.write(chunk.constData(), std::size_t(chunk.size()));
                        // A short gap makes it likely that each chunk reaches the client in a read
                        // of its own, which is the point of events cut in the middle of a word.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    // Ends the chunked body properly. The client sees a stream that was closed, as
                    // opposed to one gone silent.
                    sink.done();
                    return true;
                });
        };
        // One handler takes every path, so a request no case expects is recorded as well, and not
        // turned away by the library unseen.
        m_server.Get(".*", handle);
        m_server.Post(".*", handle);
        // Bound here and not on the thread, so that the port is known when the constructor
        // returns. A failed bind gives a port that is not above 0, which tests check before they
        // run the program.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CannedServer()
    {
        // The library ignores a stop that comes before its loop runs, as when the test asked nothing of the server:
        // the join would then wait for good.
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The stop must come before the join, since the thread returns only when the listening
        // loop ends.
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    QList<QByteArray> requests()
    {
        // Returns a copy made under the lock, so the caller can go through it while the server
        // still takes requests. top calls this during its run.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    QList<QByteArray> authorizations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_authorizations;
    }

private:
    httplib::Server m_server;
    std::map<std::string, Canned> m_replies;
    // Guards m_requests and m_authorizations only; m_replies and m_port are set before the
    // handlers can run.
    std::mutex m_mutex;
    QList<QByteArray> m_requests;
    QList<QByteArray> m_authorizations;
    int m_port = 0;
    std::thread m_thread;
};

// A TCP socket on loopback that misbehaves: listens and never accepts, or accepts and closes, or answers with
// bytes that are not HTTP.
class BadPeer
{
public:
    // Silent leaves the client waiting, Closes hangs up on it without a byte, and Garbage sends a
    // line that is no HTTP status line. peersThatDoNotAnswer_data passes these as int, with -1 for
    // no peer at all.
    enum class Kind { Silent, Closes, Garbage };

    explicit BadPeer(Kind kind)
        : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        // The port stays 0 from the zeroed structure, so the kernel picks a free one; getsockname
        // then fills in the address, and the port is read from it in network byte order.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (kind == Kind::Silent)
            return; // the kernel completes the handshake; nobody reads or answers
        m_thread = std::thread([this, kind] {
            // Serves a single connection and ends. When no client ever comes, the destructor's
            // shutdown makes accept fail and the thread returns.
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            if (kind == Kind::Garbage) {
                // The request is read before the answer is sent: closing a TCP socket with unread
                // bytes can reset the connection, and the client might then lose the garbage and
                // report a closed connection instead.
                [[maybe_unused]] const ssize_t got = read(client, request, sizeof request);
                const char garbage[] = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
                // One byte less than the array, to leave out its terminating zero.
                [[maybe_unused]] const ssize_t sent = write(client, garbage, sizeof garbage - 1);
            }
            close(client);
        });
    }
    ~BadPeer()
    {
        // The order matters. The shutdown wakes a thread still blocked in accept, which closing
        // alone need not do, and the descriptor is closed only after the join, so the thread
        // cannot be left using a number that has been given to another file.
        shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }

    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
    std::thread m_thread;
};

struct Run {
    // Stays -1 when the program could not be started, did not end in time or was killed by a
    // signal, so no exit code a test expects can match by accident.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// addressSpaceKiB above 0 runs it with no more address space than that, so that what it would take beyond fails
// in it rather than in the machine.
Run runCtl(const QStringList& arguments, const QProcessEnvironment& environment, int addressSpaceKiB = 0)
{
    // Standard output and standard error are pipes here, not a terminal, so the program runs as it
    // would in a script; runInTerminal is for the cases that need a terminal.
    QProcess ctl;
    ctl.setProcessEnvironment(environment);
    // The shell sets the limit and then replaces itself with the program, so the exit code and a
    // kill concern the program itself. Its path arrives as $0 and the arguments as "$@", so none
    // of them is parsed by the shell. The limit is in KiB: 384 * 1024 means 384 MiB.
    if (addressSpaceKiB > 0)
        ctl.start(QStringLiteral("/bin/sh"),
                  QStringList { "-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(addressSpaceKiB), kCtl }
                      + arguments);
    else
        ctl.start(kCtl, arguments);
    Run run;
    // Also false when the program could not be started. Either way the result is the default Run,
    // with exit code -1 and no output.
    if (!ctl.waitForFinished(30000)) {
        ctl.kill();
        ctl.waitForFinished();
        return run;
    }
    run.exitCode = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
    run.out = ctl.readAllStandardOutput();
    run.err = ctl.readAllStandardError();
    return run;
}

// The program on a pseudo-terminal of 120 by 40: what it drew, and its exit code. Each step waits until the screen's
// bytes hold its text, then types its keys.
struct Step {
    // Looked for in everything drawn since the start, not only since the step before, so each step
    // needs a text that has not appeared earlier.
    QByteArray waitFor;
    QByteArray keys;
    std::function<bool()> also; // when set, the step waits for it too
};

Run runInTerminal(const QStringList& arguments, const QProcessEnvironment& environment, const QList<Step>& steps = {})
{
    std::vector<std::string> texts { kCtl.toStdString() };
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<std::string> variables;
    for (const QString& variable : environment.toStringList())
        variables.push_back(variable.toStdString());
    // The pointers are taken only once both vectors of strings are complete: a later push_back
    // could move the strings and leave the pointers dangling. Both arrays end in a null pointer,
    // as execve requires.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    winsize size {};
    size.ws_row = 40;
    size.ws_col = 120;
    int master = -1;
    // The child gets the new terminal as its standard input, output and error. Everything it needs
    // was prepared above, because a child forked from a process with other threads, such as a
    // CannedServer's, should do very little before execve.
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    Run run;
    if (child < 0)
        return run;
    int step = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready { master, POLLIN, 0 };
        // The wait is cut to 100 ms so that the step below is looked at again even when the
        // program draws nothing, as its extra condition can come true without any output.
        if (poll(&ready, 1, 100) > 0) {
            char bytes[4096];
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0)
                break; // the child is gone: the terminal's other side reads EIO
            run.out.append(bytes, int(got));
        }
        // At most one step is taken in each round, and the keys are sent once. After the last step
        // the loop only collects output until the program leaves or the 20 seconds are over.
        if (step < steps.size() && run.out.contains(steps[step].waitFor) && (!steps[step].also || steps[step].also())) {
            [[maybe_unused]] const ssize_t sent = write(master, steps[step].keys.constData(), steps[step].keys.size());
            ++step;
        }
    }
    int status = 0;
    // A child that has not ended by now is killed and waited for, so none outlives its case. Being
    // ended by a signal, it gives exit code -1 below.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

QProcessEnvironment environmentWith(const QString& token)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, so that the settings of whoever runs the tests cannot
    // reach the program.
    environment.remove(QStringLiteral("TENDWELL_ADDRESS"));
    environment.remove(QStringLiteral("TENDWELL_TOKEN"));
    // A null token leaves the variable unset, as noTokenAsksNothing needs; an empty one that is
    // not null would set it to nothing.
    if (!token.isNull())
        environment.insert(QStringLiteral("TENDWELL_TOKEN"), token);
    return environment;
}

} // namespace

class TestCtlClient : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void peersThatDoNotAnswer_data();
    void peersThatDoNotAnswer();
    void hostileReplies_data();
    void hostileReplies();
    void controlSequencesInLines_data();
    void controlSequencesInLines();
    void logsFollow();
    void top();
    void topRefused_data();
    void topRefused();
    void colours_data();
    void colours();
    void tokenFromFile();
    void noTokenAsksNothing();
    void addressFromEnvironment();
};

void TestCtlClient::outcomes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<Canned>>("replies");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // all of standard output
    QTest::addColumn<QString>("err"); // a part of standard error; empty: nothing on it
    QTest::addColumn<QList<QByteArray>>("requests");

    // The request most commands make first, to turn names into ids. A row expecting listOnly says
    // that nothing further was asked, which is how the rows about a refused or ambiguous name show
    // that no service was touched.
    const QByteArray list = "GET /api/v1/services";
    const QList<QByteArray> listOnly { list };

    // The expected table shows the conversions: 5000 ms as 5s and 2048 bytes as 2.0K. A stopped
    // service has "-" for its PID, uptime, CPU and memory even where the list says 0, and a null
    // exit code is "-" while the first db's 3 is shown.
    QTest::newRow("status")
        << QStringList { "status" } << QList<Canned> { reply(list, 200, kList) } << 0
        << QByteArray(
               "NAME  ID                                      STATE    PID  UPTIME  RESTARTS  EXIT   CPU   MEM\n"
               "web   {aaaaaaaa-0000-4000-8000-000000000001}  running   42      5s         0     -  1.5%  2.0K\n"
               "db    {aaaaaaaa-0000-4000-8000-000000000002}  stopped    -       -         1     3     -     -\n"
               "db    {aaaaaaaa-0000-4000-8000-000000000003}  stopped    -       -         0     -     -     -\n")
        << "" << listOnly;
    // Odd spacing, a line break and an escaped character: parsing this and writing it out again
    // would change the bytes, so equal output shows that they were passed through. No line end is
    // added either.
    const QByteArray odd = "{ \"services\" : [ ],\n  \"later\": \"\\u4e2d\" }";
    QTest::newRow("status --json: the reply's bytes as they came")
        << QStringList { "status", "--json" } << QList<Canned> { reply(list, 200, odd) } << 0 << odd << "" << listOnly;
    QTest::newRow("status, token refused")
        << QStringList { "status" } << QList<Canned> { reply(list, 401, kUnauthorized) } << 1 << QByteArray()
        << "the list of services: the token was refused (401 Unauthorized: unauthorized)" << listOnly;
    // Standard output stays empty, so a script that parses it is not handed an error in place of
    // the list; the reason goes to standard error.
    QTest::newRow("status --json, token refused: no JSON on standard output")
        << QStringList { "status", "--json" } << QList<Canned> { reply(list, 401, kUnauthorized) } << 1 << QByteArray()
        << "the token was refused" << listOnly;
    // This body is not JSON and is shown as it is. The next row has its message in "error" where
    // the other replies use "desc", and there the message alone is shown.
    QTest::newRow("status, server error") << QStringList { "status" } << QList<Canned> { reply(list, 500, "boom") } << 1
                                          << QByteArray() << "refused (500 Internal Server Error: boom)" << listOnly;
    QTest::newRow("status, throttled") << QStringList { "status" }
                                       << QList<Canned> { reply(list, 429, "{\"error\":\"slow down\"}") } << 1
                                       << QByteArray() << "(429 Too Many Requests: slow down)" << listOnly;
    QTest::newRow("status, a reply that is not JSON")
        << QStringList { "status" } << QList<Canned> { reply(list, 200, "<html>") } << 1 << QByteArray()
        << "the list of services: the reply is not JSON" << listOnly;
    QTest::newRow("status --json, a reply that is not JSON")
        << QStringList { "status", "--json" } << QList<Canned> { reply(list, 200, "<html>") } << 1 << QByteArray()
        << "the list of services: the reply is not JSON" << listOnly;
    // Valid JSON without the expected member is a failure with its own message, not an empty list.
    QTest::newRow("status, JSON of another shape")
        << QStringList { "status" } << QList<Canned> { reply(list, 200, "{\"code\":0}") } << 1 << QByteArray()
        << "no \"services\" array" << listOnly;

    QTest::newRow("start by name") << QStringList { "start", "web" }
                                   << QList<Canned> { reply(list, 200, kList),
                                                      reply("POST " + kWebPath + "/start", 200, kOk) }
                                   << 0 << QByteArray("web: started\n") << ""
                                   << QList<QByteArray> { list, "POST " + kWebPath + "/start" };
    // An id is accepted with or without braces, as this row and the next show, and it settles
    // which "db" is meant. The output still calls the service by its name.
    QTest::newRow("stop by id without braces")
        << QStringList { "stop", "aaaaaaaa-0000-4000-8000-000000000002" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kDb2Path + "/stop", 200, kOk) } << 0
        << QByteArray("db: stopped\n") << "" << QList<QByteArray> { list, "POST " + kDb2Path + "/stop" };
    QTest::newRow("restart by braced id")
        << QStringList { "restart", "{aaaaaaaa-0000-4000-8000-000000000003}" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kDb3Path + "/restart", 200, kOk) } << 0
        << QByteArray("db: restarted\n") << "" << QList<QByteArray> { list, "POST " + kDb3Path + "/restart" };
    QTest::newRow("stop all: every service asked, in order")
        << QStringList { "stop", "all" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kWebPath + "/stop", 200, kOk),
                           reply("POST " + kDb2Path + "/stop", 200, kOk),
                           reply("POST " + kDb3Path + "/stop", 200, kOk) }
        << 0 << QByteArray("web: stopped\ndb: stopped\ndb: stopped\n") << ""
        << QList<QByteArray> { list, "POST " + kWebPath + "/stop", "POST " + kDb2Path + "/stop",
                               "POST " + kDb3Path + "/stop" };
    // The three replies are 200, 404 and 200. The single "db: started" is the third service's, the
    // refused one is on standard error, and one failure is enough for exit code 1.
    QTest::newRow("start all: one refused, the others still asked")
        << QStringList { "start", "all" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kWebPath + "/start", 200, kOk),
                           reply("POST " + kDb2Path + "/start", 404, kNoSuch),
                           reply("POST " + kDb3Path + "/start", 200, kOk) }
        << 1 << QByteArray("web: started\ndb: started\n")
        << "start db: no such service (404 Not Found: no such service)"
        << QList<QByteArray> { list, "POST " + kWebPath + "/start", "POST " + kDb2Path + "/start",
                               "POST " + kDb3Path + "/start" };
    QTest::newRow("start, the service gone meanwhile")
        << QStringList { "start", "web" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kWebPath + "/start", 404, kNoSuch) } << 1
        << QByteArray() << "start web: no such service" << QList<QByteArray> { list, "POST " + kWebPath + "/start" };
    // The HTTP status alone does not decide: a 200 whose "code" is 1 is a failure, and nothing is
    // printed as started.
    QTest::newRow("start, a failure in a 200")
        << QStringList { "start", "web" }
        << QList<Canned> { reply(list, 200, kList),
                           reply("POST " + kWebPath + "/start", 200, "{\"code\":1,\"desc\":\"error\"}") }
        << 1 << QByteArray() << "start web: failed (error)"
        << QList<QByteArray> { list, "POST " + kWebPath + "/start" };
    // An ambiguous name gives exit code 2, while the unknown name in the next row gives 1. The
    // message lists the candidates with their ids so that the command can be repeated with one of
    // them.
    QTest::newRow("start, an ambiguous name: nothing started")
        << QStringList { "start", "db" } << QList<Canned> { reply(list, 200, kList) } << 2 << QByteArray()
        << "\"db\" matches 2 services; give the id of the one you mean:\n"
           "  db  {aaaaaaaa-0000-4000-8000-000000000002}\n"
           "  db  {aaaaaaaa-0000-4000-8000-000000000003}"
        << listOnly;
    QTest::newRow("stop, no such name") << QStringList { "stop", "mail" } << QList<Canned> { reply(list, 200, kList) }
                                        << 1 << QByteArray() << "no service is named \"mail\"" << listOnly;
    QTest::newRow("stop, token refused before any service is looked for")
        << QStringList { "stop", "all" } << QList<Canned> { reply(list, 401, kUnauthorized) } << 1 << QByteArray()
        << "the token was refused" << listOnly;

    // Several services in one command: every name is resolved before any is asked.
    QTest::newRow("stop two, each said") << QStringList { "stop", "web", "aaaaaaaa-0000-4000-8000-000000000003" }
                                         << QList<Canned> { reply(list, 200, kList),
                                                            reply("POST " + kWebPath + "/stop", 200, kOk),
                                                            reply("POST " + kDb3Path + "/stop", 200, kOk) }
                                         << 0 << QByteArray("web: stopped\ndb: stopped\n") << ""
                                         << QList<QByteArray> { list, "POST " + kWebPath + "/stop",
                                                                "POST " + kDb3Path + "/stop" };
    QTest::newRow("restart two, the first refused: the second still asked, exit 1")
        << QStringList { "restart", "web", "aaaaaaaa-0000-4000-8000-000000000002" }
        << QList<Canned> { reply(list, 200, kList),
                           reply("POST " + kWebPath + "/restart", 409, R"({"code":1,"desc":"busy"})"),
                           reply("POST " + kDb2Path + "/restart", 200, kOk) }
        << 1 << QByteArray("db: restarted\n") << "restart web: refused (409 Conflict: busy)"
        << QList<QByteArray> { list, "POST " + kWebPath + "/restart", "POST " + kDb2Path + "/restart" };
    // "web" is a good name and is still not started, because "wbe" fails first in the resolving.
    // The expected message also offers the near match.
    QTest::newRow("start two, one name unknown: nothing started")
        << QStringList { "start", "web", "wbe" } << QList<Canned> { reply(list, 200, kList) } << 1 << QByteArray()
        << "no service is named \"wbe\" or has that id; did you mean \"web\"?" << listOnly;
    QTest::newRow("start two, one name ambiguous: nothing started")
        << QStringList { "start", "web", "db" } << QList<Canned> { reply(list, 200, kList) } << 2 << QByteArray()
        << "\"db\" matches 2 services" << listOnly;
    // Names match without regard to case, and the output uses the service's own spelling.
    QTest::newRow("a name in another case")
        << QStringList { "stop", "WEB" }
        << QList<Canned> { reply(list, 200, kList), reply("POST " + kWebPath + "/stop", 200, kOk) } << 0
        << QByteArray("web: stopped\n") << "" << QList<QByteArray> { list, "POST " + kWebPath + "/stop" };
    // The rows follow the arguments and not the list: the third service comes before the first.
    QTest::newRow("status of the named, in the order named")
        << QStringList { "status", "aaaaaaaa-0000-4000-8000-000000000003", "Web" }
        << QList<Canned> { reply(list, 200, kList) } << 0
        << QByteArray(
               "NAME  ID                                      STATE    PID  UPTIME  RESTARTS  EXIT   CPU   MEM\n"
               "db    {aaaaaaaa-0000-4000-8000-000000000003}  stopped    -       -         0     -     -     -\n"
               "web   {aaaaaaaa-0000-4000-8000-000000000001}  running   42      5s         0     -  1.5%  2.0K\n")
        << "" << listOnly;
    // With a name given, the reply has to be cut down and is written anew: the members come out
    // sorted by name, "dependsOn" now first, and a line end follows. Without names the reply's own
    // bytes are printed, as the row with odd spacing shows.
    QTest::newRow("status --json of one: its entry as given, members unknown here kept")
        << QStringList { "status", "--json", "web" }
        << QList<Canned> { reply(list, 200,
                                 R"({"services":[{"id":"{aaaaaaaa-0000-4000-8000-000000000001}","name":"web",)"
                                 R"("state":"ready","dependsOn":["db"]},{"id":"{b}","name":"db"}]})") }
        << 0
        << QByteArray(R"({"services":[{"dependsOn":["db"],"id":"{aaaaaaaa-0000-4000-8000-000000000001}",)"
                      R"("name":"web","state":"ready"}]})"
                      "\n")
        << "" << listOnly;
    QTest::newRow("status of a name none has")
        << QStringList { "status", "mail" } << QList<Canned> { reply(list, 200, kList) } << 1 << QByteArray()
        << "no service is named \"mail\"" << listOnly;

    // The third text begins and ends with two blanks. With the one that follows the time, the
    // expected line has three blanks before the word, so trimming anywhere would fail the case.
    const QByteArray logReply = R"({"lines":[{"time":"2026-12-31 14:03:07.123","text":"first"},)"
                                R"({"time":"2026-12-31 14:03:08.000","text":"心跳 2"},)"
                                R"({"time":"2026-12-31 14:03:09.000","text":"  blanks kept  "}]})";
    QTest::newRow("tail -n 3") << QStringList { "tail", "-n", "3", "web" }
                               << QList<Canned> { reply(list, 200, kList),
                                                  reply("GET " + kWebPath + "/log?lines=3", 200, logReply) }
                               << 0
                               << QByteArray("2026-12-31 14:03:07.123 first\n2026-12-31 14:03:08.000 心跳 2\n"
                                             "2026-12-31 14:03:09.000   blanks kept  \n")
                               << "" << QList<QByteArray> { list, "GET " + kWebPath + "/log?lines=3" };
    // The canned key contains lines=10, so a different default would be answered with 404 and fail
    // the row.
    QTest::newRow("tail asks for 10 lines by default")
        << QStringList { "tail", "web" }
        << QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log?lines=10", 200, R"({"lines":[]})") }
        << 0 << QByteArray() << "" << QList<QByteArray> { list, "GET " + kWebPath + "/log?lines=10" };
    QTest::newRow("tail, a log of another shape")
        << QStringList { "tail", "web" }
        << QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log?lines=10", 200, "[]") } << 1
        << QByteArray() << "no \"lines\" array" << QList<QByteArray> { list, "GET " + kWebPath + "/log?lines=10" };
    // Also covers the count written together with its option. With no lines wanted, the name is
    // still resolved but the log is not asked for.
    QTest::newRow("tail -n 0 asks for no lines")
        << QStringList { "tail", "-n0", "web" } << QList<Canned> { reply(list, 200, kList) } << 0 << QByteArray() << ""
        << listOnly;

    // The stream opened first; the last lines read after it repeat its first line, which is shown once: the log's
    // position is the number of its last line, and the stream's ids are the lines' numbers.
    const QByteArray snapshot = R"({"lines":[{"time":"2026-12-31 14:00:00.000","text":"old"},)"
                                R"({"time":"2026-12-31 14:00:01.000","text":"both"}],"position":41})";
    // The chunks cut the word "data" in two, mix both kinds of line end, and include an event of
    // an unknown kind and one whose data is not JSON. These last two are expected to be passed
    // over without ending the stream or printing anything.
    const QList<QByteArray> events {
        ": connected\n\n",
        "id: 41\ndata: {\"time\":\"2026-12-31 14:00:01.000\",\"text\":\"both\"}\n\nid: 42\nda",
        "ta: {\"time\":\"2026-12-31 14:00:02.000\",\"text\":\"new 1\"}\r\n\r\n",
        "event: unknown\ndata: {}\n\ndata: not json\n\n",
        "id: 43\ndata: {\"time\":\"2026-12-31 14:00:03.000\",\"text\":\"新的 2\"}\n\n",
    };
    // The same text, time and all, shown and streamed: the numbers alone tell the repeats.
    const QByteArray ticks = R"({"lines":[{"time":"2026-12-31 14:00:00.000","text":"tick"},)"
                             R"({"time":"2026-12-31 14:00:00.000","text":""},)"
                             R"({"time":"2026-12-31 14:00:00.000","text":"tick"}],"position":9})";
    QList<QByteArray> tickEvents;
    // Numbers 8 to 12, with "tick" for the odd ones and an empty text for the even ones. 8 and 9
    // are already shown, so 10, 11 and 12 are added: six lines in the output, where comparing
    // texts would have dropped some of them.
    for (int number = 8; number <= 12; ++number)
        tickEvents << "id: " + QByteArray::number(number) + "\ndata: {\"time\":\"2026-12-31 14:00:00.000\",\"text\":\""
                + (number % 2 ? "tick" : "") + "\"}\n\n";
    // The stream is asked for before the last lines, so a line written between the two requests
    // arrives on one of them at least; the numbers then remove the repeats. A stream that ends is
    // a failure to the program, hence exit code 1 although everything was printed.
    QTest::newRow("tail -f: the last lines, then the stream until it ends")
        << QStringList { "tail", "-f", "-n", "2", "web" }
        << QList<Canned> { reply(list, 200, kList), stream("GET " + kWebPath + "/log/stream", events),
                           reply("GET " + kWebPath + "/log?lines=2", 200, snapshot) }
        << 1
        << QByteArray("2026-12-31 14:00:00.000 old\n2026-12-31 14:00:01.000 both\n2026-12-31 14:00:02.000 new 1\n"
                      "2026-12-31 14:00:03.000 新的 2\n")
        << "the log stream of web ended: Tendwell closed it"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream", "GET " + kWebPath + "/log?lines=2" };
    QTest::newRow("tail -f: equal and empty lines joined by their numbers")
        << QStringList { "tail", "-f", "-n", "3", "web" }
        << QList<Canned> { reply(list, 200, kList), stream("GET " + kWebPath + "/log/stream", tickEvents),
                           reply("GET " + kWebPath + "/log?lines=3", 200, ticks) }
        << 1
        << QByteArray("2026-12-31 14:00:00.000 tick\n2026-12-31 14:00:00.000 \n2026-12-31 14:00:00.000 tick\n"
                      "2026-12-31 14:00:00.000 \n2026-12-31 14:00:00.000 tick\n2026-12-31 14:00:00.000 \n")
        << "the log stream of web ended: Tendwell closed it"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream", "GET " + kWebPath + "/log?lines=3" };
    // Past the keep-alive interval and the timeout without a byte, the stream is taken for gone.
    QTest::newRow("tail -f, a stream gone silent")
        << QStringList { "--timeout", "0.5", "tail", "-f", "-n", "0", "web" }
        << QList<Canned> { reply(list, 200, kList),
                           stream("GET " + kWebPath + "/log/stream", { ": connected\n\n", kSilence }) }
        << 3 << QByteArray()
        << "nothing came from 127.0.0.1:" << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream" };
    // The pause lasts one second, twice the timeout, and the line after it must still be printed:
    // a quiet service is not a lost connection. That event has no id and is shown all the same.
    QTest::newRow("tail -f, a stream quiet for longer than the timeout alone")
        << QStringList { "--timeout", "0.5", "tail", "-f", "-n", "0", "web" }
        << QList<Canned> { reply(list, 200, kList),
                           stream("GET " + kWebPath + "/log/stream",
                                  { ": connected\n\n", kPause,
                                    "data: {\"time\":\"2026-12-31 14:00:00.000\",\"text\":\"late\"}\n\n" }) }
        << 1 << QByteArray("2026-12-31 14:00:00.000 late\n") << "the log stream of web ended"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream" };
    // No last lines are asked for, so nothing has been shown yet and event 41 is printed here,
    // unlike in the first "tail -f" row.
    QTest::newRow("tail -f -n 0: the stream alone")
        << QStringList { "tail", "-f", "-n", "0", "web" }
        << QList<Canned> { reply(list, 200, kList), stream("GET " + kWebPath + "/log/stream", events) } << 1
        << QByteArray("2026-12-31 14:00:01.000 both\n2026-12-31 14:00:02.000 new 1\n2026-12-31 14:00:03.000 新的 2\n")
        << "the log stream of web ended" << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream" };
    // Status 200 is not enough to start following: the content type is checked first, and the last
    // lines are not asked for.
    QTest::newRow("tail -f, a 200 that is not a stream")
        << QStringList { "tail", "-f", "web" }
        << QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log/stream", 200, kOk) } << 1
        << QByteArray() << "the log stream of web is not an event stream (its content type is \"application/json\")"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream" };
    QTest::newRow("tail -f, the stream refused")
        << QStringList { "tail", "-f", "web" }
        << QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log/stream", 404, kNoSuch) } << 1
        << QByteArray() << "the log stream of web: no such service (404 Not Found: no such service)"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log/stream" };

    // logs: every service's lines as one list by time, each after its service's name; a tie goes to the service
    // listed first, a line without a time stays after its predecessor.
    const QByteArray webLog
        = R"({"lines":[{"time":"2026-12-31 14:00:01.000","text":"web one"},)"
          R"({"time":"2026-12-31 14:00:03.000","text":"web tie"},{"text":"web untimed"}],"position":7})";
    const QByteArray db2Log = R"({"lines":[{"time":"2026-12-31 14:00:02.000","text":"db two"},)"
                              R"({"time":"2026-12-31 14:00:03.000","text":"db tie"}],"position":2})";
    const QByteArray db3Log = R"({"lines":[{"time":"2026-12-31 14:00:00.500","text":"oldest"}],"position":1})";
    // Builds the replies for one line count, which is part of each request's key. The same lines
    // come back whatever the count, so a canned log may hold more than was asked for.
    const auto logsOf = [&](const QByteArray& lines) {
        return QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log?lines=" + lines, 200, webLog),
                               reply("GET " + kDb2Path + "/log?lines=" + lines, 200, db2Log),
                               reply("GET " + kDb3Path + "/log?lines=" + lines, 200, db3Log) };
    };
    // At 14:00:03.000 web's line goes before db's because web is listed first, and web's line
    // without a time stays right behind it. Names are padded to the longest of them, so "db" gets
    // an extra blank.
    QTest::newRow("logs of every service, by time")
        << QStringList { "logs" } << logsOf("10") << 0
        << QByteArray("2026-12-31 14:00:00.500 db  oldest\n"
                      "2026-12-31 14:00:01.000 web web one\n"
                      "2026-12-31 14:00:02.000 db  db two\n"
                      "2026-12-31 14:00:03.000 web web tie\n"
                      "web web untimed\n"
                      "2026-12-31 14:00:03.000 db  db tie\n")
        << ""
        << QList<QByteArray> { list, "GET " + kWebPath + "/log?lines=10", "GET " + kDb2Path + "/log?lines=10",
                               "GET " + kDb3Path + "/log?lines=10" };
    // Here db is named first, so the tie puts "db tie" before "web tie" and web's last two lines
    // end the merged list. Taken in the list's order the result would end with "db tie". The cut
    // to two lines comes after the merge, though each log was asked for two.
    QTest::newRow("logs -n 2 of two: the last two of them all")
        << QStringList { "logs", "-n", "2", "aaaaaaaa-0000-4000-8000-000000000002", "web" } << logsOf("2") << 0
        << QByteArray("2026-12-31 14:00:03.000 web web tie\n"
                      "web web untimed\n")
        << "" << QList<QByteArray> { list, "GET " + kDb2Path + "/log?lines=2", "GET " + kWebPath + "/log?lines=2" };
    QTest::newRow("logs -n 0 asks for no lines")
        << QStringList { "logs", "-n", "0" } << logsOf("0") << 0 << QByteArray() << "" << listOnly;
    // The first log came through, and still nothing is printed: a missing log is not hidden behind
    // a partial list.
    QTest::newRow("logs, one log refused")
        << QStringList { "logs", "web", "aaaaaaaa-0000-4000-8000-000000000003" }
        << QList<Canned> { reply(list, 200, kList), reply("GET " + kWebPath + "/log?lines=10", 200, webLog),
                           reply("GET " + kDb3Path + "/log?lines=10", 404, kNoSuch) }
        << 1 << QByteArray() << "the log of db: no such service"
        << QList<QByteArray> { list, "GET " + kWebPath + "/log?lines=10", "GET " + kDb3Path + "/log?lines=10" };
    // An empty list is fine for status but leaves nothing to follow, so the command fails and does
    // not wait for ever.
    QTest::newRow("logs -f with no service at all")
        << QStringList { "logs", "-f" } << QList<Canned> { reply(list, 200, R"({"services":[]})") } << 1 << QByteArray()
        << "no service to follow" << listOnly;

    const QByteArray metrics = "# HELP tendwell_service_up Whether the service runs.\n"
                               "# TYPE tendwell_service_up gauge\n"
                               "tendwell_service_up{id=\"aaaaaaaa\",name=\"web\"} 1\n";
    QTest::newRow("metrics, as they came")
        << QStringList { "metrics" } << QList<Canned> { reply("GET /metrics", 200, metrics) } << 0 << metrics << ""
        << QList<QByteArray> { "GET /metrics" };
    // One id added, none removed and two changed: the summary line counts them and a line for each
    // id follows.
    const QByteArray reloaded
        = R"({"code":0,"desc":"ok","added":["{aaaaaaaa-0000-4000-8000-000000000009}"],"removed":[],)"
          R"("changed":["{aaaaaaaa-0000-4000-8000-000000000001}","{aaaaaaaa-0000-4000-8000-000000000002}"]})";
    QTest::newRow("reload: what changed")
        << QStringList { "reload" } << QList<Canned> { reply("POST /api/v1/reload", 200, reloaded) } << 0
        << QByteArray("reloaded: 1 added, 0 removed, 2 changed\n"
                      "added {aaaaaaaa-0000-4000-8000-000000000009}\n"
                      "changed {aaaaaaaa-0000-4000-8000-000000000001}\n"
                      "changed {aaaaaaaa-0000-4000-8000-000000000002}\n")
        << "" << QList<QByteArray> { "POST /api/v1/reload" };
    QTest::newRow("reload, a file that cannot be read")
        << QStringList { "reload" }
        << QList<Canned> { reply("POST /api/v1/reload", 500,
                                 R"({"code":1,"desc":"etc/service.conf could not be read; nothing changed"})") }
        << 1 << QByteArray() << "etc/service.conf could not be read; nothing changed"
        << QList<QByteArray> { "POST /api/v1/reload" };
    // The reply says "ok" but lacks the lists of ids, so the program cannot tell what changed and
    // reports a failure.
    QTest::newRow("reload, a reply of another shape")
        << QStringList { "reload" } << QList<Canned> { reply("POST /api/v1/reload", 200, kOk) } << 1 << QByteArray()
        << "no \"added\" array" << QList<QByteArray> { "POST /api/v1/reload" };
    // runCtl gives the program pipes, so this refusal is what a script would get. The empty list
    // of requests shows that it comes before any connection.
    QTest::newRow("top without a terminal asks nothing")
        << QStringList { "top" } << QList<Canned> {} << 2 << QByteArray() << "top draws on a terminal"
        << QList<QByteArray> {};
    QTest::newRow("metrics, token refused")
        << QStringList { "metrics" } << QList<Canned> { reply("GET /metrics", 401, kUnauthorized) } << 1 << QByteArray()
        << "the metrics: the token was refused" << QList<QByteArray> { "GET /metrics" };
}

void TestCtlClient::outcomes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<Canned>, replies);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    // Each row has a server of its own, so the requests recorded belong to one run of the program
    // only.
    CannedServer server(replies);
    QVERIFY(server.port() > 0);
    const Run run = runCtl(QStringList { "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()) } + arguments,
                           environmentWith(kToken));
    // Checked first and with the program's standard error as the message, which says more about a
    // failed row than two differing numbers.
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.out, out);
    // An empty expectation means that standard error must be empty. It needs its own branch, since
    // every text contains the empty one.
    if (err.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // The whole list is compared, so an extra request, a missing one or another order fails the
    // row.
    QTEST(server.requests(), "requests");
    for (const QByteArray& authorization : server.authorizations())
        QCOMPARE(authorization, QByteArray("Bearer ") + kToken);
}

void TestCtlClient::peersThatDoNotAnswer_data()
{
    QTest::addColumn<int>("peer"); // -1: nothing listens
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");

    QTest::newRow("nothing listening") << -1 << 3 << "nothing answers on 127.0.0.1:";
    QTest::newRow("no reply in time") << int(BadPeer::Kind::Silent) << 3 << "no reply from 127.0.0.1:";
    QTest::newRow("closed without a reply")
        << int(BadPeer::Kind::Closes) << 3 << "closed the connection without a reply";
    QTest::newRow("not HTTP") << int(BadPeer::Kind::Garbage) << 1 << "is not HTTP";
}

void TestCtlClient::peersThatDoNotAnswer()
{
    QFETCH(int, peer);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    // Each command on a peer of its own: one that accepts serves one connection.
    for (const QString& command : { QStringLiteral("status"), QStringLiteral("metrics") }) {
        std::unique_ptr<BadPeer> bad;
        // Used as it is only when no peer is wanted, as a port where nothing listens; a BadPeer
        // brings its own.
        int port = freePort();
        if (peer >= 0) {
            bad = std::make_unique<BadPeer>(BadPeer::Kind(peer));
            port = bad->port();
        }
        // The short timeout keeps the silent peer from holding the test up for long.
        const Run run = runCtl({ "--timeout", "0.5", "--address", QStringLiteral("127.0.0.1:%1").arg(port), command },
                               environmentWith(kToken));
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
        QCOMPARE(run.out, QByteArray());
    }
}

// Replies no Tendwell gives, each of which used to take gigabytes: every one is refused within a bounded memory,
// with exit code 1 and a message, never an abort.
void TestCtlClient::hostileReplies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<Canned>>("replies");
    QTest::addColumn<QString>("err");

    const QByteArray list = "GET /api/v1/services";
    // Joins count copies of item between prefix and suffix, and drops the last comma so that the
    // result is still valid JSON and has to be refused for its size alone. The space is reserved
    // at once, since these bodies run to megabytes.
    const auto repeated = [](const QByteArray& prefix, const QByteArray& item, int count, const QByteArray& suffix) {
        QByteArray body = prefix;
        body.reserve(prefix.size() + item.size() * count + suffix.size());
        for (int i = 0; i < count; ++i)
            body += item;
        body.chop(item.endsWith(',') ? 1 : 0);
        return body + suffix;
    };
    // Five million times three bytes is 15 MB, just below the 16 MiB at which a reply is refused
    // for its length. That way the limit on the number of values has to catch it.
    const QByteArray emptyObjects = repeated(R"({"services":[)", "{},", 5000000, "]}");
    QTest::newRow("status, 15 MB of empty objects")
        << QStringList { "status" } << QList<Canned> { reply(list, 200, emptyObjects) }
        << "the list of services: the reply holds more than 500000 values";
    QTest::newRow("status --json, 15 MB of empty objects")
        << QStringList { "status", "--json" } << QList<Canned> { reply(list, 200, emptyObjects) }
        << "the reply holds more than 500000 values";
    QTest::newRow("start, the list of services 15 MB of empty objects")
        << QStringList { "start", "web" } << QList<Canned> { reply(list, 200, emptyObjects) }
        << "the reply holds more than 500000 values";
    // The brackets are balanced and take only 10 MB, but each pair is a value, so the count is
    // passed long before the innermost array. The refusal must also come without exhausting the
    // stack.
    QTest::newRow("status, a name nested 5 million arrays deep")
        << QStringList { "status" }
        << QList<Canned> { reply(
               list, 200, R"({"services":[{"name":)" + QByteArray(5000000, '[') + QByteArray(5000000, ']') + "}]}") }
        << "more than 500000 values";
    // 300,000 members alone would be under the limit of 500,000; with their names they make
    // 600,000. The body is below 2 MB, so its length is no reason to refuse it.
    QTest::newRow("status, an entry of 300,000 members: names count as values")
        << QStringList { "status" }
        << QList<Canned> { reply(list, 200, repeated(R"({"services":[{)", R"("a":0,)", 300000, "}]}")) }
        << "more than 500000 values";
    // An error reply is reported as a refusal whatever its body holds, and the message quotes the
    // beginning of that body.
    QTest::newRow("status, an error reply of 15 MB of empty arrays")
        << QStringList { "status" } << QList<Canned> { reply(list, 500, repeated("[", "[],", 5000000, "]")) }
        << "the list of services: refused (500 Internal Server Error: [[],[],";
    // A single long string holds very few values, so only the limit on bytes applies: 17 MiB
    // against 16. The metrics in the next row are no JSON, and the same limit holds for them.
    QTest::newRow("status, a list larger than any")
        << QStringList { "status" }
        << QList<Canned> { reply(list, 200, R"({"services":[{"name":")" + QByteArray(17 * 1024 * 1024, 'x') + "\"}]}") }
        << "is larger than 16 MiB";
    QTest::newRow("metrics larger than any")
        << QStringList { "metrics" } << QList<Canned> { reply("GET /metrics", 200, QByteArray(17 * 1024 * 1024, 'm')) }
        << "is larger than 16 MiB";
    // The list of services is an ordinary one here, so the program gets as far as the log and must
    // apply the limit there as well.
    QTest::newRow("tail, a log of 15 MB of empty objects")
        << QStringList { "tail", "-n", "5", "web" }
        << QList<Canned> { reply(list, 200, kList),
                           reply("GET " + kWebPath + "/log?lines=5", 200,
                                 repeated(R"({"lines":[)", "{},", 5000000, "]}")) }
        << "the log: the reply holds more than 500000 values";
}

void TestCtlClient::hostileReplies()
{
#ifdef TENDWELL_SANITIZED
    QSKIP("a sanitizer reserves more address space than the limit this test sets");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(QList<Canned>, replies);
    QFETCH(QString, err);
    CannedServer server(replies);
    QVERIFY(server.port() > 0);
    // 384 MiB of address space is ample for a reply of up to 16 MiB, but not for a program that
    // keeps every value of these bodies in memory.
    const Run run = runCtl(QStringList { "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()) } + arguments,
                           environmentWith(kToken), 384 * 1024);
    // A program that runs out of memory and aborts is ended by a signal, which runCtl reports as
    // -1, so this tells a proper refusal from a crash.
    QVERIFY2(run.exitCode == 1, run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

// The server's members are shown escaped; of a service's own text its colours pass and every other control sequence
// is escaped, unless --raw asks for it as it came. The time is the server's, escaped even then.
void TestCtlClient::controlSequencesInLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");

    // The third line's colours and tab pass, while the clear-screen sequence is shown as text. A
    // line that holds colours also gets a reset at its end, even where its text has already reset
    // them, so that no colour runs into the next line.
    QTest::newRow("tail") << QStringList { "tail", "-n", "3", "web" }
                          << QByteArray("\\x1b]0;PWNED\\x07 title\n"
                                        "2026-12-31 14:03:08.000 \\x1b]52;c;cm0gLXJmIH4=\\x07 clipboard\n"
                                        "2026-12-31 14:03:09.000 \x1b[31mred\x1b[0m\tand \\x1b[2Jcleared\x1b[0m\n");
    // The service's text comes through unchanged and without the added reset. The first line is
    // still escaped, because there the sequence is in the time and not in the text.
    QTest::newRow("tail --raw") << QStringList { "tail", "--raw", "-n", "3", "web" }
                                << QByteArray("\\x1b]0;PWNED\\x07 title\n"
                                              "2026-12-31 14:03:08.000 \x1b]52;c;cm0gLXJmIH4=\x07 clipboard\n"
                                              "2026-12-31 14:03:09.000 \x1b[31mred\x1b[0m\tand \x1b[2Jcleared\n");
    QTest::newRow("tail -f, the stream's lines too")
        << QStringList { "tail", "-f", "-n", "0", "web" }
        << QByteArray("\\x1b]0;PWNED\\x07 title\n"
                      "2026-12-31 14:03:08.000 \\x1b]52;c;cm0gLXJmIH4=\\x07 clipboard\n"
                      "2026-12-31 14:03:09.000 \x1b[31mred\x1b[0m\tand \\x1b[2Jcleared\x1b[0m\n");
}

void TestCtlClient::controlSequencesInLines()
{
    QFETCH(QStringList, arguments);
    // The control characters are written as JSON escapes and become real ones only when the
    // program parses the reply. The same three lines feed both the log and the stream, so the two
    // ways of reading them can be held to the same output.
    const QByteArray lines[] = {
        R"({"time":"\u001b]0;PWNED\u0007","text":"title"})",
        R"({"time":"2026-12-31 14:03:08.000","text":"\u001b]52;c;cm0gLXJmIH4=\u0007 clipboard"})",
        R"({"time":"2026-12-31 14:03:09.000","text":"\u001b[31mred\u001b[0m\tand \u001b[2Jcleared"})",
    };
    const QByteArray log = "{\"lines\":[" + lines[0] + "," + lines[1] + "," + lines[2] + "]}";
    QList<QByteArray> events;
    for (const QByteArray& line : lines)
        events << "data: " + line + "\n\n";
    CannedServer server({ reply("GET /api/v1/services", 200, kList),
                          reply("GET " + kWebPath + "/log?lines=3", 200, log),
                          stream("GET " + kWebPath + "/log/stream", events) });
    const Run run = runCtl(QStringList { "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()) } + arguments,
                           environmentWith(kToken));
    QTEST(run.out, "out");
}

// Each service's stream opened before its last lines; the last lines of all by time, then the streamed ones as they
// come, a line already shown left out by its number; the first stream that ends ends it.
void TestCtlClient::logsFollow()
{
    const QByteArray webLog = R"({"lines":[{"time":"2026-12-31 14:00:01.000","text":"web one"},)"
                              R"({"time":"2026-12-31 14:00:03.000","text":"web tie"}],"position":7})";
    const QByteArray dbLog = R"({"lines":[{"time":"2026-12-31 14:00:00.500","text":"oldest"}],"position":1})";
    // The web's last lines come a second late, so that the db's first streamed line waits for them.
    Canned lateWebLog = stream("GET " + kWebPath + "/log?lines=10", { kPause, webLog });
    lateWebLog.contentType = "application/json";
    // Event 7 repeats web's last line and is dropped, since web's log has position 7; db's event 2
    // is past position 1 and is new. Web's stream ends after two pauses and db's after three, so
    // web's is the first to end, by about a second, and the message below can name it.
    CannedServer server(
        { reply("GET /api/v1/services", 200, kList), lateWebLog, reply("GET " + kDb3Path + "/log?lines=10", 200, dbLog),
          stream("GET " + kWebPath + "/log/stream",
                 { ": connected\n\n", "id: 7\ndata: {\"time\":\"2026-12-31 14:00:03.000\",\"text\":\"web tie\"}\n\n",
                   kPause, "id: 8\ndata: {\"time\":\"2026-12-31 14:00:05.000\",\"text\":\"web new\"}\n\n", kPause }),
          stream("GET " + kDb3Path + "/log/stream",
                 { ": connected\n\n", "id: 2\ndata: {\"time\":\"2026-12-31 14:00:04.000\",\"text\":\"db new\"}\n\n",
                   kPause, kPause, kPause }) });
    const Run run = runCtl({ "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()), "logs", "-f", "web",
                             "aaaaaaaa-0000-4000-8000-000000000003" },
                           environmentWith(kToken));
    QVERIFY2(run.exitCode == 1, run.err.constData());
    // "db new" was streamed at once but is printed after web's late lines: streamed lines are held
    // back until the last lines of all the services are out.
    QCOMPARE(run.out,
             QByteArray("2026-12-31 14:00:00.500 db  oldest\n"
                        "2026-12-31 14:00:01.000 web web one\n"
                        "2026-12-31 14:00:03.000 web web tie\n"
                        "2026-12-31 14:00:04.000 db  db new\n"
                        "2026-12-31 14:00:05.000 web web new\n"));
    QVERIFY2(run.err.contains("the log stream of web ended: Tendwell closed it"), run.err.constData());
    QList<QByteArray> requests = server.requests();
    const QByteArray list = requests.takeFirst();
    QCOMPARE(list, QByteArray("GET /api/v1/services"));
    // Per service, its stream before its lines; the two services' requests in either order.
    for (const QByteArray& path : { kWebPath, kDb3Path }) {
        const int streamAt = requests.indexOf("GET " + path + "/log/stream");
        QVERIFY(streamAt >= 0);
        // If the lines had never been asked for, indexOf would give -1 and this would fail as
        // well.
        QVERIFY(streamAt < requests.indexOf("GET " + path + "/log?lines=10"));
    }
    // The list was taken off above, so two requests for each of the two services remain.
    QCOMPARE(requests.size(), 4);
}

// The live view in a terminal: drawn busiest first, the list asked for again each second, its order switched with m,
// and q quits with exit code 0.
void TestCtlClient::top()
{
    CannedServer server({ reply("GET /api/v1/services", 200, kList) });
    QProcessEnvironment environment = environmentWith(kToken);
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    environment.insert(QStringLiteral("TENDWELL_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // The first step waits for the drawn title and also for a second request, which shows that the
    // list is refreshed without a key being pressed; then it presses m. The second waits for the
    // title to name memory and quits. The condition runs on this thread while the server records
    // on others, which the lock in requests() allows for.
    const Run run = runInTerminal(
        { "top" }, environment,
        { { "sorted by CPU", "m", [&] { return server.requests().size() >= 2; } }, { "memory   (c:", "q", {} } });
    QVERIFY2(run.exitCode == 0, run.out.constData());
    // Only what changed is drawn again: the title's last words.
    const QByteArray first = run.out.left(run.out.indexOf("memory   (c:"));
    QVERIFY2(first.contains("running") && first.contains("stopped"), run.out.constData());
    QVERIFY2(first.indexOf("web") >= 0 && first.indexOf("web") < first.indexOf("db"), run.out.constData());
    QVERIFY(server.requests().size() >= 2);
    for (const QByteArray& request : server.requests())
        QCOMPARE(request, QByteArray("GET /api/v1/services"));
}

void TestCtlClient::topRefused_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("listStatus");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    // The list would be served here, so the refusal is due to TERM alone and gives exit code 2, as
    // for a wrong use of the command. In the next row the terminal is fine and the server's
    // refusal gives 1.
    QTest::newRow("a terminal nobody knows") << "no-such-terminal" << 200 << 2 << QByteArray("TERM names none");
    QTest::newRow("the token refused, before the screen is taken")
        << "xterm" << 401 << 1 << QByteArray("the list of services: the token was refused");
}

void TestCtlClient::topRefused()
{
    QFETCH(QString, term);
    QFETCH(int, listStatus);
    QFETCH(QByteArray, message);
    CannedServer server({ reply("GET /api/v1/services", listStatus, listStatus == 200 ? kList : kUnauthorized) });
    QProcessEnvironment environment = environmentWith(kToken);
    environment.insert(QStringLiteral("TERM"), term);
    environment.insert(QStringLiteral("TENDWELL_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    const Run run = runInTerminal({ "top" }, environment);
    QTEST(run.exitCode, "exitCode");
    // On the terminal both standard output and standard error end up in run.out, so the message is
    // looked for there. The next check makes sure that the view was not drawn at all.
    QVERIFY2(run.out.contains(message), run.out.constData());
    QVERIFY2(!run.out.contains("sorted by"), run.out.constData());
}

// Colours on a terminal unless NO_COLOR is set (an empty one counts as unset); through a pipe none, as every other
// test of the program shows.
void TestCtlClient::colours_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("noColour"); // unset when null
    QTest::addColumn<QByteArray>("coloured"); // expected; empty: no escape at all

    // The escape sequences must enclose the word exactly, with the reset right behind it, so the
    // colour does not spread over the padding of the column.
    QTest::newRow("status: the state") << QStringList { "status" } << QString() << QByteArray("\x1b[32mrunning\x1b[0m");
    QTest::newRow("status, NO_COLOR") << QStringList { "status" } << "1" << QByteArray();
    // An empty text that is not null: the variable is set, but to nothing, and colours stay on.
    // The null in the first row leaves it unset.
    QTest::newRow("status, NO_COLOR empty") << QStringList { "status" } << "" << QByteArray("\x1b[32mrunning\x1b[0m");
    QTest::newRow("logs: the names") << QStringList { "logs", "web" } << QString()
                                     << QByteArray("2026-12-31 14:00:01.000 \x1b[36mweb\x1b[0m one");
    QTest::newRow("logs, NO_COLOR") << QStringList { "logs", "web" } << "yes" << QByteArray();
}

void TestCtlClient::colours()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, noColour);
    QFETCH(QByteArray, coloured);
    CannedServer server({ reply("GET /api/v1/services", 200, kList),
                          reply("GET " + kWebPath + "/log?lines=10", 200,
                                R"({"lines":[{"time":"2026-12-31 14:00:01.000","text":"one"}]})") });
    QProcessEnvironment environment = environmentWith(kToken);
    environment.insert(QStringLiteral("TENDWELL_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // Removed first, so that a NO_COLOR in the environment of whoever runs the tests does not
    // decide the rows that leave it unset.
    environment.remove(QStringLiteral("NO_COLOR"));
    if (!noColour.isNull())
        environment.insert(QStringLiteral("NO_COLOR"), noColour);
    const Run run = runInTerminal(arguments, environment);
    QVERIFY2(run.exitCode == 0, run.out.constData());
    // With no colour expected, not one escape sequence may appear anywhere in the output, which is
    // stricter than looking for the coloured word.
    if (coloured.isEmpty())
        QVERIFY2(!run.out.contains("\x1b["), run.out.constData());
    else
        QVERIFY2(run.out.contains(coloured), run.out.constData());
}

void TestCtlClient::tokenFromFile()
{
    CannedServer server({ reply("GET /metrics", 200, "m 1\n") });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("token"));
    QFile token(file);
    QVERIFY(token.open(QIODevice::WriteOnly));
    token.write("fromthefile\n");
    token.close();
    // Both sources of a token are given and differ, so the header received shows which one was
    // used: the file comes before the variable. The line end written after the token must not be
    // part of the header.
    const Run run
        = runCtl({ "--token-file", file, "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()), "metrics" },
                 environmentWith(QStringLiteral("fromthevariable")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(server.authorizations(), QList<QByteArray> { "Bearer fromthefile" });
}

void TestCtlClient::noTokenAsksNothing()
{
    CannedServer server({ reply("GET /api/v1/services", 200, kList) });
    // A null token leaves TENDWELL_TOKEN unset and no file is named. The program must stop with
    // exit code 2 before it connects, which the server confirms by having recorded nothing.
    const Run run = runCtl({ "--address", QStringLiteral("127.0.0.1:%1").arg(server.port()), "status" },
                           environmentWith(QString()));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("no token: give --token-file FILE or set TENDWELL_TOKEN"), run.err.constData());
    QVERIFY(server.requests().isEmpty());
}

void TestCtlClient::addressFromEnvironment()
{
    CannedServer server({ reply("GET /metrics", 200, "m 1\n") });
    QProcessEnvironment environment = environmentWith(kToken);
    environment.insert(QStringLiteral("TENDWELL_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // No --address is given, so the reply can only have come by way of the variable.
    const Run run = runCtl({ "metrics" }, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("m 1\n"));
}

QTEST_GUILESS_MAIN(TestCtlClient)
#include "tst_ctlclient.moc"

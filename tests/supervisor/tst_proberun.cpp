// Probes against real servers on loopback and real child programs, on an io_context as the supervision loop runs
// them; then exec probes and health checks of services, through the supervisor.
#include "ProbeProgram.h"
#include "ProbeRun.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#ifndef Q_OS_WIN
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <list>
#include <memory>
#include <optional>

using boost::asio::ip::tcp;
using State = ServiceStatus::State;

namespace
{

// Answers each request on loopback with a status and no body, or holds the connection without a word; keeps the
// head of the last request it read.
class LoopbackServer final
{
public:
    // Binding to port 0 lets the system pick a free port, so a test has to ask port() for it. The
    // handlers capture this, so the server must outlive every run of io that can still call them.
    LoopbackServer(boost::asio::io_context& io, int status)
        : m_acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
        , m_status(status)
    {
        // Only queues the first accept; clients are served while the test runs io, on the same
        // thread as the probe.
        accept();
    }

    int port() const { return m_acceptor.local_endpoint().port(); }
    // Empty until a whole request head has arrived, so a client that only connects leaves no trace
    // here.
    const std::string& lastRequest() const { return m_lastRequest; }

private:
    // Keeps the socket and both buffers together for as long as asynchronous operations refer to
    // them.
    struct Connection {
        explicit Connection(boost::asio::io_context& io)
            : socket(io)
        {
        }
        tcp::socket socket;
        boost::asio::streambuf in;
        std::string out;
    };

    // Takes one connection and then calls itself from the handler, so one accept is pending at a
    // time until an error, such as the acceptor being closed, ends the chain.
    void accept()
    {
        // A std::list never moves its elements, so the reference captured below stays valid while
        // later connections are added; a vector would break it. Entries stay until the server
        // goes, which also keeps unanswered sockets open. The cast is needed because the executor
        // only gives the base class of io_context.
        m_connections.emplace_back(static_cast<boost::asio::io_context&>(m_acceptor.get_executor().context()));
        Connection& connection = m_connections.back();
        m_acceptor.async_accept(connection.socket, [this, &connection](const boost::system::error_code& error) {
            if (error)
                return;
            // The next accept is queued before this client is served, so a silent or slow client
            // does not keep others out.
            accept();
            // With status 0 the client is connected but gets neither an answer nor a close, so
            // only its own timeout can end the wait.
            if (m_status == 0)
                return;
            boost::asio::async_read_until(
                connection.socket, connection.in, "\r\n\r\n",
                [this, &connection](const boost::system::error_code& failed, std::size_t length) {
                    // A TCP probe ends up here: it connects and closes without sending a head, so
                    // the read fails and there is nothing to answer.
                    if (failed)
                        return;
                    // The buffer may already hold bytes past the blank line; length counts up to
                    // and including it, so only the head is kept.
                    m_lastRequest.assign(boost::asio::buffers_begin(connection.in.data()),
                                         boost::asio::buffers_begin(connection.in.data()) + long(length));
                    // The text is stored in the connection because async_write does not copy it,
                    // and it must live until the write is done. The length of 5 matches "hello".
                    connection.out = "HTTP/1.1 " + std::to_string(m_status)
                        + " Whatever\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
                    // The outcome of the write is ignored: a client may hang up as soon as it has
                    // read the status.
                    boost::asio::async_write(connection.socket, boost::asio::buffer(connection.out),
                                             [](const boost::system::error_code&, std::size_t) {});
                });
        });
    }

    tcp::acceptor m_acceptor;
    const int m_status; // 0: no answer
    std::list<Connection> m_connections;
    std::string m_lastRequest;
};

// A port nobody listens on: one that was free a moment ago.
int closedPort(boost::asio::io_context& io)
{
    // The acceptor closes when the function returns, which frees the port again. Another process
    // could take it in between, so callers should use the number at once.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

ReadyProbe execProbe(const QStringList& arguments)
{
    ReadyProbe probe;
    probe.kind = ReadyProbe::Kind::Exec;
    // The program's own path comes first in argv, then the options that tell the child what to do.
    probe.argv = QStringList { QStringLiteral(TENDWELL_CHILD_PATH) } + arguments;
    return probe;
}

ProbeRun::Context childContext()
{
    // The folder and the environment keep their defaults; a test that needs them fills them in on
    // its copy.
    ProbeRun::Context context;
    context.program = QStringLiteral(TENDWELL_CHILD_PATH);
    return context;
}

// One attempt, run on io until it reports, or for at most waitMs.
std::optional<ProbeRun::Result> attempt(boost::asio::io_context& io, const ReadyProbe& probe,
                                        const ProbeRun::Context& context, int timeoutMs, int waitMs = 20000)
{
    // Declared before the run, whose callback writes to it, so it is still there when the run is
    // destroyed. An empty value means that nothing was reported within waitMs, which callers check
    // apart from a reported failure.
    std::optional<ProbeRun::Result> result;
    ProbeRun run(io, probe, context, timeoutMs, [&result](const ProbeRun::Result& done) { result = done; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Each turn handles at most one event or gives up after 50 ms, so both the result and the
    // deadline are looked at again even when the loop is quiet.
    while (!result && std::chrono::steady_clock::now() < until)
        io.run_one_for(std::chrono::milliseconds(50));
    return result;
}

} // namespace

Q_DECLARE_METATYPE(ReadyProbe)

class TestProbeRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup();
    void connectionProbes_data();
    void connectionProbes();
    void httpAsksForThePathOfItsUrl();
    void execProbes_data();
    void execProbes();
    void execRunsInTheFolderWithTheEnvironment_data();
    void execRunsInTheFolderWithTheEnvironment();
    void hungProgramIsKilledWithItsChildAtTheTimeout();
    void probeDestroyedEarlyLeavesNothing();
    void whatAProgramLeftIsEndedWithIt();
#ifndef Q_OS_WIN
    // Linux's loop waits on descriptors, whose places it reuses.
    void anEarlyWakeWaitsForTheProgram();
#endif
    void serviceReadyByAProgramInItsFolder_data();
    void serviceReadyByAProgramInItsFolder();
    void failingHealthCheck_data();
    void failingHealthCheck();

private:
    QString path(const QString& name) const
    {
        return m_dir->filePath(name);
    }
    nlohmann::json service(const char* id, const nlohmann::json& members) const;
    void load(const std::vector<nlohmann::json>& services);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<ServiceManage> m_manage;
};

void TestProbeRun::init()
{
    // The capture is installed once for all tests, so what earlier ones logged is dropped here.
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // load() writes etc/service.conf, and writing a file needs its folder to exist.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    m_io = std::make_unique<boost::asio::io_context>();
}

void TestProbeRun::cleanup()
{
    // The order matters: the supervisor goes first, while the folder its services run in still
    // exists, and the folder goes last. Tests that never call load() have no supervisor, and
    // resetting an empty pointer does nothing.
    m_manage.reset();
    m_io.reset();
    m_dir.reset();
}

void TestProbeRun::connectionProbes_data()
{
    // An empty text means the wording comes from the system and is not compared. The expected
    // status plays no part in the TCP rows, which send no request.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("serverStatus"); // -1: nobody listens; 0: a server that never answers
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("tcp, listening") << "tcp" << 200 << "" << 200 << true << "connected";
    QTest::newRow("tcp, nobody listens") << "tcp" << -1 << "" << 200 << false << "";
    QTest::newRow("http, the status wanted") << "http" << 200 << "/" << 200 << true << "HTTP 200";
    QTest::newRow("http, another status") << "http" << 503 << "/up" << 200 << false << "HTTP 503";
    QTest::newRow("http, a 404 wanted") << "http" << 404 << "/gone" << 404 << true << "HTTP 404";
    // The status has to match exactly: 200 is a success in HTTP, yet it fails a probe that wants
    // 204.
    QTest::newRow("http, 200 when 204 is wanted") << "http" << 200 << "/" << 204 << false << "HTTP 200";
    QTest::newRow("http, nobody listens") << "http" << -1 << "/" << 200 << false << "";
    QTest::newRow("http, no answer") << "http" << 0 << "/" << 200 << false << "no result within 300 ms";
}

void TestProbeRun::connectionProbes()
{
    QFETCH(QString, kind);
    QFETCH(int, serverStatus);
    QFETCH(QString, path);
    QFETCH(int, expected);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    std::unique_ptr<LoopbackServer> server;
    int port = 0;
    // Status 0 still needs a server, one that accepts and stays silent; only -1 goes without.
    if (serverStatus >= 0) {
        server = std::make_unique<LoopbackServer>(*m_io, serverStatus);
        port = server->port();
    } else {
        port = closedPort(*m_io);
    }
    ReadyProbe probe;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    probe.kind = kind == QLatin1String("tcp") ? ReadyProbe::Kind::Tcp : ReadyProbe::Kind::Http;
    probe.target = probe.kind == ReadyProbe::Kind::Tcp ? address : QStringLiteral("http://") + address + path;
    probe.status = expected;
    // No program is run, so the context stays empty. The 300 ms are the probe's own timeout, which
    // the "no answer" row expects in its text; attempt() itself waits far longer.
    const std::optional<ProbeRun::Result> result = attempt(*m_io, probe, {}, 300);
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    if (!text.isEmpty())
        QCOMPARE(result->text, text);
    // Checked for all rows, so a failure whose wording is left open must still say something.
    QVERIFY(!result->text.isEmpty());
}

void TestProbeRun::httpAsksForThePathOfItsUrl()
{
    LoopbackServer server(*m_io, 200);
    ReadyProbe probe;
    probe.kind = ReadyProbe::Kind::Http;
    probe.target = QStringLiteral("http://localhost:%1/health/%E5%B0%B1%E7%BB%AA?deep=1").arg(server.port());
    const std::optional<ProbeRun::Result> result = attempt(*m_io, probe, {}, 5000);
    QVERIFY(result);
    QVERIFY2(result->ok, qPrintable(result->text));
    const QString request = QString::fromStdString(server.lastRequest());
    // The escapes must arrive as they were written, neither decoded nor escaped a second time, and
    // the query must stay with the path.
    QVERIFY2(request.startsWith(QStringLiteral("GET /health/%E5%B0%B1%E7%BB%AA?deep=1 HTTP/1.1\r\n")),
             qPrintable(request));
    // Header names are case-insensitive in HTTP. The port belongs in the value because it is not
    // the default one.
    QVERIFY2(request.contains(QStringLiteral("\r\nHost: localhost:%1\r\n").arg(server.port()), Qt::CaseInsensitive),
             qPrintable(request));
}

void TestProbeRun::execProbes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text"); // empty: whatever the system says

    QTest::newRow("exits 0") << QStringList { "--exit", "0" } << true << "exit code 0";
    QTest::newRow("exits 1") << QStringList { "--exit", "1" } << false << "exit code 1";
    // Output on either stream must not change the verdict: the row expects the same text as the
    // silent run that exits 0.
    QTest::newRow("writes, then exits 0")
        << QStringList { "--out", "fine\\n", "--err", "noise\\n", "--exit", "0" } << true << "exit code 0";
    QTest::newRow("crashes") << QStringList { "--crash" } << false << "";
}

void TestProbeRun::execProbes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    const std::optional<ProbeRun::Result> result = attempt(*m_io, execProbe(arguments), childContext(), 10000);
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    if (!text.isEmpty())
        QCOMPARE(result->text, text);
}

void TestProbeRun::execRunsInTheFolderWithTheEnvironment_data()
{
    // The child checks both things itself: a wrong variable makes it exit with 3, and a marker it
    // cannot find by its relative name keeps it waiting until the timeout.
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<bool>("withEnvironment");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    QTest::newRow("in the folder, with the variable") << true << true << true << "exit code 0";
    QTest::newRow("without the variable") << true << false << false << "exit code 3";
    // The marker is not where it runs: it waits until it is killed.
    QTest::newRow("elsewhere") << false << true << false << "no result within 1000 ms";
}

void TestProbeRun::execRunsInTheFolderWithTheEnvironment()
{
    QFETCH(bool, inFolder);
    QFETCH(bool, withEnvironment);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QVERIFY(writeFile(path(QStringLiteral("marker")), "here\n"));
    ProbeRun::Context context = childContext();
    if (inFolder)
        context.folder = m_dir->path();
    // Starts from the test's own environment with the variable taken out, so that a value set by
    // whoever runs the tests cannot make the "without the variable" row succeed. The value is not
    // ASCII, so it also has to survive the conversion on its way to the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TENDWELL_PROBE"));
    if (withEnvironment)
        environment.insert(QStringLiteral("TENDWELL_PROBE"), QStringLiteral("是"));
    context.environment = environment.toStringList();
    const ReadyProbe probe = execProbe({ "--expect-env", "TENDWELL_PROBE=是", "--wait-file", "marker", "--exit", "0" });
    const std::optional<ProbeRun::Result> result = attempt(*m_io, probe, context, 1000);
    QVERIFY(result);
    // The text is compared before the verdict, so a failing row prints what the probe said.
    QCOMPARE(result->text, text);
    QCOMPARE(result->ok, ok);
}

void TestProbeRun::hungProgramIsKilledWithItsChildAtTheTimeout()
{
#ifdef Q_OS_WIN
    QSKIP("the processes are looked for in /proc");
#else
    const QString pidFile = path(QStringLiteral("grandchild.pid"));
    std::optional<ProbeRun::Result> result;
    // The program starts a child that writes its pid to the file, then sleeps for good, so only
    // the 1500 ms timeout can end the two.
    ProbeRun run(*m_io, execProbe({ "--spawn", pidFile, "--sleep", "-1" }), childContext(), 1500,
                 [&result](const ProbeRun::Result& done) { result = done; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop is kept turning while the test waits for the pid file. The deadline of 10 s is
    // shared with the wait for the result below.
    while (readPid(pidFile) == 0 && std::chrono::steady_clock::now() < until)
        m_io->run_one_for(std::chrono::milliseconds(20));
    const qint64 program = run.programId();
    const qint64 grandchild = readPid(pidFile);
    QVERIFY(program > 0 && grandchild > 0);
    QVERIFY(isAlive(program) && isAlive(grandchild));
    // Shows that both processes were seen alive before the timeout struck; otherwise the checks
    // after it would prove nothing.
    QVERIFY(!result);
    while (!result && std::chrono::steady_clock::now() < until)
        m_io->run_one_for(std::chrono::milliseconds(50));
    QVERIFY(result);
    QVERIFY(!result->ok);
    QCOMPARE(result->text, QStringLiteral("no result within 1500 ms"));
    // The program is gone and reaped by the time the result is told; the kill reaches its child a moment later.
    QVERIFY(!isAlive(program));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(grandchild), 5000);
    QCOMPARE(childrenOf(::getpid()).size(), 0);
    // Once the run has ended it no longer names a process, so a pid the system may reuse is not
    // handed out.
    QCOMPARE(run.programId(), 0);
#endif
}

void TestProbeRun::probeDestroyedEarlyLeavesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("the processes are looked for in /proc");
#else
    const QString pidFile = path(QStringLiteral("grandchild.pid"));
    // Lives outside the block because the callback refers to it and the loop is run again after
    // the probe has gone.
    bool told = false;
    qint64 program = 0;
    {
        // With a timeout of 60 s, far beyond this test, it can only be the end of the block that
        // kills the program.
        ProbeRun run(*m_io, execProbe({ "--spawn", pidFile, "--sleep", "-1" }), childContext(), 60000,
                     [&told](const ProbeRun::Result&) { told = true; });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readPid(pidFile) == 0 && std::chrono::steady_clock::now() < until)
            m_io->run_one_for(std::chrono::milliseconds(20));
        program = run.programId();
        QVERIFY(program > 0);
    }
    // Gives handlers still queued in the loop a chance to run: one that reported after the probe's
    // destruction would set told.
    m_io->run_for(std::chrono::milliseconds(100));
    QVERIFY(!told);
    QVERIFY(!isAlive(program));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(readPid(pidFile)), 5000);
    QCOMPARE(childrenOf(::getpid()).size(), 0);
#endif
}

// A probe that exits at once but leaves a process of its own behind: that one is ended with it.
void TestProbeRun::whatAProgramLeftIsEndedWithIt()
{
#ifdef Q_OS_WIN
    QSKIP("the processes are looked for in /proc");
#else
    const QString pidFile = path(QStringLiteral("grandchild.pid"));
    // The program waits for the pid file before it exits, so the grandchild is known to have
    // started and its pid can be read afterwards. Exit code 0 is a success even though a process
    // was left behind.
    const ReadyProbe probe = execProbe({ "--spawn", pidFile, "--wait-file", pidFile, "--exit", "0" });
    const std::optional<ProbeRun::Result> result = attempt(*m_io, probe, childContext(), 10000);
    QVERIFY(result);
    QVERIFY(result->ok);
    const qint64 grandchild = readPid(pidFile);
    QVERIFY(grandchild > 0);
    QTRY_VERIFY(!isAlive(grandchild));
    QCOMPARE(childrenOf(::getpid()).size(), 0);
#endif
}

nlohmann::json TestProbeRun::service(const char* id, const nlohmann::json& members) const
{
    // A service that runs until it is stopped and starts only when a test asks for it. With a
    // restart delay of 0, tests need not wait between two runs.
    nlohmann::json element {
        { "id", id },           { "name", id },         { "bin", TENDWELL_CHILD_PATH }, { "args", "--sleep -1" },
        { "encode", "UTF-8" },  { "autostart", false }, { "autorestart", true },        { "restartDelay", 0 },
        { "stopTimeout", 2000 }
    };
    // Members given by the test replace defaults of the same name, as "autorestart" does in the
    // readiness test; a nested object is replaced whole, not merged.
    element.update(members);
    return element;
}

void TestProbeRun::load(const std::vector<nlohmann::json>& services)
{
    const nlohmann::json document { { "service", services } };
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4) + '\n')));
    // The supervisor gets the folder above etc, and reads its services only when loadConfig() is
    // called, so the file must be written first.
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    QVERIFY(m_manage->loadConfig());
}

#ifndef Q_OS_WIN
// The loop hands a wake taken for a descriptor it no longer watches to the next one that takes its place: here the
// program's end takes the place of two woken descriptors given up just before its start, and the loop must go on
// serving everyone until the program has really ended.
void TestProbeRun::anEarlyWakeWaitsForTheProgram()
{
    // Declared before the descriptors, the program and the timer, which all use it, so it is
    // destroyed after them.
    boost::asio::io_context loop;
    int pipes[3][2];
    std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> descriptors;
    for (int(&ends)[2] : pipes) {
        // Close-on-exec keeps the pipe ends out of the child.
        QCOMPARE(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        descriptors.push_back(std::make_unique<boost::asio::posix::stream_descriptor>(loop, ends[0]));
    }
    // Ready in this order, the first one's handler runs before the others' wakes are handed out.
    for (int(&ends)[2] : pipes)
        QCOMPARE(::write(ends[1], "x", 1), ssize_t(1));
    ProbeProgram program(loop);
    std::optional<ProbeProgram::End> end;
    bool started = false;
    // Only the first descriptor has a handler. It gives up the other two, whose wakes may already
    // have been taken, and starts the program in the same call, before the loop can hand those
    // wakes out.
    descriptors[0]->async_wait(boost::asio::posix::stream_descriptor::wait_read, [&](const boost::system::error_code&) {
        descriptors[2]->release();
        descriptors[1]->release();
        // The sleep of 3000 ms gives a stray wake time to arrive long before the real end, and
        // exit code 4 shows that the end reported is the child's own, not a default of 0.
        started = program.start(
            QStringLiteral(TENDWELL_CHILD_PATH),
            { QStringLiteral("--sleep"), QStringLiteral("3000"), QStringLiteral("--exit"), QStringLiteral("4") },
            QString(), std::nullopt, [&end](const ProbeProgram::End& got) { end = got; }, nullptr);
    });
    bool ticked = false;
    // Starts out true, so the test cannot pass unless the timer's handler really ran and found no
    // end.
    bool endedAtTick = true;
    // Fires well inside the child's sleep. A loop held up until the program ended would only get
    // to it after some 3000 ms, with the end already recorded.
    boost::asio::steady_timer tick(loop, std::chrono::milliseconds(500));
    tick.async_wait([&](const boost::system::error_code&) {
        ticked = true;
        endedAtTick = end.has_value();
    });
    const QDeadlineTimer deadline(30000);
    while (!end && !deadline.hasExpired())
        loop.run_for(std::chrono::milliseconds(50));
    // release() gives the descriptor up without closing it, so each read end is closed once, by
    // the loop below. The other two were released in the handler.
    descriptors[0]->release();
    for (int(&ends)[2] : pipes) {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // The checks wait until the pipes are closed, because a failing one leaves the function at
    // once.
    QVERIFY(started);
    QVERIFY(end.has_value());
    QVERIFY(ticked);
    QVERIFY(!endedAtTick);
    QVERIFY(!end->crashed);
    QCOMPARE(end->exitCode, 4);
}
#endif

void TestProbeRun::serviceReadyByAProgramInItsFolder_data()
{
    // The probe always asks for TENDWELL_PROBE=1. In the second row the service sets another name
    // instead, so no attempt can succeed before the readiness timeout.
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("ready");

    QTest::newRow("its folder and its variable") << "TENDWELL_PROBE" << true;
    QTest::newRow("its folder, not the variable") << "TENDWELL_OTHER" << false;
}

// The probe's program is named by a path relative to the service's folder, and runs there with its environment.
void TestProbeRun::serviceReadyByAProgramInItsFolder()
{
    QFETCH(QString, variable);
    QFETCH(bool, ready);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("work")));
    QVERIFY(writeFile(path(QStringLiteral("work/marker")), "here\n"));
    // Gives the way from the service's folder to the child: from /tmp/x/work to /build/child it is
    // ../../../build/child. It leads to the program only when resolved against that folder.
    const std::string program
        = QDir(path(QStringLiteral("work"))).relativeFilePath(QStringLiteral(TENDWELL_CHILD_PATH)).toStdString();
    // The work folder is itself relative to the supervisor's folder. Without automatic restarts, a
    // run that misses its 1500 ms for readiness stays Failed, where the test can see it.
    load({ service(
        "probed",
        { { "workdir", "work" },
          { "env", { { variable.toStdString(), "1" } } },
          { "autorestart", false },
          { "readyTimeoutMs", 1500 },
          { "ready",
            { { "exec",
                { program, "--expect-env", "TENDWELL_PROBE=1", "--wait-file", "marker", "--exit", "0" } } } } }) });
    m_manage->startService(QStringLiteral("probed"));
    if (ready) {
        QTRY_COMPARE(m_manage->status(QStringLiteral("probed")).state, State::Running);
    } else {
        // Leaves room for the 1500 ms the service has to become ready and for its stop timeout of
        // 2000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(m_manage->status(QStringLiteral("probed")).state, State::Failed, 10000);
        // The program itself would sleep on; being ended for not getting ready is recorded as a
        // crash.
        QVERIFY(m_manage->status(QStringLiteral("probed")).lastExitCrashed);
    }
}

void TestProbeRun::failingHealthCheck_data()
{
    QTest::addColumn<bool>("restart");

    QTest::newRow("restarted") << true;
    QTest::newRow("kept") << false;
}

// The check's program exits at once while the marker is there, and hangs once it has gone: the probe's timeout
// ends it, a failure each time.
void TestProbeRun::failingHealthCheck()
{
    QFETCH(bool, restart);
    QVERIFY(writeFile(path(QStringLiteral("marker")), "here\n"));
    // Two failures in a row make the service unhealthy. A hanging check fails after 400 ms, so
    // once the marker is gone that takes at least about 800 ms.
    nlohmann::json health { { "exec", { TENDWELL_CHILD_PATH, "--wait-file", "marker", "--exit", "0" } },
                            { "intervalMs", 100 },
                            { "timeoutMs", 400 },
                            { "failures", 2 } };
    // The other row leaves the member out, and so also shows that restarting is the default.
    if (!restart)
        health["restartOnUnhealthy"] = false;
    load({ service("checked", { { "workdir", m_dir->path().toStdString() }, { "health", health } }) });
    m_manage->startService(QStringLiteral("checked"));
    const QString id = QStringLiteral("checked");
    // The time becomes valid with the first finished check; until then the health fields say
    // nothing about the service.
    QTRY_VERIFY(m_manage->status(id).healthCheckedAt.isValid());
    ServiceStatus status = m_manage->status(id);
    QCOMPARE(status.state, State::Running);
    QVERIFY(status.healthOk);
    QCOMPARE(status.healthText, QStringLiteral("exit code 0"));
    QVERIFY(!status.unhealthy);
    // Kept to tell runs apart: a different pid later means a restart, the same one that the
    // program was left alone.
    const qint64 pid = status.pid;
    QVERIFY(pid > 0);

    QVERIFY(QFile::remove(path(QStringLiteral("marker"))));
    if (restart) {
        // Asking for a pid above 0 as well skips the moment between two runs, when there is no
        // process.
        QTRY_VERIFY_WITH_TIMEOUT(m_manage->status(id).pid != pid && m_manage->status(id).pid > 0, 15000);
        // Healthy again before the next run fails too.
        QVERIFY(writeFile(path(QStringLiteral("marker")), "here\n"));
        status = m_manage->status(id);
        QCOMPARE(status.restarts, 1);
        QVERIFY(status.hasExited);
        // An exit the supervisor brought about for bad health counts as requested, unlike the
        // missed readiness in the test above.
        QVERIFY(status.lastExitRequested);
        // This count outlasts the restart, so it still holds the failures that led to it.
        QVERIFY(status.healthFailures >= 2);
        QTRY_VERIFY(m_manage->status(id).healthOk);
        QVERIFY(!m_manage->status(id).unhealthy);
        // Still one: the new run became healthy and was not restarted in its turn.
        QCOMPARE(m_manage->status(id).restarts, 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_manage->status(id).unhealthy, 15000);
        status = m_manage->status(id);
        QCOMPARE(status.state, State::Running);
        // Unhealthy is only a mark here: the same process goes on running.
        QCOMPARE(status.pid, pid);
        QVERIFY(!status.healthOk);
        QCOMPARE(status.healthText, QStringLiteral("no result within 400 ms"));
        // At least 2, not exactly: checks go on while the service is unhealthy, so another may
        // have failed before the status was read.
        QVERIFY(status.healthFailuresInRow >= 2);
        QCOMPARE(status.restarts, 0);
        // Healthy again once a probe succeeds.
        QVERIFY(writeFile(path(QStringLiteral("marker")), "here\n"));
        QTRY_VERIFY(!m_manage->status(id).unhealthy);
        QCOMPARE(m_manage->status(id).pid, pid);
        // A single success clears the failures in a row, so two new ones would be needed to make
        // it unhealthy again.
        QCOMPARE(m_manage->status(id).healthFailuresInRow, 0);
    }
}

// Runs the tests on a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestProbeRun)
#include "tst_proberun.moc"

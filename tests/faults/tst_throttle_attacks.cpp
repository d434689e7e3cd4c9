// Floods of wrong tokens and passwords against the service center, under a limit of 1,024 open files (a cap of 512
// connections): the answers held back for them never take the center from other clients, nor from right tokens. The
// first test lowers this process's hard limit on open files for good.
#include "AccountStore.h"
#include "LoginThrottle.h"
#include "OpenFileLimit.h"
#include "center/ApiFixture.h"
#include "center/CenterSockets.h"
#include "center/EncipheredSecret.h"
#include "center/RawConnection.h"
#include "support/LogCapture.h"

#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Under these floods a held answer waits seconds (the delay doubles to 10 s); one that comes within this was not held,
// also on a loaded two-core machine, where a bound of a few milliseconds would only measure the machine.
constexpr auto AtOnce = 1s;
// What closing a flood's connections may take on such a machine: the center frees each one as it sees it go.
constexpr int DrainMs = 5000;

// "pw8", enciphered as SecretCipherHex is.
const std::string WrongCipherHex = "93f253a51e6c77da26029a5685c3f60a";
const std::string WrongToken(64, 'a');

std::string tokenRequest(const std::string& token)
{
    return "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

std::string loginRequest(const std::string& passwordHex)
{
    const std::string form = "username=alice&password=" + passwordHex;
    return "POST /client/login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + std::to_string(form.size()) + "\r\n\r\n" + form;
}

in_addr loopback(const char* text)
{
    in_addr address {};
    inet_pton(AF_INET, text, &address);
    return address;
}

// The attacker is a process of its own, so that its descriptors do not count against this one's limit; between fork
// and its end only system calls run. It opens a connection from each source in turn and sends request on it, closing
// it at once when sendAndClose, else keeping them all until it is killed, pausing between connections for pause; it
// writes to ready once all are sent.
pid_t attack(int port, const std::vector<in_addr>& sources, const std::string& request, bool sendAndClose,
             std::chrono::microseconds pause, int ready)
{
    const timespec between { 0, long(std::chrono::nanoseconds(pause).count()) };
    std::vector<int> fds(sources.size(), -1);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr = sources[i];
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
            _exit(1);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (sendAndClose)
            close(fd);
        else
            fds[i] = fd;
        if (pause.count() > 0)
            nanosleep(&between, nullptr);
    }
    const char done = 1;
    if (write(ready, &done, 1) != 1)
        _exit(1);
    for (;;)
        ::pause();
}

} // namespace

class TestThrottleAttacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void floodFromOneAddress_data();
    void floodFromOneAddress();
    void rotatingAddressesStayUnderTheCeiling();
    void closedClientsGiveTheirSlotsBackAtOnce();

private:
    // How long request from source takes to be answered, and with what status in *status.
    Clock::duration answered(const char* source, const std::string& request, int* status) const;
    void startAttack(const std::vector<in_addr>& sources, const std::string& request, bool sendAndClose,
                     std::chrono::microseconds pause = std::chrono::microseconds(0));
    void endAttack();

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ApiFixture> m_api;
    int m_cap = 0;
    pid_t m_attacker = -1;
};

void TestThrottleAttacks::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1024)
        QSKIP("the hard limit on open files is below 1,024");
    files = { 1024, 1024 };
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    m_cap = int(connectionCap(1024));
}

void TestThrottleAttacks::init()
{
    LogCapture::clear();
    m_api = std::make_unique<ApiFixture>();
    m_api->writeServices({});
    QString error;
    QVERIFY(AccountStore(m_api->path(QStringLiteral("etc/accounts.json")))
                .setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    m_api->start();
}

void TestThrottleAttacks::cleanup()
{
    endAttack();
    m_api.reset();
}

Clock::duration TestThrottleAttacks::answered(const char* source, const std::string& request, int* status) const
{
    const Clock::time_point start = Clock::now();
    RawConnection connection(m_api->port, source);
    *status = connection.send(request) ? connection.readReply(30s) : 0;
    return Clock::now() - start;
}

void TestThrottleAttacks::startAttack(const std::vector<in_addr>& sources, const std::string& request,
                                      bool sendAndClose, std::chrono::microseconds pause)
{
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    m_attacker = attack(m_api->port, sources, request, sendAndClose, pause, ready[1]);
    QVERIFY(m_attacker > 0);
    char done = 0;
    const ssize_t read = ::read(ready[0], &done, 1);
    close(ready[0]);
    close(ready[1]);
    QCOMPARE(read, ssize_t(1));
    // The center takes in what was sent: the attack is on.
    QTest::qWait(500);
}

void TestThrottleAttacks::endAttack()
{
    if (m_attacker <= 0)
        return;
    ::kill(m_attacker, SIGKILL);
    QCOMPARE(waitpid(m_attacker, nullptr, 0), m_attacker);
    m_attacker = -1;
}

void TestThrottleAttacks::floodFromOneAddress_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("sendAndClose");
    // More than the cap, each with a wrong token: before, each one waited for a turn 10 s after the last.
    QTest::newRow("wrong tokens kept open") << false << 600 << false;
    // Each abandoned request booked a turn all the same, right tokens of the address waiting behind them.
    QTest::newRow("wrong tokens sent and closed") << false << 300 << true;
    QTest::newRow("wrong passwords kept open") << true << 600 << false;
    QTest::newRow("wrong passwords sent and closed") << true << 700 << true;
}

// During the flood other addresses and right tokens, the attacker's own address's too, are answered at once; once
// the attacker closes its connections, the center holds none of them and answers at once.
void TestThrottleAttacks::floodFromOneAddress()
{
    QFETCH(bool, login);
    QFETCH(int, connections);
    QFETCH(bool, sendAndClose);
    const std::string wrong = login ? loginRequest(WrongCipherHex) : tokenRequest(WrongToken);
    const std::string rightToken = tokenRequest(m_api->token);
    const std::string appInfo = ClosingRequest;
    std::vector<in_addr> sources(std::size_t(connections), loopback("127.0.0.1"));
    startAttack(sources, wrong, sendAndClose);

    int status = 0;
    for (const char* source : { "127.0.0.1", "127.0.0.2" }) {
        const Clock::duration took = answered(source, rightToken, &status);
        QCOMPARE(status, 200);
        QVERIFY2(took < AtOnce,
                 qPrintable(QStringLiteral("a right token from %1 answered after %2 ms during the attack")
                                .arg(QLatin1String(source))
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    }
    QVERIFY(answered("127.0.0.3", appInfo, &status) < AtOnce);
    QCOMPARE(status, 200);
    // A right password from elsewhere is checked without waiting behind the attacker's.
    {
        std::string body;
        RawConnection other(m_api->port, "127.0.0.4");
        QVERIFY(other.send(loginRequest(SecretCipherHex)));
        QCOMPARE(other.readReply(2s, &body), 200);
        QCOMPARE(body, std::string(R"({"code":0,"desc":"ok","rdp_port":0})"));
    }

    endAttack();
    QTRY_COMPARE_WITH_TIMEOUT(int(centerSockets(m_api->port, true).size()), 0, DrainMs);
    QVERIFY(answered("127.0.0.1", appInfo, &status) < AtOnce);
    QCOMPARE(status, 200);
    QVERIFY(answered("127.0.0.1", rightToken, &status) < AtOnce);
    QCOMPARE(status, 200);
    QVERIFY(m_cap > 0);
}

// Wrong passwords from ever new addresses of 127.0.0.0/8, which any local user may bind, 200 a second for four
// seconds: no more are checked than the ceiling on failed checks over all addresses allows, with the checks that
// were under way when it was reached.
void TestThrottleAttacks::rotatingAddressesStayUnderTheCeiling()
{
    std::vector<in_addr> sources;
    for (int i = 0; i < 800; ++i)
        sources.push_back(loopback(("127.1." + std::to_string(i / 200) + '.' + std::to_string(1 + i % 200)).c_str()));
    const Clock::time_point start = Clock::now();
    startAttack(sources, loginRequest(WrongCipherHex), false, 5ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int checks = LogCapture::countContaining(QStringLiteral("\"alice\" ***"));
    const LoginThrottle::Limits limits;
    const double ceiling = limits.failedPasswordBurst + limits.failedPasswordsPerSecond * seconds + double(m_cap / 8);
    QVERIFY2(checks > 0 && checks <= ceiling,
             qPrintable(QStringLiteral("%1 checks in %2 s, at most %3 allowed").arg(checks).arg(seconds).arg(ceiling)));

    // Meanwhile other clients are answered at once.
    int status = 0;
    QVERIFY(answered("127.0.0.3", ClosingRequest, &status) < AtOnce);
    QCOMPARE(status, 200);
    QVERIFY(answered("127.0.0.1", tokenRequest(m_api->token), &status) < AtOnce);
    QCOMPARE(status, 200);
}

// Answers held back for seconds end with their clients: a held connection that the client closes is closed at once,
// not when its hold is over.
void TestThrottleAttacks::closedClientsGiveTheirSlotsBackAtOnce()
{
    const std::string wrong = tokenRequest(WrongToken);
    // Four failures at once, answered within a second, bring the next four's holds to 1.6 s up to 10 s.
    {
        std::vector<std::unique_ptr<RawConnection>> first;
        for (int i = 0; i < 4; ++i) {
            first.push_back(std::make_unique<RawConnection>(m_api->port, "127.0.0.5"));
            QVERIFY(first.back()->send(wrong));
        }
        for (const auto& connection : first)
            QCOMPARE(connection->readReply(5s), 401);
    }
    QTRY_COMPARE(int(centerSockets(m_api->port, true).size()), 0);
    {
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawConnection>(m_api->port, "127.0.0.5"));
            QVERIFY(held.back()->send(wrong));
        }
        // All four taken in and held before they close, so that none is still waiting to be accepted.
        QTRY_COMPARE(int(centerSockets(m_api->port, true).size()), 4);
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(centerSockets(m_api->port, true).size()), 0, DrainMs);
    // Their slots are free again: the next wrong token is held as before, not refused.
    RawConnection next(m_api->port, "127.0.0.5");
    QVERIFY(next.send(wrong));
    QCOMPARE(next.readReply(15s), 401);
}

QTEST_GUILESS_MAIN(TestThrottleAttacks)
#include "tst_throttle_attacks.moc"

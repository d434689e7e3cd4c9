#include "LoginThrottle.h"

#include <QTest>

#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Slot = std::unique_ptr<LoginThrottle::Slot>;

const Clock::time_point T0 = Clock::time_point() + 24h;
const std::string A = "192.0.2.1";
const std::string B = "192.0.2.2";

qint64 ms(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string address(int i)
{
    return "10.0." + std::to_string(i / 256) + '.' + std::to_string(i % 256);
}

// A wrong token from key: its answer's hold, or -1 ms when it is refused unchecked.
Clock::duration failToken(LoginThrottle& throttle, const std::string& key, Clock::time_point now)
{
    LoginThrottle::Admission admission = throttle.admitToken(key, now);
    return admission.slot ? throttle.failed(*admission.slot, now) : Clock::duration(-1ms);
}

} // namespace

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void clientKey_data();
    void clientKey();
    void oneLoginAtATimeIsNeverRefused();
    void rightCredentialsBookNothing();
    void passwordChecksAreSpacedPerAddress();
    void slotsAreBoundedPerAddressAndInAll();
    void failedPasswordsStayUnderTheCeilingOverAllAddresses();
    void onlyFailedPasswordsCountAgainstTheCeiling();
    void passwordsWaitInTheirAddressLine();
    void failuresAreForgottenAfterAQuietSpell();
    void memoryIsBoundedOverAllAddresses();
};

void TestLoginThrottle::delays_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("delay");
    QTest::newRow("none") << 0 << qint64(0);
    QTest::newRow("first") << 1 << qint64(100);
    QTest::newRow("second") << 2 << qint64(200);
    QTest::newRow("seventh") << 7 << qint64(6400);
    QTest::newRow("eighth, at the most") << 8 << qint64(10000);
    QTest::newRow("many") << 1000000 << qint64(10000);
}

void TestLoginThrottle::delays()
{
    QFETCH(int, failures);
    QFETCH(qint64, delay);
    QCOMPARE(ms(LoginThrottle::delayAfter(failures)), delay);
}

void TestLoginThrottle::clientKey_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.0.2.1"
                          << "192.0.2.1";
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:192.0.2.1"
                                           << "192.0.2.1";
    QTest::newRow("IPv6") << "2001:db8:1:2:3:4:5:6"
                          << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2:ff00::9"
                                    << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, next /64") << "2001:db8:1:3::1"
                                    << "2001:db8:1:3::/64";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::/64";
}

void TestLoginThrottle::clientKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    const auto parsed = boost::asio::ip::make_address(address.toStdString());
    QCOMPARE(QString::fromStdString(LoginThrottle::clientKey(parsed)), key);
}

// A client that sends its next login only once the last was answered is checked every time, and the answers to its
// failures are held back longer and longer.
void TestLoginThrottle::oneLoginAtATimeIsNeverRefused()
{
    LoginThrottle throttle;
    Clock::time_point now = T0;
    for (int failures = 1; failures <= 10; ++failures) {
        LoginThrottle::Admission admission = throttle.admitPassword(A, now);
        QVERIFY2(admission.slot, qPrintable(QStringLiteral("login %1 refused").arg(failures)));
        now += 70ms;
        const Clock::duration hold = throttle.failed(*admission.slot, now);
        QCOMPARE(hold, LoginThrottle::delayAfter(failures));
        now += hold;
    }
    QCOMPARE(throttle.slotsTaken(), std::size_t(0));
}

// Right ones, however many at once, are each let through, take nothing of the ceiling and leave the count of
// failures as it was.
void TestLoginThrottle::rightCredentialsBookNothing()
{
    LoginThrottle throttle;
    for (int i = 0; i < 3; ++i)
        QVERIFY(failToken(throttle, A, T0) >= 0ms);
    const Clock::time_point now = T0 + LoginThrottle::delayAfter(3);
    for (int i = 0; i < 1000; ++i) {
        LoginThrottle::Admission admission = throttle.admitPassword(i % 2 ? A : address(i), now);
        QVERIFY2(admission.slot, qPrintable(QStringLiteral("right password %1 refused").arg(i)));
    }
    QCOMPARE(throttle.slotsTaken(), std::size_t(0));
    QCOMPARE(failToken(throttle, A, now), LoginThrottle::delayAfter(4));
    QCOMPARE(failToken(throttle, B, now), LoginThrottle::delayAfter(1));
}

// Guessing in parallel gains nothing: after a failure the address's next password is checked no sooner than the
// failure's delay later. Tokens, checked before they take a slot, are not spaced.
void TestLoginThrottle::passwordChecksAreSpacedPerAddress()
{
    LoginThrottle throttle;
    for (int i = 0; i < 3; ++i)
        failToken(throttle, A, T0);
    const Clock::duration delay = LoginThrottle::delayAfter(3);
    LoginThrottle::Admission early = throttle.admitPassword(A, T0 + delay - 1ms);
    QVERIFY(!early.slot);
    QCOMPARE(early.retryAfter, 1s);
    QVERIFY(throttle.admitToken(A, T0 + delay - 1ms).slot);
    QVERIFY(throttle.admitPassword(B, T0).slot);
    QVERIFY(throttle.admitPassword(A, T0 + delay).slot);

    for (int i = 0; i < 10; ++i)
        failToken(throttle, A, T0);
    const LoginThrottle::Admission late = throttle.admitPassword(A, T0 + 1s);
    QVERIFY(!late.slot);
    QCOMPARE(late.retryAfter, 9s);
}

void TestLoginThrottle::slotsAreBoundedPerAddressAndInAll()
{
    LoginThrottle::Limits limits;
    limits.perAddress = 2;
    limits.inAll = 3;
    LoginThrottle throttle(limits);
    std::vector<Slot> held;
    for (const std::string& key : { A, A }) {
        held.push_back(throttle.admitToken(key, T0).slot);
        QVERIFY(held.back());
    }
    const LoginThrottle::Admission third = throttle.admitToken(A, T0);
    QVERIFY(!third.slot);
    QVERIFY(third.retryAfter >= 1s);
    QVERIFY(!throttle.admitPassword(A, T0).slot);
    held.push_back(throttle.admitToken(B, T0).slot);
    QVERIFY(held.back());
    QVERIFY(!throttle.admitToken("192.0.2.3", T0).slot);
    QCOMPARE(throttle.slotsTaken(), std::size_t(3));
    // A slot given back, as when its client closes, is free at once.
    held.front().reset();
    QVERIFY(throttle.admitToken("192.0.2.3", T0).slot);
    QVERIFY(throttle.admitToken(A, T0).slot);
    held.clear();
    QCOMPARE(throttle.slotsTaken(), std::size_t(0));
}

// Each address guesses once and never again, as when a local user binds ever new addresses of 127.0.0.0/8: over
// ten seconds no more failures are checked than the burst and the rate allow, and the rate is reached.
void TestLoginThrottle::failedPasswordsStayUnderTheCeilingOverAllAddresses()
{
    const LoginThrottle::Limits limits;
    LoginThrottle throttle(limits);
    int checked = 0;
    int next = 0;
    for (Clock::time_point now = T0; now < T0 + 10s; now += 10ms) {
        for (int i = 0; i < 5; ++i) {
            LoginThrottle::Admission admission = throttle.admitPassword(address(next++), now);
            if (!admission.slot)
                continue;
            QVERIFY(admission.retryAfter == 0s);
            throttle.failed(*admission.slot, now);
            ++checked;
        }
    }
    QVERIFY2(checked <= limits.failedPasswordBurst + limits.failedPasswordsPerSecond * 10,
             qPrintable(QString::number(checked)));
    QVERIFY2(checked >= limits.failedPasswordsPerSecond * 10, qPrintable(QString::number(checked)));
    const LoginThrottle::Admission refused = throttle.admitPassword(address(next), T0 + 10s - 10ms);
    QVERIFY(!refused.slot);
    QCOMPARE(refused.retryAfter, 1s);
}

// Only failed passwords count against the ceiling: right ones, however many at once, and wrong tokens do not.
void TestLoginThrottle::onlyFailedPasswordsCountAgainstTheCeiling()
{
    LoginThrottle::Limits limits;
    limits.inAll = 1000;
    LoginThrottle throttle(limits);
    std::vector<Slot> right;
    for (int i = 0; i < 100; ++i) {
        right.push_back(throttle.admitPassword(address(i), T0).slot);
        QVERIFY(right.back());
    }
    right.clear();
    for (int i = 0; i < 100; ++i)
        QVERIFY(failToken(throttle, address(100 + i), T0) >= 0ms);
    for (int i = 0; i < limits.failedPasswordBurst; ++i) {
        const Slot slot = throttle.admitPassword(address(200 + i), T0).slot;
        QVERIFY(slot);
        throttle.failed(*slot, T0);
    }
    const LoginThrottle::Admission refused = throttle.admitPassword(B, T0);
    QVERIFY(!refused.slot && !refused.place);
    QCOMPARE(refused.retryAfter, 1s);
    QVERIFY(throttle.admitPassword(B, T0 + 200ms).slot);
}

// Past its address's slots a password waits in line, and takes the next slot the address frees, in the order the
// places were taken; a place left before its turn is skipped, and each place and slot is given back.
void TestLoginThrottle::passwordsWaitInTheirAddressLine()
{
    LoginThrottle::Limits limits;
    limits.perAddress = 2;
    LoginThrottle throttle(limits);
    std::vector<Slot> checks;
    for (int i = 0; i < 2; ++i)
        checks.push_back(throttle.admitPassword(A, T0).slot);
    QVERIFY(checks[0] && checks[1]);
    QVERIFY(!throttle.admitPassword(A, T0).place);

    std::vector<int> turns;
    std::vector<Slot> given;
    const auto waitInLine = [&](int number) {
        LoginThrottle::Admission admission = throttle.admitPassword(A, T0, [&, number](Slot slot) {
            turns.push_back(number);
            given.push_back(std::move(slot));
        });
        return std::move(admission.place);
    };
    auto first = waitInLine(1);
    auto second = waitInLine(2);
    auto third = waitInLine(3);
    QVERIFY(first && second && third);
    QCOMPARE(throttle.placesTaken(), std::size_t(3));
    QVERIFY(throttle.admitPassword(B, T0).slot);

    second.reset();
    checks[0].reset();
    QCOMPARE(turns, std::vector<int>({ 1 }));
    QVERIFY(given.back());
    checks[1].reset();
    QCOMPARE(turns, std::vector<int>({ 1, 3 }));
    QCOMPARE(throttle.placesTaken(), std::size_t(0));
    QCOMPARE(throttle.slotsTaken(), std::size_t(2));

    // A failure meanwhile: the next in line gets its slot but may not check yet.
    throttle.failed(*given.front(), T0);
    QCOMPARE(throttle.mayCheck(*given.back(), T0), 1s);
    QCOMPARE(throttle.mayCheck(*given.back(), T0 + LoginThrottle::delayAfter(1)), 0s);
    given.clear();
    first.reset();
    third.reset();
    QCOMPARE(throttle.slotsTaken(), std::size_t(0));
    QCOMPARE(throttle.placesTaken(), std::size_t(0));
}

void TestLoginThrottle::failuresAreForgottenAfterAQuietSpell()
{
    LoginThrottle throttle;
    for (int i = 0; i < 8; ++i)
        failToken(throttle, A, T0);
    const Clock::time_point soon = T0 + LoginThrottle::ForgetAfter - 1s;
    QCOMPARE(failToken(throttle, A, soon), LoginThrottle::MaxDelay);
    const Clock::time_point later = soon + LoginThrottle::ForgetAfter + 1s;
    QVERIFY(throttle.admitPassword(A, later).slot);
    QCOMPARE(failToken(throttle, A, later), LoginThrottle::delayAfter(1));
}

// Guesses from ever new addresses cannot make the table grow: the address whose last failure is oldest goes first.
void TestLoginThrottle::memoryIsBoundedOverAllAddresses()
{
    LoginThrottle::Limits limits;
    limits.maxAddresses = 64;
    LoginThrottle throttle(limits);
    for (int i = 0; i < 10000; ++i) {
        QVERIFY(failToken(throttle, address(i), T0 + std::chrono::milliseconds(i)) >= 0ms);
        QVERIFY(throttle.addressCount() <= 64);
    }
    QCOMPARE(failToken(throttle, address(9999), T0 + 20s), LoginThrottle::delayAfter(2));
    QCOMPARE(failToken(throttle, address(0), T0 + 20s), LoginThrottle::delayAfter(1));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"

#include "LoginThrottle.h"

#include <QTest>

namespace
{

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

const Clock::time_point T0 = Clock::time_point() + 24h;
const std::string A = "192.0.2.1";
const std::string B = "192.0.2.2";

qint64 ms(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void oneLoginAtATimeNeverWaits();
    void loginsAtOnceAreSpacedOneDelayApart();
    void addressesAreCountedApart();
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

// A client that sends its next login only once the last was answered is checked at once every time, and the answers
// to its failures are held back longer and longer.
void TestLoginThrottle::oneLoginAtATimeNeverWaits()
{
    LoginThrottle throttle;
    Clock::time_point now = T0;
    for (int failures = 1; failures <= 10; ++failures) {
        QCOMPARE(throttle.admit(A, now), now);
        now += 70ms;
        const Clock::duration hold = throttle.failed(A, now);
        QCOMPARE(hold, LoginThrottle::delayAfter(failures));
        now += hold;
    }
}

void TestLoginThrottle::loginsAtOnceAreSpacedOneDelayApart()
{
    LoginThrottle throttle;
    for (int i = 0; i < 3; ++i)
        throttle.failed(A, T0);
    const Clock::time_point now = T0 + 400ms;
    QCOMPARE(ms(throttle.admit(A, now) - now), qint64(0));
    QCOMPARE(ms(throttle.admit(A, now) - now), qint64(400));
    QCOMPARE(ms(throttle.admit(A, now) - now), qint64(800));
    // A failure counted meanwhile stretches the spacing for the logins that come after it.
    throttle.failed(A, now + 70ms);
    QCOMPARE(ms(throttle.admit(A, now + 70ms) - now), qint64(1200));
    QCOMPARE(ms(throttle.admit(A, now + 70ms) - now), qint64(2000));
}

void TestLoginThrottle::addressesAreCountedApart()
{
    LoginThrottle throttle;
    for (int i = 0; i < 5; ++i)
        throttle.failed(A, T0);
    QCOMPARE(throttle.admit(B, T0), T0);
    QCOMPARE(throttle.admit(B, T0), T0);
    QCOMPARE(throttle.failed(B, T0), LoginThrottle::delayAfter(1));
    QCOMPARE(throttle.addressCount(), std::size_t(2));
}

void TestLoginThrottle::failuresAreForgottenAfterAQuietSpell()
{
    LoginThrottle throttle;
    for (int i = 0; i < 8; ++i)
        throttle.failed(A, T0);
    const Clock::time_point soon = T0 + LoginThrottle::ForgetAfter - 1s;
    QCOMPARE(throttle.failed(A, soon), LoginThrottle::MaxDelay);
    const Clock::time_point later = soon + LoginThrottle::ForgetAfter + 1s;
    QCOMPARE(throttle.admit(A, later), later);
    QCOMPARE(throttle.failed(A, later), LoginThrottle::delayAfter(1));
}

// Guesses from ever new addresses cannot make the table grow: the address whose last failure is oldest goes first.
void TestLoginThrottle::memoryIsBoundedOverAllAddresses()
{
    LoginThrottle throttle(64);
    for (int i = 0; i < 10000; ++i) {
        const std::string address = "10.0." + std::to_string(i / 256) + '.' + std::to_string(i % 256);
        throttle.failed(address, T0 + std::chrono::milliseconds(i));
        QVERIFY(throttle.addressCount() <= 64);
    }
    QCOMPARE(throttle.failed("10.0.39.15", T0 + 20s), LoginThrottle::delayAfter(2));
    QCOMPARE(throttle.failed("10.0.0.0", T0 + 20s), LoginThrottle::delayAfter(1));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"

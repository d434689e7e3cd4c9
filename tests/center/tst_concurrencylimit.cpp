#include "ConcurrencyLimit.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestConcurrencyLimit : public QObject
{
    Q_OBJECT

private slots:
    void admitsUpToTheLimitAndQueuesTheRest();
};

void TestConcurrencyLimit::admitsUpToTheLimitAndQueuesTheRest()
{
    ConcurrencyLimit limit(3);
    std::atomic<int> inside { 0 };
    std::atomic<bool> release { false };
    std::vector<std::thread> callers;
    for (int i = 0; i < 5; ++i) {
        callers.emplace_back([&] {
            const ConcurrencyLimit::Slot slot(limit);
            ++inside;
            // Holds its slot until the test lets all callers go; the two queued ones get in only as slots free up.
            while (!release.load())
                std::this_thread::yield();
            --inside;
        });
    }
    QTRY_COMPARE(inside.load(), 3);
    QTest::qWait(50);
    QCOMPARE(inside.load(), 3);

    release = true;
    for (auto& caller : callers)
        caller.join();
    QCOMPARE(inside.load(), 0);
}

QTEST_GUILESS_MAIN(TestConcurrencyLimit)
#include "tst_concurrencylimit.moc"

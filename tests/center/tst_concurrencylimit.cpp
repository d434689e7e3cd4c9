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
    std::atomic<int> released { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < 5; ++i) {
        callers.emplace_back([&, i] {
            const ConcurrencyLimit::Slot slot(limit);
            ++inside;
            // Caller i leaves once i callers have been told to.
            while (released.load() <= i)
                std::this_thread::yield();
            --inside;
        });
    }
    QTRY_COMPARE(inside.load(), 3);
    QTest::qWait(50);
    QCOMPARE(inside.load(), 3);

    released = 5;
    for (auto& caller : callers)
        caller.join();
    QCOMPARE(inside.load(), 0);
}

QTEST_GUILESS_MAIN(TestConcurrencyLimit)
#include "tst_concurrencylimit.moc"

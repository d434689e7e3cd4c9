// Every source of one program builds Asio's threads alike, whatever it includes before Asio: two kinds in one
// program would join a thread of one kind as the other.
#include <QtTest>

#include <boost/asio/detail/thread.hpp>

#include <string>
#include <typeinfo>

const std::type_info& asioThreadWhenFirst();

class TestAsioThreads : public QObject
{
    Q_OBJECT

private slots:
    void oneKindInEverySource();
};

void TestAsioThreads::oneKindInEverySource()
{
    QCOMPARE(QByteArray(typeid(boost::asio::detail::thread).name()), QByteArray(asioThreadWhenFirst().name()));
}

QTEST_GUILESS_MAIN(TestAsioThreads)
#include "tst_asiothreads.moc"

// The routes' values as they have always been read, oddities included: every row was checked against the center
// while it served on cpp-httplib.
#include "RequestValues.h"

#include <QTest>

class TestRequestValues : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void paths_data();
    void paths();
    void moreThanOneQueryIsRefused_data();
    void moreThanOneQueryIsRefused();
};

void TestRequestValues::values_data()
{
    QTest::addColumn<QByteArray>("target");
    // Null for a request without a form body.
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("query") << QByteArray("/client/login?username=alice&password=x") << QByteArray()
                           << QByteArray("username") << QByteArray("alice");
    QTest::newRow("form") << QByteArray("/client/login") << QByteArray("username=bob") << QByteArray("username")
                          << QByteArray("bob");
    QTest::newRow("query before form") << QByteArray("/client/login?username=alice") << QByteArray("username=bob")
                                       << QByteArray("username") << QByteArray("alice");
    QTest::newRow("first of a repeated name")
        << QByteArray("/x?a=1&a=2") << QByteArray() << QByteArray("a") << QByteArray("1");
    QTest::newRow("missing name") << QByteArray("/x?a=1") << QByteArray("b=2") << QByteArray("c") << QByteArray();
    QTest::newRow("a=b=c gives the last part")
        << QByteArray("/x") << QByteArray("username=x=alice") << QByteArray("username") << QByteArray("alice");
    QTest::newRow("doubled separators") << QByteArray("/x") << QByteArray("&&username==alice&")
                                        << QByteArray("username") << QByteArray("alice");
    QTest::newRow("blanks around name and value")
        << QByteArray("/x") << QByteArray(" username = alice &p=1") << QByteArray("username") << QByteArray("alice");
    QTest::newRow("tabs around the value")
        << QByteArray("/x") << QByteArray("username=\talice\t") << QByteArray("username") << QByteArray("alice");
    QTest::newRow("name without a value")
        << QByteArray("/x") << QByteArray("username&username=alice") << QByteArray("username") << QByteArray();
    QTest::newRow("value without a name")
        << QByteArray("/x") << QByteArray("=bob&username=alice") << QByteArray("username") << QByteArray("alice");
    QTest::newRow("semicolon is no separator") << QByteArray("/x") << QByteArray("username=alice;lang&p=1")
                                               << QByteArray("username") << QByteArray("alice;lang");
    QTest::newRow("escaped name") << QByteArray("/x") << QByteArray("user%6eame=alice") << QByteArray("username")
                                  << QByteArray("alice");
    QTest::newRow("plus is a blank") << QByteArray("/x?v=a+b") << QByteArray() << QByteArray("v") << QByteArray("a b");
    QTest::newRow("escaped plus") << QByteArray("/x?v=a%2Bb") << QByteArray() << QByteArray("v") << QByteArray("a+b");
    QTest::newRow("%u escape") << QByteArray("/x") << QByteArray("v=%u0061lice") << QByteArray("v")
                               << QByteArray("alice");
    QTest::newRow("%u escape, three bytes")
        << QByteArray("/x?v=%u4E2D") << QByteArray() << QByteArray("v") << QByteArray("\xe4\xb8\xad");
    QTest::newRow("%u escape of a surrogate gives nothing")
        << QByteArray("/x") << QByteArray("v=alice%uD800") << QByteArray("v") << QByteArray("alice");
    QTest::newRow("% at the end") << QByteArray("/x") << QByteArray("v=alice%") << QByteArray("v")
                                  << QByteArray("alice%");
    QTest::newRow("% and no hex") << QByteArray("/x") << QByteArray("v=alice%zz") << QByteArray("v")
                                  << QByteArray("alice%zz");
    QTest::newRow("short %u escape") << QByteArray("/x") << QByteArray("v=alice%u12&w=1") << QByteArray("v")
                                     << QByteArray("alice%u12");
    QTest::newRow("escaped NUL") << QByteArray("/x?v=a%00b") << QByteArray() << QByteArray("v")
                                 << QByteArray("a\0b", 3);
    QTest::newRow("fragment ends the query")
        << QByteArray("/client/login?username=ali#ce") << QByteArray() << QByteArray("username") << QByteArray("ali");
    QTest::newRow("fragment before the query drops it")
        << QByteArray("/client/login#x?username=alice") << QByteArray() << QByteArray("username") << QByteArray();
    QTest::newRow("escaped # is kept") << QByteArray("/x?v=a%23") << QByteArray() << QByteArray("v")
                                       << QByteArray("a#");
    QTest::newRow("# in a form is kept") << QByteArray("/x") << QByteArray("v=a#b") << QByteArray("v")
                                         << QByteArray("a#b");
}

void TestRequestValues::values()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, form);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    auto values = RequestValues::fromTarget(target.toStdString());
    QVERIFY(values);
    if (!form.isNull())
        values->addForm(form.toStdString());
    QCOMPARE(QByteArray::fromStdString(values->value(name.toStdString())), value);
}

void TestRequestValues::paths_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("plain") << QByteArray("/appinfo") << QByteArray("/appinfo");
    QTest::newRow("query") << QByteArray("/appinfo?name=x") << QByteArray("/appinfo");
    QTest::newRow("empty query parts") << QByteArray("/appinfo??") << QByteArray("/appinfo");
    QTest::newRow("fragment") << QByteArray("/appinfo#x") << QByteArray("/appinfo");
    QTest::newRow("only a fragment") << QByteArray("#/hi") << QByteArray();
    QTest::newRow("query part first") << QByteArray("?/hi") << QByteArray("/hi");
    QTest::newRow("escaped letter") << QByteArray("/h%69") << QByteArray("/hi");
    QTest::newRow("escaped capital") << QByteArray("/%48i") << QByteArray("/Hi");
    QTest::newRow("%u escape") << QByteArray("/%u0068i") << QByteArray("/hi");
    QTest::newRow("escaped slash") << QByteArray("/client%2Flogin") << QByteArray("/client/login");
    QTest::newRow("plus stays") << QByteArray("/hi+") << QByteArray("/hi+");
    QTest::newRow("escaped NUL") << QByteArray("/hi%00") << QByteArray("/hi\0", 4);
    QTest::newRow("bad escape") << QByteArray("/hi%zz") << QByteArray("/hi%zz");
    QTest::newRow("absolute form") << QByteArray("http://x/appinfo") << QByteArray("http://x/appinfo");
}

void TestRequestValues::paths()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, path);
    const auto values = RequestValues::fromTarget(target.toStdString());
    QVERIFY(values);
    QCOMPARE(QByteArray::fromStdString(values->path()), path);
}

void TestRequestValues::moreThanOneQueryIsRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("two question marks") << QByteArray("/appinfo?a?b");
    QTest::newRow("question mark in a value") << QByteArray("/client/login?username=alice?&password=x");
}

void TestRequestValues::moreThanOneQueryIsRefused()
{
    QFETCH(QByteArray, target);
    QVERIFY(!RequestValues::fromTarget(target.toStdString()));
    // Past a fragment's start nothing counts.
    QVERIFY(RequestValues::fromTarget("/appinfo#" + target.toStdString()));
}

QTEST_GUILESS_MAIN(TestRequestValues)
#include "tst_requestvalues.moc"

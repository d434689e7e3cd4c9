// The order services start and stop in, and the cycles that are refused, from their dependsOn.
#include "ConfigFile.h"
#include "DependencyGraph.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// "a:b,c d:a" is a depending on b and c, and d on a; a service named only as a dependency is in the table too,
// unless it is marked with "?" (an id that names no service).
ServiceMap table(const QString& edges)
{
    ServiceMap services;
    // A service gets its entry the first time its id turns up, so naming it again, as b in "a:b
    // b:c", leaves that entry alone.
    const auto add = [&services](const QString& id) {
        if (!id.endsWith(QLatin1Char('?')) && !services.contains(id)) {
            services[id].id = id;
            services[id].name = id.toUpper();
        }
    };
    for (const QString& entry : edges.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString id = entry.section(QLatin1Char(':'), 0, 0);
        add(id);
        // An entry without a colon, such as "a", has an empty second section, which ends up as no
        // dependencies.
        for (const QString& on : entry.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            add(on);
            // The mark is cut off first, so "web:gone?" leaves web depending on "gone" while the
            // table has no such key. An id before the colon must not carry the mark: services[id]
            // would create the entry that add() left out.
            services[id].settings.dependsOn.append(on.endsWith(QLatin1Char('?')) ? on.chopped(1) : on);
        }
    }
    return services;
}

} // namespace

class TestDependencyGraph : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void cycle_data();
    void cycle();
    void order_data();
    void order();
    void loadIgnoresACycleAndKeepsTheRest();

private:
    std::unique_ptr<LogCapture> m_log;
};

void TestDependencyGraph::cycle_data()
{
    QTest::addColumn<QString>("edges");
    QTest::addColumn<QString>("cycle");

    QTest::newRow("none") << "a:b b:c"
                          << "";
    // d is reached twice, through b and through c, so a search that took every service met again
    // for a cycle would fail here.
    QTest::newRow("a diamond is no cycle") << "a:b,c b:d c:d"
                                           << "";
    QTest::newRow("itself") << "a:a"
                            << "a → a";
    QTest::newRow("two") << "a:b b:a"
                         << "a → b → a";
    // The expected path starts at b, where the loop closes. a leads into the cycle but does not
    // lie on it.
    QTest::newRow("three, found past a service outside it") << "a:b b:c c:d d:b"
                                                            << "b → c → d → b";
}

void TestDependencyGraph::cycle()
{
    QFETCH(QString, edges);
    QFETCH(QString, cycle);

    QCOMPARE(DependencyGraph::describe(DependencyGraph::cycle(table(edges))), cycle);
}

void TestDependencyGraph::order_data()
{
    QTest::addColumn<QString>("edges");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("dependenciesFirst");
    QTest::addColumn<QStringList>("dependentsFirst");

    QTest::newRow("alone") << "a b"
                           << "a" << QStringList { "a" } << QStringList { "a" };
    QTest::newRow("a chain, from its top") << "web:app app:db"
                                           << "web" << QStringList { "db", "app", "web" } << QStringList { "web" };
    QTest::newRow("a chain, from its bottom") << "web:app app:db"
                                              << "db" << QStringList { "db" } << QStringList { "web", "app", "db" };
    // app comes before cache both in dependsOn and in the alphabet, so this row does not settle
    // which of the two decides.
    QTest::newRow("a diamond names each once")
        << "web:app,cache app:db cache:db"
        << "web" << QStringList { "db", "app", "cache", "web" } << QStringList { "web" };
    // web has to come before app and cache alike, so it cannot simply be placed next to the first
    // of them that leads to it.
    QTest::newRow("a diamond, from its bottom")
        << "web:app,cache app:db cache:db"
        << "db" << QStringList { "db" } << QStringList { "web", "app", "cache", "db" };
    // gone2 is an ordinary service despite its name, being unmarked, so it counts as a dependent
    // of web. Only "gone" has no entry.
    QTest::newRow("an unknown id is left out") << "web:gone? gone2:web"
                                               << "web" << QStringList { "web" } << QStringList { "gone2", "web" };
}

void TestDependencyGraph::order()
{
    QFETCH(QString, edges);
    QFETCH(QString, id);
    QFETCH(QStringList, dependenciesFirst);
    QFETCH(QStringList, dependentsFirst);

    const ServiceMap services = table(edges);
    QCOMPARE(DependencyGraph::dependenciesFirst(services, id), dependenciesFirst);
    QCOMPARE(DependencyGraph::dependentsFirst(services, id), dependentsFirst);
}

// a and b depend on each other and lose those dependencies, while c, which only points into the
// cycle, keeps its own. The load still succeeds with all three services.
void TestDependencyGraph::loadIgnoresACycleAndKeepsTheRest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.conf"));
    // dependsOn is pasted in as raw JSON, so a caller passes a whole array such as ["b"], not a
    // bare id.
    const auto element = [](const char* id, const char* dependsOn) {
        return QByteArray(R"({"id": ")") + id + R"(", "name": ")" + id
            + R"(", "bin": "x", "args": "", "encode": "UTF-8", "autostart": false, "autorestart": false, "dependsOn": )"
            + dependsOn + "}";
    };
    const QByteArray content = "{\"service\": [" + element("a", R"(["b"])") + ", " + element("b", R"(["a"])") + ", "
        + element("c", R"(["a"])") + "]}\n";
    QVERIFY(writeFile(path, content));
    ConfigFile config;
    ServiceMap services;
    QVERIFY(config.LoadConf(path, services));
    QCOMPARE(services.size(), 3);
    QCOMPARE(services.value(QStringLiteral("a")).settings.dependsOn, QStringList());
    QCOMPARE(services.value(QStringLiteral("b")).settings.dependsOn, QStringList());
    QCOMPARE(services.value(QStringLiteral("c")).settings.dependsOn, QStringList { "a" });
    // The same cycle can be met from a and from b, but it must be logged once.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("a → b → a depend on each other")), 1);
    // The dependencies are dropped from the loaded table only; the file keeps its bytes.
    QCOMPARE(readFile(path), content);
}

QTEST_GUILESS_MAIN(TestDependencyGraph)
#include "tst_dependencygraph.moc"

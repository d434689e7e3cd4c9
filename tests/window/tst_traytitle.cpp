// The notification area's tip and the window's title, as the window keeps them.
#include "Product.h"
#include "WindowFixture.h"

#include <QSystemTrayIcon>

namespace
{

// Fixed ids, so that the test can start and stop each service through the core by id.
const QString kIdRun = QStringLiteral("{7a1a0c2e-0000-4000-8000-000000000001}");
const QString kIdFail = QStringLiteral("{7a1a0c2e-0000-4000-8000-000000000002}");
const QString kIdStop = QStringLiteral("{7a1a0c2e-0000-4000-8000-000000000003}");

// Builds the expected tip text: tip(1, 0) fills %1 with 1 running and %2 with 0 failed.
QString tip(int running, int failed)
{
    return QStringLiteral("Tendwell\n%1 运行中，%2 失败").arg(running).arg(failed);
}

} // namespace

class TestTrayTitle final : public QObject
{
    Q_OBJECT

private slots:
    void titleRule_data();
    void titleRule();
    void titleFromCommConf_data();
    void titleFromCommConf();
    void trayTipCountsRunningAndFailed();
};

// A title that contains the product's name gets just the version behind it; one that does not gets
// the name and version in brackets.
void TestTrayTitle::titleRule_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    const QString version = QLatin1String(Product::kVersion);
    QTest::newRow("own title") << "运维控制台" << QStringLiteral("运维控制台 [Tendwell v%1]").arg(version);
    QTest::newRow("the product's name") << "Tendwell" << QStringLiteral("Tendwell v%1").arg(version);
    QTest::newRow("the name within") << "我的 Tendwell 控制台"
                                     << QStringLiteral("我的 Tendwell 控制台 v%1").arg(version);
    // Only the name as it is written counts.
    QTest::newRow("other case") << "tendwell box" << QStringLiteral("tendwell box [Tendwell v%1]").arg(version);
    // Shorter than the name, so the title must hold the name, not the name the title.
    QTest::newRow("a part of the name") << "Tend" << QStringLiteral("Tend [Tendwell v%1]").arg(version);
}

// Tests the rule on its own, with no window opened.
void TestTrayTitle::titleRule()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QCOMPARE(Hostdesk::windowTitleFor(title), shown);
}

// The rows hold the raw JSON of comm.conf; an object with no title must fall back to the product's
// name.
void TestTrayTitle::titleFromCommConf_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<QString>("shown");

    const QString version = QLatin1String(Product::kVersion);
    QTest::newRow("no title") << QByteArray("{}") << QStringLiteral("Tendwell v%1").arg(version);
    QTest::newRow("own title") << QByteArray(R"({"title": "网关"})")
                               << QStringLiteral("网关 [Tendwell v%1]").arg(version);
    QTest::newRow("names the product") << QByteArray(R"({"title": "Tendwell 网关"})")
                                       << QStringLiteral("Tendwell 网关 v%1").arg(version);
}

// comm.conf is written before open(), so that the window finds it as it starts.
void TestTrayTitle::titleFromCommConf()
{
    QFETCH(QByteArray, commConf);
    QFETCH(QString, shown);
    WindowFixture f;
    f.writeServices({});
    f.writeFile(QStringLiteral("etc/comm.conf"), commConf);
    f.open();
    QCOMPARE(f.window->windowTitle(), shown);
}

// The tip names the product and counts running and failed services, as their rows change.
void TestTrayTitle::trayTipCountsRunningAndFailed()
{
    WindowFixture f;
    // Its program path is then pointed at a file that is not there, which makes the start fail.
    nlohmann::json missing = WindowFixture::service(kIdFail, QStringLiteral("missing"), QString());
    missing["bin"] = f.path(QStringLiteral("no-such-program")).toStdString();
    f.writeServices({ WindowFixture::service(kIdRun, QStringLiteral("run"), f.sleeperArgs(QStringLiteral("run"))),
                      missing, WindowFixture::service(kIdStop, QStringLiteral("stop"), QStringLiteral("--exit 0")) });
    f.open();
    const auto* tray = f.window->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // The window's own text and the tray icon's must agree before anything has run.
    QCOMPARE(f.window->trayToolTip(), tip(0, 0));
    QCOMPARE(tray->toolTip(), tip(0, 0));

    f.core->startService(kIdRun);
    // The process is awaited first with the long timeout; the tip then follows within the default
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(f.pidOf(QStringLiteral("run"))), 10000);
    QTRY_COMPARE(tray->toolTip(), tip(1, 0));
    f.core->startService(kIdFail);
    QTRY_COMPARE_WITH_TIMEOUT(tray->toolTip(), tip(1, 1), 10000);
    // A run that ends by itself is stopped, not failed.
    f.core->startService(kIdStop);
    // Row 2 is the third service written. Once its row tells of the exit, the tip is compared
    // without a wait.
    QTRY_VERIFY_WITH_TIMEOUT(f.row(2)->status().hasExited, 10000);
    QCOMPARE(tray->toolTip(), tip(1, 1));
    // Stopping the running service lowers the first count and leaves the failed one at 1.
    f.core->stopService(kIdRun);
    QTRY_COMPARE_WITH_TIMEOUT(tray->toolTip(), tip(0, 1), 10000);
}

QTEST_MAIN(TestTrayTitle)
#include "tst_traytitle.moc"

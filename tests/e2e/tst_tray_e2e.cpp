#include "E2eSupport.h"
#include "XSession.h"
#include "support/Processes.h"

// The real program in a real X session with a notification area (trayer): switch a service on
// with the mouse, close the window into the tray, then quit through the tray menu.
class TestTrayE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void switchCloseAndQuitThroughTheTray();
    void cleanupTestCase();

private:
    bool childAlive() const;
    QString onlyWindow(const QString& pattern) const;

    XSession m_x;
    QProcess m_trayer;
    E2e::AppFolder m_app;
};

void TestTrayE2E::initTestCase()
{
    QString missing = XSession::missingTools();
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        missing += QStringLiteral(" trayer");
    if (!missing.trimmed().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing));
    if (E2e::instanceRunning())
        QSKIP("a Tendwell instance runs on this machine already");

    // One service, played by the test child.
    const QString args = QStringLiteral("--pid-file %1 --out hello\\n --sleep -1").arg(m_app.path("svc.pid"));
    const QByteArray serviceConf = QStringLiteral(R"({"service": [{"args": "%1", "autorestart": false, "autostart": false,
        "bin": "%2", "encode": "UTF-8", "id": "{aaaaaaaa-0000-4000-8000-000000000001}", "name": "示例服务"}]})")
                   .arg(QString(args).replace('\\', QStringLiteral("\\\\")), QStringLiteral(TENDWELL_CHILD_PATH))
                   .toUtf8();
    QVERIFY(m_app.create(serviceConf, R"({"desc": "服务中心已启动，端口 7799", "title": "Tendwell 服务监护"})"));

    QVERIFY(m_x.start());
    m_trayer.setProcessEnvironment(m_x.environment());
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_trayer.start(QStringLiteral("trayer"), { "--edge", "top", "--align", "right", "--widthtype", "request",
                                              "--height", "24", "--SetDockType", "false" });
    QVERIFY(m_trayer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_x.windows(QStringLiteral("^panel$")).isEmpty(), 10000);
}

bool TestTrayE2E::childAlive() const
{
    return isAlive(readPid(m_app.path(QStringLiteral("svc.pid"))));
}

QString TestTrayE2E::onlyWindow(const QString& pattern) const
{
    const QStringList found = m_x.windows(pattern);
    return found.size() == 1 ? found.first() : QString();
}

void TestTrayE2E::switchCloseAndQuitThroughTheTray()
{
    const QString shots = QStringLiteral(TENDWELL_SCREENSHOT_DIR);
    QDir().mkpath(shots);

    QProcess tendwell;
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_app.path(QStringLiteral("config")));
    tendwell.setProcessEnvironment(env);
    tendwell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tendwell.setStandardOutputFile(QProcess::nullDevice());
    tendwell.start(m_app.program(), QStringList());
    QVERIFY(tendwell.waitForStarted(5000));

    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = onlyWindow(QStringLiteral("Tendwell 服务监护 \\[Tendwell v1\\.0\\]"))).isEmpty(),
                             20000);
    QVERIFY(m_x.xdotool({ "windowfocus", "--sync", window })); // no window manager here to activate it
    QTest::qWait(500); // let the first paint and the tray icon settle before the picture
    QVERIFY(m_x.screenshot(window, shots + QStringLiteral("/main-window.png")));

    // The row's switch sits near the right end of the first row.
    QVERIFY(m_x.xdotool({ "mousemove", "--window", window, "885", "53", "click", "1" }));
    QTRY_VERIFY_WITH_TIMEOUT(childAlive(), 10000);

    QVERIFY(m_x.xdotool({ "mousemove", "--window", window, "90", "85", "click", "1" }));
    QTest::qWait(300);
    QVERIFY(m_x.screenshot(window, shots + QStringLiteral("/log-page.png")));
    QVERIFY(m_x.xdotool({ "mousemove", "--window", window, "90", "45", "click", "1" }));

    // 文件 → 退出 closes the window into the notification area; everything keeps running.
    const int shown = m_x.windowsOfClass(QStringLiteral("tendwell")).size();
    QVERIFY(m_x.xdotool({ "mousemove", "--window", window, "22", "10", "click", "1" }));
    QTRY_VERIFY_WITH_TIMEOUT(m_x.windowsOfClass(QStringLiteral("tendwell")).size() > shown, 10000);
    QTest::qWait(200);
    QVERIFY(m_x.xdotool({ "key", "Down", "Return" }));
    QTRY_VERIFY_WITH_TIMEOUT(m_x.windows(QStringLiteral("Tendwell v1\\.0")).isEmpty(), 10000);
    QCOMPARE(tendwell.state(), QProcess::Running);
    QVERIFY(childAlive());

    // The tray icon's menu: 显示, 退出.
    const QString panel = onlyWindow(QStringLiteral("^panel$"));
    QVERIFY(!panel.isEmpty());
    // The balloon shown on closing sits over the icon for a while; a click on it only dismisses it, so
    // click until a new window, the menu, is mapped.
    bool menuShown = false;
    for (int attempt = 0; attempt < 5 && !menuShown; ++attempt) {
        const QStringList before = m_x.windowsOfClass(QStringLiteral("tendwell"));
        QVERIFY(m_x.xdotool({ "mousemove", "--window", panel, "12", "12", "click", "3" }));
        for (int wait = 0; wait < 30 && !menuShown; ++wait) {
            QTest::qWait(100);
            for (const QString& id : m_x.windowsOfClass(QStringLiteral("tendwell")))
                menuShown = menuShown || !before.contains(id);
        }
    }
    QVERIFY(menuShown);
    QTest::qWait(200); // the menu takes the keyboard once it is mapped
    QVERIFY(m_x.xdotool({ "key", "Down", "Down", "Return" }));
    QString question;
    QTRY_VERIFY_WITH_TIMEOUT(!(question = onlyWindow(QStringLiteral("^退出程序$"))).isEmpty(), 10000);
    QVERIFY(m_x.screenshot(question, shots + QStringLiteral("/exit-question.png")));
    QVERIFY(m_x.xdotool({ "windowfocus", "--sync", question }));
    QVERIFY(m_x.xdotool({ "key", "Return" }));

    QVERIFY(tendwell.waitForFinished(15000));
    QCOMPARE(tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tendwell.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!childAlive(), 5000);
}

void TestTrayE2E::cleanupTestCase()
{
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.kill();
        m_trayer.waitForFinished(3000);
    }
}

int main(int argc, char* argv[])
{
    return E2e::main<TestTrayE2E>(argc, argv);
}

#include "tst_tray_e2e.moc"

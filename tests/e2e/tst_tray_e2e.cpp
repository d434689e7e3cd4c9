#include "E2eSupport.h"
#include "Hostdesk.h"
#include "Product.h"
#include "QtTranslation.h"
#include "TrayMenu.h"
#include "XSession.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>

#include <cstdio>
#include <utility>

namespace
{

const QString kExit = QStringLiteral("退出");

// The page menu's entries, by the keys the twin prints them under.
const std::pair<const char*, const char*> kPages[] = { { "servicePage", "服务中心" }, { "logPage", "日志中心" } };

// Where the test clicks in the real window, which runs in another process: read from a twin of it, the same window
// class built on the same folder and X display, laid out but never mapped.
struct WindowLayout {
    QSize size;
    QPoint serviceSwitch; // the first row's on/off switch
    QPoint servicePage;
    QPoint logPage;
    QPoint fileMenu; // 文件 in the menu bar
    int fileMenuExit = -1; // 退出's place among 文件's entries
    int trayMenuExit = -1; // and in the tray icon's menu
};

QJsonArray pointAt(const QWidget* widget, const QPoint& local)
{
    const QPoint point = widget->mapTo(widget->window(), local);
    return { point.x(), point.y() };
}

QPoint toPoint(const QJsonValue& value)
{
    const QJsonArray xy = value.toArray();
    return xy.size() == 2 ? QPoint(xy.at(0).toInt(), xy.at(1).toInt()) : QPoint(-1, -1);
}

// The place of an entry among those the keyboard walks through, or -1.
int entryIndex(const QMenu* menu, const QString& text)
{
    int index = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
            continue;
        if (action->text() == text)
            return index;
        ++index;
    }
    return -1;
}

// The twin's side, in a child copy of the test: the window with the look main gives it (Qt's translation, the style
// sheet), then one line of JSON with where its parts are, and "missing" naming each part it did not find. Without the
// service center, which only adds labels to the status bar, below everything clicked.
int printWindowLayout(int argc, char* argv[])
{
    QApplication app(argc, argv);
    installQtTranslation(app);
    app.setStyleSheet(QString::fromUtf8(readFile(Product::resource("style.qss"))));
    AppCore core({ QFile::decodeName(argv[2]), QString(), AppCore::kNoServiceCenter });
    Hostdesk window(core);
    core.start();
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The lists place their items and row widgets in layouts delayed to the event loop; done here at once.
    QCoreApplication::processEvents();
    auto* pages = window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"));
    auto* services = window.findChild<QListWidget*>(QStringLiteral("listview_service"));
    for (QListWidget* list : { pages, services }) {
        if (list)
            list->doItemsLayout();
    }

    QJsonObject layout { { "size", QJsonArray { window.width(), window.height() } } };
    QStringList missing;
    for (const auto& [key, text] : kPages) {
        const QList<QListWidgetItem*> found
            = pages ? pages->findItems(QString::fromUtf8(text), Qt::MatchExactly) : QList<QListWidgetItem*>();
        if (found.size() == 1)
            layout[key] = pointAt(pages->viewport(), pages->visualItemRect(found.first()).center());
        else
            missing << QStringLiteral("no %1 in the page menu listWidgetMenu").arg(QString::fromUtf8(text));
    }
    QWidget* row = services && services->count() > 0 ? services->itemWidget(services->item(0)) : nullptr;
    const QWidget* toggle = row ? row->findChild<QWidget*>(QStringLiteral("switchButton")) : nullptr;
    if (toggle)
        layout["switch"] = pointAt(toggle, toggle->rect().center());
    else
        missing << QStringLiteral("no switchButton in the first row of listview_service");
    const auto* menuBar = window.findChild<QMenuBar*>(QStringLiteral("menuBar"));
    const auto* fileMenu = window.findChild<QMenu*>(QStringLiteral("menu"));
    const int fileMenuExit = fileMenu ? entryIndex(fileMenu, kExit) : -1;
    if (menuBar && fileMenu && fileMenu->title() == QStringLiteral("文件") && fileMenuExit >= 0) {
        layout["fileMenu"] = pointAt(menuBar, menuBar->actionGeometry(fileMenu->menuAction()).center());
        layout["fileMenuExit"] = fileMenuExit;
    } else {
        missing << QStringLiteral("no menu 文件 with an entry 退出 in the menu bar menuBar");
    }
    const auto* trayMenu = window.findChild<TrayMenu*>();
    const int trayMenuExit = trayMenu ? entryIndex(trayMenu, kExit) : -1;
    if (trayMenuExit >= 0)
        layout["trayMenuExit"] = trayMenuExit;
    else
        missing << QStringLiteral("no entry 退出 in the tray icon's menu");
    if (!missing.isEmpty())
        layout["missing"] = missing.join(QStringLiteral("; "));
    std::fputs(QJsonDocument(layout).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    return 0;
}

} // namespace

// The real program in a real X session with a notification area (trayer): switch a service on
// with the mouse, close the window into the tray, then quit through the tray menu.
class TestTrayE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void switchCloseAndQuitThroughTheTray();
    void cleanupTestCase();

private:
    void readWindowLayout();
    bool childAlive() const;
    QString onlyWindow(const QString& pattern) const;
    bool click(const QString& window, const QPoint& at, int button = 1) const;
    // Down as often as it takes to reach the entry at index, then Return.
    bool choose(int index) const;
    QString trayIcon(const QString& panel) const;

    XSession m_x;
    QProcess m_trayer;
    E2e::AppFolder m_app;
    WindowLayout m_layout;
};

void TestTrayE2E::initTestCase()
{
    QString missing = XSession::missingTools();
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        missing += QStringLiteral(" trayer");
    if (!missing.trimmed().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing));

    // One service, played by the test child.
    const QString args = QStringLiteral("--pid-file %1 --out hello\\n --sleep -1").arg(m_app.path("svc.pid"));
    const QByteArray serviceConf
        = QStringLiteral(R"({"service": [{"args": "%1", "autorestart": false, "autostart": false,
        "bin": "%2", "encode": "UTF-8", "id": "{aaaaaaaa-0000-4000-8000-000000000001}", "name": "示例服务"}]})")
              .arg(QString(args).replace('\\', QStringLiteral("\\\\")), QStringLiteral(TENDWELL_CHILD_PATH))
              .toUtf8();
    QVERIFY(m_app.create(serviceConf, R"({"desc": "服务中心已启动，端口 7799", "title": "Tendwell 服务监护"})"));

    QVERIFY(m_x.start());
    // Before the notification area exists, so that the twin's tray icon never shows in it.
    readWindowLayout();
    m_trayer.setProcessEnvironment(m_x.environment());
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_trayer.start(
        QStringLiteral("trayer"),
        { "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType", "false" });
    QVERIFY(m_trayer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_x.windows(QStringLiteral("^panel$")).isEmpty(), 10000);
}

void TestTrayE2E::readWindowLayout()
{
    QProcess twin;
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_app.path(QStringLiteral("config")));
    twin.setProcessEnvironment(env);
    twin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    twin.start(QCoreApplication::applicationFilePath(),
               { QStringLiteral("--layout"), QFileInfo(m_app.program()).absolutePath() });
    QVERIFY(twin.waitForFinished(30000));
    QCOMPARE(twin.exitCode(), 0);
    const QJsonObject layout = QJsonDocument::fromJson(twin.readAllStandardOutput()).object();
    QVERIFY2(!layout.contains("missing"),
             qPrintable(QStringLiteral("the window has changed: %1").arg(layout.value("missing").toString())));
    const QPoint size = toPoint(layout.value("size"));
    m_layout.size = QSize(size.x(), size.y());
    m_layout.serviceSwitch = toPoint(layout.value("switch"));
    m_layout.servicePage = toPoint(layout.value("servicePage"));
    m_layout.logPage = toPoint(layout.value("logPage"));
    m_layout.fileMenu = toPoint(layout.value("fileMenu"));
    m_layout.fileMenuExit = layout.value("fileMenuExit").toInt(-1);
    m_layout.trayMenuExit = layout.value("trayMenuExit").toInt(-1);
    QVERIFY2(m_layout.size.isValid() && m_layout.fileMenuExit >= 0 && m_layout.trayMenuExit >= 0,
             "the window's twin printed no layout");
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

bool TestTrayE2E::click(const QString& window, const QPoint& at, int button) const
{
    return m_x.xdotool({ "mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click",
                         QString::number(button) });
}

bool TestTrayE2E::choose(int index) const
{
    QStringList keys { QStringLiteral("key") };
    for (int down = 0; down <= index; ++down)
        keys << QStringLiteral("Down");
    return m_x.xdotool(keys << QStringLiteral("Return"));
}

// The program's window inside the notification area's panel: the icon, embedded there.
QString TestTrayE2E::trayIcon(const QString& panel) const
{
    const QRect area = m_x.geometry(panel);
    for (const QString& id : m_x.windowsOfClass(QStringLiteral("tendwell"))) {
        const QRect window = m_x.geometry(id);
        if (!window.isEmpty() && area.contains(window))
            return id;
    }
    return QString();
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
    QTRY_VERIFY_WITH_TIMEOUT(!(window = onlyWindow(QStringLiteral("Tendwell 服务监护 v1\\.0"))).isEmpty(), 20000);
    // The twin's positions hold only for a window of the twin's size.
    const QSize size = m_x.geometry(window).size();
    QVERIFY2(size == m_layout.size,
             qPrintable(QStringLiteral("the window is %1x%2, its twin was %3x%4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(m_layout.size.width())
                            .arg(m_layout.size.height())));
    QVERIFY(m_x.xdotool({ "windowfocus", "--sync", window })); // no window manager here to activate it
    QTest::qWait(500); // let the first paint and the tray icon settle before the picture
    QVERIFY(m_x.screenshot(window, shots + QStringLiteral("/main-window.png")));

    QVERIFY(click(window, m_layout.serviceSwitch));
    QTRY_VERIFY2_WITH_TIMEOUT(childAlive(), "the switch of the first row started nothing", 10000);

    QVERIFY(click(window, m_layout.logPage));
    QTest::qWait(300);
    QVERIFY(m_x.screenshot(window, shots + QStringLiteral("/log-page.png")));
    QVERIFY(click(window, m_layout.servicePage));

    // 文件 → 退出 closes the window into the notification area; everything keeps running.
    const int shown = m_x.windowsOfClass(QStringLiteral("tendwell")).size();
    QVERIFY(click(window, m_layout.fileMenu));
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.windowsOfClass(QStringLiteral("tendwell")).size() > shown, "文件 opened no menu",
                              10000);
    QTest::qWait(200);
    QVERIFY(choose(m_layout.fileMenuExit));
    QTRY_VERIFY_WITH_TIMEOUT(m_x.windows(QStringLiteral("Tendwell v1\\.0")).isEmpty(), 10000);
    QCOMPARE(tendwell.state(), QProcess::Running);
    QVERIFY(childAlive());

    // The tray icon's menu: 显示, 退出.
    const QString panel = onlyWindow(QStringLiteral("^panel$"));
    QVERIFY(!panel.isEmpty());
    QString icon;
    QTRY_VERIFY2_WITH_TIMEOUT(!(icon = trayIcon(panel)).isEmpty(), "no tray icon of the program in the panel", 10000);
    const QPoint iconCenter = QRect(QPoint(), m_x.geometry(icon).size()).center();
    // The balloon shown on closing sits over the icon for a while; a click on it only dismisses it, so
    // click until a new window, the menu, is mapped.
    bool menuShown = false;
    for (int attempt = 0; attempt < 5 && !menuShown; ++attempt) {
        const QStringList before = m_x.windowsOfClass(QStringLiteral("tendwell"));
        QVERIFY(click(icon, iconCenter, 3));
        for (int wait = 0; wait < 30 && !menuShown; ++wait) {
            QTest::qWait(100);
            for (const QString& id : m_x.windowsOfClass(QStringLiteral("tendwell")))
                menuShown = menuShown || !before.contains(id);
        }
    }
    QVERIFY(menuShown);
    QTest::qWait(200); // the menu takes the keyboard once it is mapped
    QVERIFY(choose(m_layout.trayMenuExit));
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
    if (argc == 3 && qstrcmp(argv[1], "--layout") == 0)
        return printWindowLayout(argc, argv);
    return E2e::main<TestTrayE2E>(argc, argv);
}

#include "tst_tray_e2e.moc"

/*
 * Drives the main window through clicks and actions, on a real AppCore that works in a temporary
 * application directory. For each test function init() writes an empty etc/service.conf and calls
 * openWindow(), which builds the core, then the window on it, and starts the core; cleanup() takes
 * them down in the opposite order. A test that needs other common settings writes etc/comm.conf
 * and calls openWindow() again, which amounts to a restart. Message boxes, opened addresses and
 * log lines are caught by helpers, so nothing waits for a user or reaches the desktop.
 */
#include "Hostdesk.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ModalAnswers.h"

#include <QAction>
#include <QDesktopServices>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrl>
#include <QtTest>

// Takes the addresses that would otherwise go to the desktop's browser.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot called open that takes one
    // QUrl.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class TestHostdesk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void isFixedSizeAndOpensOnServicePage();
    void pageMenuSwitchesBothWays();
    void cleanLogsEmptiesTheLogList();
    void toolBarAndLooseActionsStayHidden();
    void menuExitAsksToQuitWithoutANotificationArea();
    void logoOpensTheConfiguredHomePage_data();
    void logoOpensTheConfiguredHomePage();

private:
    // Gives null when no object of this name and type exists. The callers dereference the result
    // directly, so the object names are part of what these tests fix.
    template <typename T> T* child(const char* name) const
    {
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }
    void writeCommConf(const QByteArray& content) const;
    void openWindow();

    // Members are destroyed from the last to the first: the window goes before the core it refers
    // to, and the core before its directory.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<Hostdesk> m_window;
};

void TestHostdesk::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
}

void TestHostdesk::init()
{
    // One capture serves the whole run, so it is emptied here for the counts to concern this test
    // alone.
    LogCapture::clear();
    m_appDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_appDir->path()).mkpath("etc"));
    QVERIFY(writeFile(m_appDir->filePath("etc/service.conf"), "{}\n"));
    openWindow();
}

void TestHostdesk::cleanup()
{
    // The window was built on a reference to the core and must go first; the directory stays until
    // nothing works in it any more.
    m_window.reset();
    m_core.reset();
    m_appDir.reset();
}

void TestHostdesk::writeCommConf(const QByteArray& content) const
{
    QVERIFY(writeFile(m_appDir->filePath("etc/comm.conf"), content));
}

void TestHostdesk::openWindow()
{
    // On a second call the old window must be gone before the next line replaces the core, because
    // it still refers to the old one.
    m_window.reset();
    m_core = std::make_unique<AppCore>(AppCore::Options { m_appDir->path(), QString(), AppCore::kNoServiceCenter });
    m_window = std::make_unique<Hostdesk>(*m_core);
    m_core->start();
    m_window->show();
    // Clicks and visibility checks need a window that is really on the screen, which show() alone
    // does not promise.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestHostdesk::isFixedSizeAndOpensOnServicePage()
{
    QCOMPARE(m_window->size(), QSize(1000, 600));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(m_window->minimumSize(), QSize(1000, 600));
    QCOMPARE(m_window->maximumSize(), QSize(1000, 600));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tendwell v1.0"));
    auto* pages = child<QStackedWidget>("pages");
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_app"));

    auto* menu = child<QListWidget>("listWidgetMenu");
    QCOMPARE(menu->count(), 2);
    QCOMPARE(menu->item(0)->text(), QStringLiteral("服务中心"));
    QCOMPARE(menu->item(1)->text(), QStringLiteral("日志中心"));
    // The whole set of flags is compared, so an entry that became editable or could be dragged
    // would fail here.
    QCOMPARE(menu->item(1)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void TestHostdesk::pageMenuSwitchesBothWays()
{
    auto* menu = child<QListWidget>("listWidgetMenu");
    auto* pages = child<QStackedWidget>("pages");

    // An item view takes its mouse events on the viewport, and visualItemRect() answers in the
    // viewport's coordinates, so the click has to go there.
    QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->item(1)).center());
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_log"));
    QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->item(0)).center());
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_app"));
}

void TestHostdesk::cleanLogsEmptiesTheLogList()
{
    auto* log = child<QListWidget>("listview_log");
    log->addItem(QStringLiteral("[Svc] one"));
    log->addItem(QStringLiteral("[Svc] two"));
    // Row 1 is the log page, brought up first as a user would have to.
    child<QListWidget>("listWidgetMenu")->setCurrentRow(1);

    QTest::mouseClick(child<QPushButton>("btnCleanLogs"), Qt::LeftButton);
    QCOMPARE(log->count(), 0);
}

void TestHostdesk::toolBarAndLooseActionsStayHidden()
{
    QVERIFY(!child<QToolBar>("mainToolBar")->isVisible());
    const auto menus = m_window->menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    QCOMPARE(menus.first()->text(), QStringLiteral("文件"));
    QStringList entries;
    for (const QAction* action : menus.first()->menu()->actions()) {
        if (!action->isSeparator())
            entries << action->text();
    }
    QCOMPARE(entries, (QStringList { QStringLiteral("重新加载配置"), QStringLiteral("关于"), QStringLiteral("退出") }));
    // No associated widget means that the action sits in no menu or tool bar; it can still be
    // triggered from code, as the logo test does.
    QVERIFY(child<QAction>("actionMenuHome")->associatedWidgets().isEmpty());
}

// Offscreen there is no notification area to hide into, so closing asks whether to quit.
void TestHostdesk::menuExitAsksToQuitWithoutANotificationArea()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    ModalAnswers answers;
    // The answer is queued before the trigger, because a modal box would otherwise hold trigger()
    // until someone answered. With No, the window has to stay.
    answers.nextBox(QMessageBox::No);
    child<QAction>("actionMenuExit")->trigger();
    QCOMPARE(answers.shown(), QStringList { QStringLiteral("退出程序|确认停止服务并退出程序?") });
    QVERIFY(m_window->isVisible());
}

void TestHostdesk::logoOpensTheConfiguredHomePage_data()
{
    // An empty commConf leaves the file out altogether, and an empty url means that nothing may be
    // opened.
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<QString>("url");

    QTest::newRow("no comm.conf") << QByteArray() << QString();
    QTest::newRow("no homePageUrl") << QByteArray(R"({"title": "t"})") << QString();
    QTest::newRow("empty homePageUrl") << QByteArray(R"({"homePageUrl": ""})") << QString();
    QTest::newRow("homePageUrl not a string") << QByteArray(R"({"homePageUrl": 7})") << QString();
    QTest::newRow("homePageUrl") << QByteArray(R"({"homePageUrl": "https://example.org/tendwell"})")
                                 << QStringLiteral("https://example.org/tendwell");
}

// The address is read with the other common settings: a later edit of the file waits for the next start.
void TestHostdesk::logoOpensTheConfiguredHomePage()
{
    QFETCH(QByteArray, commConf);
    QFETCH(QString, url);
    if (!commConf.isEmpty())
        writeCommConf(commConf);
    // init() opened a window before comm.conf existed; only a new start reads the settings just
    // written.
    openWindow();
    // Written after the start and valid in itself: if a click read the file again, this address
    // would turn up in every row, even those that expect none.
    writeCommConf(R"({"homePageUrl": "https://example.org/edited"})");

    UrlCatcher catcher;
    for (const char* scheme : { "http", "https" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    QTest::mouseClick(child<QPushButton>("pushbutton_logo"), Qt::LeftButton);
    child<QAction>("actionMenuHome")->trigger();
    // The handlers are removed before the comparisons, since a failed one returns from the
    // function at once.
    for (const char* scheme : { "http", "https" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));

    // The logo and the action each ask once, so a configured address arrives twice; without one,
    // the hint is logged twice instead.
    const QList<QUrl> expected = url.isEmpty() ? QList<QUrl>() : QList<QUrl> { QUrl(url), QUrl(url) };
    QCOMPARE(catcher.urls, expected);
    QCOMPARE(LogCapture::count(QStringLiteral("no homePageUrl in etc/comm.conf: the logo opens nothing")),
             url.isEmpty() ? 2 : 0);
}

QTEST_MAIN(TestHostdesk)
#include "tst_hostdesk.moc"

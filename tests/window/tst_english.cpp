// The window under a locale that is not Chinese: its own texts and Qt's in English; a Chinese locale, or one of no
// language, keeps the Chinese texts.
#include "ServiceListHeader.h"
#include "Translations.h"
#include "TrayMenu.h"
#include "WindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

class TestEnglish final : public QObject
{
    Q_OBJECT

private slots:
    void languageFollowsTheLocale_data();
    void languageFollowsTheLocale();
    void windowSpeaksEnglish();
};

void TestEnglish::languageFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    // An empty language means that no translation applies and the Chinese source texts stay.
    QTest::addColumn<QString>("language");

    QTest::newRow("Chinese") << "zh_CN"
                             << "";
    QTest::newRow("Chinese, Taiwan") << "zh_TW"
                                     << "";
    QTest::newRow("no language") << "C"
                                 << "";
    QTest::newRow("English") << "en_US"
                             << "en";
    QTest::newRow("British English") << "en_GB"
                                     << "en";
    // Without a translation of its own: English, not Chinese.
    QTest::newRow("German") << "de_DE"
                            << "en";
    QTest::newRow("Japanese") << "ja_JP"
                              << "en";
}

void TestEnglish::languageFollowsTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QCOMPARE(Translations::languageFor(QLocale(locale)), language);
}

void TestEnglish::windowSpeaksEnglish()
{
    // The translation goes in before the window is built, so texts looked up during construction
    // are already English. Nothing in this function takes it out again, so a test added after it
    // would not start from the Chinese texts.
    QVERIFY(Translations::install(*QCoreApplication::instance(), QLocale(QStringLiteral("en_US"))));
    WindowFixture f;
    // Without services the counts in the tray's tool tip below are known: 0 running, 0 failed.
    f.writeServices({});
    f.open();
    Hostdesk& window = *f.window;

    const auto menus = window.menuBar()->actions();
    QCOMPARE(menus.first()->text(), QStringLiteral("File"));
    QStringList entries;
    // Separators are actions too, but have no text to compare.
    for (const QAction* action : menus.first()->menu()->actions()) {
        if (!action->isSeparator())
            entries << action->text();
    }
    QCOMPARE(entries, (QStringList { "Reload configuration", "About", "Quit" }));

    // Pairs of object name and expected text. The lookup below is dereferenced at once, so a
    // button that is renamed in the window must be renamed here too.
    const QList<QPair<const char*, QString>> buttons {
        { "btnStartAll", "Start all" },      { "btnStopAll", "Stop all" },         { "btnAddApp", "Add service" },
        { "btnLogFollow", "Follow newest" }, { "btnLogNewest", "Back to newest" }, { "btnLogHistory", "History" }
    };
    for (const auto& [name, text] : buttons)
        QCOMPARE(window.findChild<QPushButton*>(QLatin1String(name))->text(), text);
    auto* pages = window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"));
    QCOMPARE(pages->item(0)->text(), QStringLiteral("Services"));
    QCOMPARE(pages->item(1)->text(), QStringLiteral("Logs"));
    QStringList titles;
    // The labels are collected in no promised order, so the check asks only whether two of the
    // titles are among them; on failure the message lists what was found.
    for (const QLabel* label : window.findChild<ServiceListHeader*>()->findChildren<QLabel*>())
        titles << label->text();
    QVERIFY2(titles.contains(QStringLiteral("Name")) && titles.contains(QStringLiteral("Memory")),
             qPrintable(titles.join(QLatin1Char(','))));

    QStringList tray;
    for (const QAction* action : window.findChild<TrayMenu*>()->actions()) {
        if (!action->isSeparator())
            tray << action->text();
    }
    // The order counts here, as it does for the window's menu above.
    QCOMPARE(tray, (QStringList { "Show", "Start all", "Stop all", "Reload configuration", "About", "Quit" }));
    QCOMPARE(window.trayToolTip(), QStringLiteral("Tendwell\n0 running, 0 failed"));

    // Qt's own buttons are English too, not the Chinese of the window's default.
    QMessageBox box;
    // This text comes from Qt's own catalogue and not from the window's, so it shows that both
    // were installed. The ampersand marks the shortcut key.
    box.setStandardButtons(QMessageBox::Yes);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
}

QTEST_MAIN(TestEnglish)
#include "tst_english.moc"

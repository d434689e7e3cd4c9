/*
 * Brings the main window and its dialogs into one state after another, checks the geometry of the
 * shown widgets and saves what the screen shows. One WindowFixture, built in initTestCase, is
 * shared by the tests, and Qt Test runs the slots in the order they are declared, so each test
 * begins on the page and with the services the one before it left. A test sets up its state, lets
 * the event loop lay it out, then calls checkLayout and shoot. The English test comes last and
 * replaces the fixture with a new one.
 */
#include "AboutDialog.h"
#include "AddAppDialog.h"
#include "Product.h"
#include "SelectionPalette.h"
#include "StateBadge.h"
#include "Translations.h"
#include "WindowFixture.h"
#include "support/ModalAnswers.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QWindow>

// The window and its dialogs on a real X screen of the size the ctest entry gives (Xvfb): every widget inside its
// top-level window, none over another or cut short, and a picture of each page and state in build/screenshots/.
class TestScreens final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servicePage();
    void logPage();
    void editorFitsWithAdvancedOpen_data();
    void editorFitsWithAdvancedOpen();
    void aboutAndDeleteBoxes();
    // Last: the translation stays installed once it is.
    void englishWindow();

private:
    void shoot(const QString& name) const;
    // Static and given its top widget, so that the same walk serves the main window, the editor
    // and the message boxes.
    static void checkLayout(QWidget* top);

    // Held by pointer because englishWindow has to destroy the old window before it installs the
    // translation and builds the next one.
    std::unique_ptr<WindowFixture> m_fixture;
    QString m_screenTag;
};

namespace
{

// Rows are addressed by number in the tests, in the order initTestCase writes these services: run
// is row 0, wait 1, fail 2 and stop 3.
const QString kIdRun = QStringLiteral("{6e1a0c2e-0000-4000-8000-000000000001}");
const QString kIdWait = QStringLiteral("{6e1a0c2e-0000-4000-8000-000000000002}");
const QString kIdFail = QStringLiteral("{6e1a0c2e-0000-4000-8000-000000000003}");
const QString kIdStop = QStringLiteral("{6e1a0c2e-0000-4000-8000-000000000004}");

// Widgets that lie over others by design: a scroll area's parts, a stack's hidden pages, the panel behind a list.
bool overlapsByDesign(const QWidget* a, const QWidget* b)
{
    // One widget of the pair is enough to excuse the overlap, so the order of the arguments does
    // not matter.
    for (const QWidget* w : { a, b }) {
        // The exact class name is compared, not a cast: a list or a text view derived from
        // QAbstractScrollArea is not excused by this test, only the plain class and Qt's own
        // helper widgets named after it.
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        if (cls == QLatin1String("QScrollBar") || cls.startsWith(QLatin1String("QAbstractScrollArea"))
            || (cls == QLatin1String("QWidget") && w->objectName().startsWith(QLatin1String("qt_"))))
            return true;
        if (w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            return true;
    }
    return false;
}

// Measures text against the room it has. Widgets that are neither labels nor buttons count as not
// clipped.
bool isClipped(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A wrapping label may be narrower than its text, so one line's width proves nothing. The
        // two classes named here are also left out of the width test.
        if (label->wordWrap() || label->text().isEmpty() || label->inherits("ElidedLabel")
            || label->inherits("StateBadge"))
            return false;
        // One pixel of rounding is allowed: a text of 100 pixels passes in a label of 99 and fails
        // in one of 98.
        return label->contentsRect().width() + 1 < label->fontMetrics().horizontalAdvance(label->text());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const QFontMetrics metrics = button->fontMetrics();
        // The ampersand marks the shortcut letter and is not drawn, so "&Save" is measured as
        // "Save". text() returns a copy, so the button keeps its own.
        const int text = metrics.horizontalAdvance(button->text().remove(QLatin1Char('&')));
        // Four pixels are kept for the edges: a text 60 wide needs a button of at least 64. A
        // button without text is held to the line height alone.
        return button->height() < metrics.height() || (text > 0 && button->width() < text + 4);
    }
    return false;
}

} // namespace

void TestScreens::initTestCase()
{
    // Skipping here skips all the tests of the class, so a run started without the variable makes
    // no pictures.
    m_screenTag = qEnvironmentVariable("TENDWELL_SCREEN_TAG");
    if (m_screenTag.isEmpty())
        QSKIP("run by ctest on a private X server of a given size");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The tag names the pictures, so it has to match the real screen: 1280x800 in the variable
    // needs a screen of exactly that size.
    QCOMPARE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), m_screenTag);
    // Saving a pixmap does not create directories, so shoot would fail without this one.
    QDir().mkpath(QStringLiteral(TENDWELL_SCREENSHOT_DIR));

    // As the program shows itself.
    qApp->setStyleSheet(QString::fromUtf8(readFile(Product::resource("style.qss"))));
    m_fixture = std::make_unique<WindowFixture>();
    WindowFixture& f = *m_fixture;
    // One service keeps running, one exits and is restarted again and again, and two stay off at
    // first. The second has a long name to press on the row's layout.
    f.writeServices(
        { WindowFixture::service(kIdRun, "网关", f.sleeperArgs("run"), true),
          WindowFixture::service(kIdWait, "一个名字很长很长的后台同步服务（夜间批处理与报表）", "--exit 1", true, true),
          WindowFixture::service(kIdFail, "worker", "--exit 3", false),
          WindowFixture::service(kIdStop, "stopped-service", "--exit 0", false) });
    f.open();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // The child starts in its own time; the tests after this one count on it being up.
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(f.pidOf("run")), 10000);
}

void TestScreens::shoot(const QString& name) const
{
    // Pending layout and paint events go first, then the X server gets 100 ms to put them on the
    // screen. Without the wait the picture could show the state before.
    QCoreApplication::processEvents();
    QTest::qWait(100);
    // Window 0 is the whole screen, so a dialog is pictured together with the window behind it.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    // A failed check in a helper marks the test as failed but returns only from the helper; the
    // calling test goes on.
    QVERIFY(shot.save(QStringLiteral(TENDWELL_SCREENSHOT_DIR "/%1-%2.png").arg(m_screenTag, name)));
}

// Walks every shown widget: inside its window and its parent, not over a sibling, not cut short.
void TestScreens::checkLayout(QWidget* top)
{
    const QRect window = top->rect();
    const QList<QWidget*> all = top->findChildren<QWidget*>();
    for (QWidget* widget : all) {
        // Pages of a stack that are not current are not visible to the top widget, so a page is
        // checked only while it is the current one. Child dialogs are windows with a geometry of
        // their own.
        if (!widget->isVisibleTo(top) || widget->isWindow())
            continue;
        const QString name
            = QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
        const QRect inTop(widget->mapTo(top, QPoint(0, 0)), widget->size());
        // What a scroll area holds may lie beyond the window: it scrolls into view.
        bool scrolled = false;
        // Climbs until it meets the top widget or a scroll area's viewport, which Qt gives this
        // object name. The top widget is an ancestor of all that findChildren returned, so the
        // climb cannot run past it.
        for (const QWidget* up = widget->parentWidget(); up != top && !scrolled; up = up->parentWidget())
            scrolled = up->objectName() == QLatin1String("qt_scrollarea_viewport");
        QVERIFY2(scrolled || window.contains(inTop), qPrintable(name + QStringLiteral(" outside its window")));
        QWidget* parent = widget->parentWidget();
        // Contents of a scroll area may be larger than their parent; elsewhere a child beyond its
        // parent's edge would be cut off.
        if (!qobject_cast<QAbstractScrollArea*>(parent) && !parent->inherits("QScrollArea")
            && parent->objectName() != QLatin1String("qt_scrollarea_viewport"))
            QVERIFY2(parent->rect().contains(widget->geometry()),
                     qPrintable(name + QStringLiteral(" outside its parent")));
        const auto* label = qobject_cast<const QLabel*>(widget);
        QVERIFY2(!isClipped(widget),
                 qPrintable(name + QStringLiteral(" cut short")
                            + (label ? QStringLiteral(": ") + label->text() : QString())));
        // Direct children of one parent share its coordinates, so their geometries can be compared
        // as they are. Edges that only touch do not intersect.
        for (QWidget* sibling : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (sibling == widget || !sibling->isVisibleTo(top) || sibling->isWindow()
                || overlapsByDesign(widget, sibling))
                continue;
            QVERIFY2(!widget->geometry().intersects(sibling->geometry()),
                     qPrintable(name + QStringLiteral(" over ") + sibling->objectName()));
        }
    }
}

void TestScreens::servicePage()
{
    WindowFixture& f = *m_fixture;
    // This service exits with 1 each time and is restarted, so it is caught in the pause between
    // two runs.
    QTRY_VERIFY_WITH_TIMEOUT(f.row(1)->status().state == ServiceStatus::State::Waiting, 10000);
    // Not started by itself, so it is started through the core to give the page a row with a
    // failed run.
    f.core->startService(kIdFail);
    QTRY_VERIFY_WITH_TIMEOUT(f.row(2)->status().hasExited, 10000);
    // A few passes of the sampler for the sparkline.
    QTest::qWait(3500);
    checkLayout(f.window.get());
    f.services()->setCurrentRow(0);
    // An active window paints its selection in other colours than an inactive one; the inactive
    // picture is taken in editorFitsWithAdvancedOpen.
    f.window->activateWindow();
    shoot(QStringLiteral("services-selected"));
    checkLayout(f.window.get());
}

void TestScreens::logPage()
{
    WindowFixture& f = *m_fixture;
    f.window->findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(Hostdesk::kLogPage);
    QTRY_VERIFY(f.log()->count() > 0);
    checkLayout(f.window.get());
    shoot(QStringLiteral("log"));

    // Searching, matches alone, and paused with the bar that counts the new lines.
    f.window->findChild<QLineEdit*>(QStringLiteral("editLogSearch"))->setText(QStringLiteral("程序"));
    f.window->findChild<QCheckBox*>(QStringLiteral("checkLogOnlyMatches"))->setChecked(true);
    QVERIFY(!f.window->findChild<QLabel*>(QStringLiteral("labelLogMatches"))->text().isEmpty());
    f.window->findChild<QPushButton*>(QStringLiteral("btnLogFollow"))->setChecked(false);
    QVERIFY(f.window->findChild<QWidget*>(QStringLiteral("logPausedBar"))->isVisible());
    // The layouts take in the new controls' texts on the next pass of the event loop.
    QCoreApplication::processEvents();
    checkLayout(f.window.get());
    shoot(QStringLiteral("log-search-paused"));
    // The search and the filter are undone, since the tests that follow share this window.
    f.window->findChild<QPushButton*>(QStringLiteral("btnLogNewest"))->click();
    f.window->findChild<QCheckBox*>(QStringLiteral("checkLogOnlyMatches"))->setChecked(false);
    f.window->findChild<QLineEdit*>(QStringLiteral("editLogSearch"))->clear();
}

void TestScreens::editorFitsWithAdvancedOpen_data()
{
    QTest::addColumn<bool>("advanced");
    QTest::newRow("basic") << false;
    QTest::newRow("advanced") << true;
}

void TestScreens::editorFitsWithAdvancedOpen()
{
    QFETCH(bool, advanced);
    // Shown with show(), not exec(), so the test keeps control while it is open. Each data row
    // gets a new dialog, with its advanced part in its initial state.
    AddAppDialog dialog(m_fixture->window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (advanced)
        dialog.findChild<QToolButton*>(QStringLiteral("btnAdvanced"))->click();
    QCoreApplication::processEvents();
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.height() <= AddAppDialog::kMaxHeight, qPrintable(QString::number(dialog.height())));
    // The frame counts too: a title bar beyond the screen's usable area fails here although the
    // contents fit.
    QVERIFY(screen.contains(dialog.frameGeometry()));
    for (const char* name : { "btnConfirm", "btnCancel" }) {
        auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
        QVERIFY(button->isVisible());
        QVERIFY(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())));
    }
    // Both parts' fields start at one edge.
    const int basic = dialog.findChild<QWidget*>(QStringLiteral("editAppName"))->mapTo(&dialog, QPoint(0, 0)).x();
    // Compared only in the advanced row, because a hidden part need not have been laid out yet.
    const int more = dialog.findChild<QWidget*>(QStringLiteral("spinStopTimeout"))->mapTo(&dialog, QPoint(0, 0)).x();
    if (advanced)
        QCOMPARE(more, basic);
    checkLayout(&dialog);
    shoot(advanced ? QStringLiteral("editor-advanced") : QStringLiteral("editor"));
    // Behind a dialog, the window's selection is an inactive one.
    if (advanced)
        shoot(QStringLiteral("services-inactive-selection"));
}

void TestScreens::aboutAndDeleteBoxes()
{
    WindowFixture& f = *m_fixture;
    f.window->findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(Hostdesk::kServicePage);
    ModalAnswers answers;
    // Queued before the trigger, as the box may open and wait for its answer inside trigger()
    // itself.
    answers.next([this](QWidget* box) {
        checkLayout(box);
        shoot(QStringLiteral("about"));
        box->close();
    });
    f.window->findChild<QAction*>(QStringLiteral("actionMenuAbout"))->trigger();
    QTRY_VERIFY(answers.idle());
    answers.next([this](QWidget* box) {
        checkLayout(box);
        auto* question = qobject_cast<QMessageBox*>(box);
        QVERIFY(question);
        // With No as the default, pressing Enter by habit deletes nothing.
        QCOMPARE(question->defaultButton(), question->button(QMessageBox::No));
        shoot(QStringLiteral("delete-question"));
        question->button(QMessageBox::No)->click();
    });
    f.row(3)->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();
    QTRY_VERIFY(answers.idle());
    // Message boxes are listed as title|text; the about dialog shown before leaves no entry.
    QCOMPARE(answers.shown(), QStringList { QStringLiteral("提示|确实要删除“stopped-service”吗?") });
}

// English texts are longer than the Chinese ones: the window and the editor in English fit as well.
void TestScreens::englishWindow()
{
    // The old window goes first, so that no widget built with the Chinese texts is left when the
    // translation is installed.
    m_fixture.reset();
    // The locale is named outright, so the result does not depend on the language of the machine.
    QVERIFY(Translations::install(*QCoreApplication::instance(), QLocale(QStringLiteral("en_US"))));
    m_fixture = std::make_unique<WindowFixture>();
    WindowFixture& f = *m_fixture;
    // Here the failing service starts by itself, so the page gets its ended run without a call to
    // the core.
    f.writeServices({ WindowFixture::service(kIdRun, "gateway", f.sleeperArgs("run"), true),
                      WindowFixture::service(kIdFail, "worker", "--exit 3", true) });
    f.open();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(f.pidOf("run")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.row(1)->status().hasExited, 10000);
    QCoreApplication::processEvents();
    checkLayout(f.window.get());
    shoot(QStringLiteral("english-services"));

    f.window->findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(Hostdesk::kLogPage);
    f.window->findChild<QLineEdit*>(QStringLiteral("editLogSearch"))->setText(QStringLiteral("exit"));
    f.window->findChild<QPushButton*>(QStringLiteral("btnLogFollow"))->setChecked(false);
    QCoreApplication::processEvents();
    checkLayout(f.window.get());
    shoot(QStringLiteral("english-log"));

    AddAppDialog dialog(f.window.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QToolButton*>(QStringLiteral("btnAdvanced"))->click();
    QCoreApplication::processEvents();
    checkLayout(&dialog);
    shoot(QStringLiteral("english-editor-advanced"));
}

// Creates the QApplication the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"

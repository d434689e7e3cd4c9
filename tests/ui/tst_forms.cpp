/*
 * Guards the three forms against unintended change by comparing a text dump of each with a
 * recorded one. A builder sets a form up on a bare window, formDump() describes the result, and
 * the texts the form asked to have translated are appended. The second test checks the dump
 * itself: it makes one small change to a freshly built form and expects the dump to differ. The
 * forms are built but not shown.
 */
#include "FormDump.h"

#include "ui_AboutDialog.h"
#include "ui_AddAppDialog.h"
#include "ui_Hostdesk.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

using FormBuilder = std::function<std::unique_ptr<QWidget>()>;
using Change = std::function<void(QWidget*)>;
// Needed for these function types to be used as table columns.
Q_DECLARE_METATYPE(FormBuilder)
Q_DECLARE_METATYPE(Change)

namespace
{

// The form alone, on a bare window of its base class: what the form gives, without the class that uses it.
template <typename Top, typename Form> std::unique_ptr<QWidget> built()
{
    // The form object may go at the end of this function: it holds just pointers, and the widgets
    // belong to the window that is returned.
    auto top = std::make_unique<Top>();
    Form form;
    form.setupUi(top.get());
    return top;
}

FormBuilder mainWindow()
{
    // Returns the function, not a window, so each table row builds its own when the test runs.
    return built<QMainWindow, Ui::HostdeskClass>;
}

FormBuilder aboutBox()
{
    return built<QDialog, Ui::AboutDialog>;
}

FormBuilder serviceEditor()
{
    return built<QDialog, Ui::AddAppDialog>;
}

// Notes every text a form asks to have translated, and in which context, while it is installed.
class TranslationRecorder final : public QTranslator
{
public:
    // Has to exist before the form is built, because setupUi() asks for its texts as it runs.
    TranslationRecorder()
    {
        QCoreApplication::installTranslator(this);
        // What the application itself asked on hearing of the new translator.
        m_asked.clear();
    }
    ~TranslationRecorder() override { QCoreApplication::removeTranslator(this); }

    // No file is loaded, so the base class would report this translator as empty.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        // The disambiguation and the count are added when given. A negative n means that the text
        // has no plural count.
        m_asked << QStringLiteral("translated %1: %2%3%4")
                       .arg(QString::fromUtf8(context), QString::fromUtf8(sourceText),
                            disambiguation ? QStringLiteral(" (%1)").arg(QString::fromUtf8(disambiguation)) : QString(),
                            n >= 0 ? QStringLiteral(" n=%1").arg(n) : QString());
        // A null string tells Qt that there is no translation here, so the lookup goes on and the
        // form keeps its usual text.
        return QString();
    }

    // In order of the texts: the order in which a form sets them does not show.
    QString text() const
    {
        QStringList asked = m_asked;
        asked.sort();
        return asked.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }

private:
    // Mutable because translate() is const in QTranslator but has to record.
    mutable QStringList m_asked;
};

// The name and type must match an object in the form, as findChild() gives null otherwise and the
// changes below use the result directly.
template <typename T> T* child(QWidget* top, const char* name)
{
    return top->findChild<T*>(QString::fromLatin1(name));
}

// Gives an empty string if the file cannot be opened, which the caller reports as a missing
// recorded dump.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The folder must exist already, since QFile creates the file but not its path.
void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

} // namespace

class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void formGivesTheRecordedObjects_data();
    void formGivesTheRecordedObjects();
    void dumpShowsEachKindOfChange_data();
    void dumpShowsEachKindOfChange();
};

void TestForms::formGivesTheRecordedObjects_data()
{
    QTest::addColumn<FormBuilder>("build");
    QTest::addColumn<QString>("golden");

    QTest::newRow("main window") << mainWindow() << QStringLiteral("Hostdesk.txt");
    QTest::newRow("about box") << aboutBox() << QStringLiteral("AboutDialog.txt");
    QTest::newRow("service editor") << serviceEditor() << QStringLiteral("AddAppDialog.txt");
}

// On a difference the dump is written beside the build, to be read against the recorded one with diff.
void TestForms::formGivesTheRecordedObjects()
{
    QFETCH(FormBuilder, build);
    QFETCH(QString, golden);

    TranslationRecorder translations;
    const std::unique_ptr<QWidget> top = build();
    const QString actual = formDump(top.get()) + translations.text();
    const QString expected = readText(QStringLiteral(TENDWELL_FORMS_GOLDEN_DIR "/") + golden);
    if (actual == expected)
        return;

    QDir().mkpath(QStringLiteral(TENDWELL_FORMS_ACTUAL_DIR));
    const QString written = QStringLiteral(TENDWELL_FORMS_ACTUAL_DIR "/") + golden;
    writeText(written, actual);
    // Separates a form that has no recorded dump from one that has changed.
    QVERIFY2(!expected.isEmpty(), qPrintable(QStringLiteral("no recorded dump; this one is in ") + written));
    const QStringList got = actual.split(QLatin1Char('\n'));
    const QStringList want = expected.split(QLatin1Char('\n'));
    int line = 0;
    while (line < got.size() && line < want.size() && got.at(line) == want.at(line))
        ++line;
    QFAIL(qPrintable(QStringLiteral("line %1 differs (the whole dump is in %2)\n   got: %3\n  want: %4")
                         .arg(QString::number(line + 1), written, got.value(line, QStringLiteral("(end)")),
                              want.value(line, QStringLiteral("(end)")))));
}

void TestForms::dumpShowsEachKindOfChange_data()
{
    QTest::addColumn<FormBuilder>("build");
    QTest::addColumn<Change>("change");

    QTest::newRow("a text") << serviceEditor()
                            << Change([](QWidget* top) { child<QLabel>(top, "label")->setText(QStringLiteral("x")); });
    QTest::newRow("an item") << serviceEditor() << Change([](QWidget* top) {
        child<QComboBox>(top, "combobox_encode")->setItemText(1, QStringLiteral("UTF8"));
    });
    QTest::newRow("a minimum size") << serviceEditor() << Change([](QWidget* top) {
        child<QLineEdit>(top, "editAppName")->setMinimumWidth(289);
    });
    // The window is not shown, so isVisible() is false before and after. What changes is the
    // label's own hidden flag.
    QTest::newRow("shown instead of hidden")
        << serviceEditor() << Change([](QWidget* top) { child<QLabel>(top, "labelPathWarning")->setVisible(true); });
    QTest::newRow("a grid cell") << serviceEditor() << Change([](QWidget* top) {
        auto* grid = child<QGridLayout>(top, "gridLayout");
        auto* warning = child<QLabel>(top, "labelPathWarning");
        // Taken out first, so that the grid holds the label once, in its new cell.
        grid->removeWidget(warning);
        grid->addWidget(warning, 2, 2, 1, 1);
    });
    QTest::newRow("a grid spacing") << serviceEditor() << Change([](QWidget* top) {
        child<QGridLayout>(top, "gridLayout")->setVerticalSpacing(17);
    });
    QTest::newRow("a spacer") << serviceEditor() << Change([](QWidget* top) {
        auto* row = child<QLayout>(top, "horizontalLayout");
        // The first item of this row has to be the spacer, as spacerItem() returns null for other
        // kinds of item.
        row->itemAt(0)->spacerItem()->changeSize(40, 20, QSizePolicy::Minimum, QSizePolicy::Minimum);
    });
    QTest::newRow("the tab order") << serviceEditor() << Change([](QWidget* top) {
        QWidget::setTabOrder(child<QPushButton>(top, "btnCancel"), child<QPushButton>(top, "btnConfirm"));
    });
    QTest::newRow("a margin") << mainWindow() << Change([](QWidget* top) {
        child<QLayout>(top, "horizontalLayout")->setContentsMargins(2, 2, 2, 3);
    });
    QTest::newRow("a stretch") << mainWindow() << Change([](QWidget* top) {
        child<QBoxLayout>(top, "horizontalLayout")->setStretch(1, 8);
    });
    QTest::newRow("a tool bar's actions") << mainWindow() << Change([](QWidget* top) {
        // This takes the action off the bar without deleting it, so the dump has to list what each
        // bar holds.
        child<QToolBar>(top, "mainToolBar")->removeAction(child<QAction>(top, "attrAppAction"));
    });
    QTest::newRow("a tool bar's area") << mainWindow() << Change([](QWidget* top) {
        // The cast holds because mainWindow() builds on a QMainWindow.
        static_cast<QMainWindow*>(top)->addToolBar(Qt::LeftToolBarArea, child<QToolBar>(top, "mainToolBar"));
    });
    QTest::newRow("a geometry") << aboutBox() << Change([](QWidget* top) {
        child<QPushButton>(top, "btnOk")->setGeometry(110, 181, 151, 23);
    });
    QTest::newRow("a picture") << aboutBox()
                               << Change([](QWidget* top) { child<QLabel>(top, "label")->setPixmap(QPixmap()); });
}

// The recorded dumps are worth only what the dump sees.
void TestForms::dumpShowsEachKindOfChange()
{
    QFETCH(FormBuilder, build);
    QFETCH(Change, change);

    const std::unique_ptr<QWidget> top = build();
    // Both dumps come from the same window, so the change is the one thing that can make them
    // differ.
    const QString before = formDump(top.get());
    change(top.get());
    QVERIFY(formDump(top.get()) != before);
}

QTEST_MAIN(TestForms)
#include "tst_forms.moc"

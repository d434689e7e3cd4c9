/*
 * Drives AddAppDialog, the editor for one ServiceInfo, through its real widgets and checks what
 * serviceInfo() returns. A dialog built without a record adds a service, and one given a pointer
 * to a stored record edits that service. Tests reach the widgets by object name through Form,
 * Advanced and ProbeWidgets, change them, and call confirm(), which clicks the confirm button and
 * reports the text of a message box that came up. Several data functions carry whole edits and
 * expected settings as std::function columns, so one test body serves many members. Dialogs are
 * shown before a visibility check, because isVisible() is false for a child of a hidden window.
 */
#include "AddAppDialog.h"
#include "support/ModalAnswers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>

namespace
{

// Finds the dialog's basic widgets by object name, so these strings must follow the names set in
// the form. The dialog owns the widgets, and a Form must not be used after its dialog is gone.
struct Form {
    explicit Form(AddAppDialog& dialog)
        : editAppName(dialog.findChild<QLineEdit*>(QStringLiteral("editAppName")))
        , editAppPath(dialog.findChild<QLineEdit*>(QStringLiteral("editAppPath")))
        , editAppArgs(dialog.findChild<QLineEdit*>(QStringLiteral("editAppArgs")))
        , combobox_encode(dialog.findChild<QComboBox*>(QStringLiteral("combobox_encode")))
        , checkbox_autostart(dialog.findChild<QCheckBox*>(QStringLiteral("checkbox_autostart")))
        , checkbox_autorestart(dialog.findChild<QCheckBox*>(QStringLiteral("checkbox_autorestart")))
        , btnChooseApp(dialog.findChild<QPushButton*>(QStringLiteral("btnChooseApp")))
        , labelPathWarning(dialog.findChild<QLabel*>(QStringLiteral("labelPathWarning")))
        , btnConfirm(dialog.findChild<QPushButton*>(QStringLiteral("btnConfirm")))
        , btnCancel(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel")))
    {
    }

    QLineEdit* editAppName;
    QLineEdit* editAppPath;
    QLineEdit* editAppArgs;
    // Offers UTF-8 and GBK; encodeSelection() checks what a stored value outside these two turns
    // into.
    QComboBox* combobox_encode;
    QCheckBox* checkbox_autostart;
    QCheckBox* checkbox_autorestart;
    QPushButton* btnChooseApp;
    // Visible while the typed path names no program that can be found, and hidden again for an
    // empty or blank path.
    QLabel* labelPathWarning;
    QPushButton* btnConfirm;
    QPushButton* btnCancel;
};

// The record that edit-mode tests start from. Its autostart is on and its autorestart off, the
// opposite of what addModeGivesFreshIds() ends with, so swapped or lost check boxes show up. The
// settings keep their defaults.
ServiceInfo storedRecord()
{
    ServiceInfo record;
    record.id = QStringLiteral("{0b9f3e52-8c1d-4e7a-a2f4-5d6c7b8a9e01}");
    record.name = QStringLiteral("网关");
    // Must not exist on the machine that runs the tests: storedMissingProgramIsWarnedOfOnOpen()
    // expects the warning for it.
    record.bin = QStringLiteral("/opt/gate/gate");
    record.args = QStringLiteral("-p 8080");
    record.encode = QStringLiteral("UTF-8");
    record.autostart = true;
    record.autorestart = false;
    // Form has no widget for this, so editModeKeepsIdAndPassesFieldsThrough() can use it to see
    // that state outside the form survives an edit.
    record.running = true;
    return record;
}

// Confirms the form as it stands; returns the message box's text, or an empty string when none came.
QString confirm(AddAppDialog& dialog, ModalAnswers& answers)
{
    // Has to be set up before the click, because click() does not return until a box that it opens
    // has been closed.
    answers.nextBox(QMessageBox::Ok);
    // The count taken beforehand tells a new box from older ones. probesRoundTrip() confirms three
    // dialogs with one ModalAnswers, and an earlier box must not be reported again.
    const int before = answers.boxes().size();
    // A box is answered inside the click, in its own event loop.
    Form(dialog).btnConfirm->click();
    return answers.boxes().size() > before ? answers.boxes().constLast().text : QString();
}

// The 高级 section's widgets.
struct Advanced {
    // Initialisers run in the order the members are declared, and the first widget that is not
    // found ends the run in child().
    explicit Advanced(AddAppDialog& dialog)
        : btnAdvanced(child<QToolButton>(dialog, "btnAdvanced"))
        , advancedPanel(child<QWidget>(dialog, "advancedPanel"))
        , labelRunningNote(child<QLabel>(dialog, "labelRunningNote"))
        , editWorkdir(child<QLineEdit>(dialog, "editWorkdir"))
        , btnChooseWorkdir(child<QPushButton>(dialog, "btnChooseWorkdir"))
        , checkbox_argv(child<QCheckBox>(dialog, "checkbox_argv"))
        , editArgv(child<QPlainTextEdit>(dialog, "editArgv"))
        , editEnv(child<QPlainTextEdit>(dialog, "editEnv"))
        , spinStopTimeout(child<QSpinBox>(dialog, "spinStopTimeout"))
        , spinRestartDelay(child<QSpinBox>(dialog, "spinRestartDelay"))
        , spinRestartBackoff(child<QDoubleSpinBox>(dialog, "spinRestartBackoff"))
        , spinRestartMaxDelay(child<QSpinBox>(dialog, "spinRestartMaxDelay"))
        , spinRestartResetAfter(child<QSpinBox>(dialog, "spinRestartResetAfter"))
        , combobox_restartOn(child<QComboBox>(dialog, "combobox_restartOn"))
        , spinGiveUpAfter(child<QSpinBox>(dialog, "spinGiveUpAfter"))
        , spinGiveUpWindow(child<QSpinBox>(dialog, "spinGiveUpWindow"))
        , combobox_stopSignal(child<QComboBox>(dialog, "combobox_stopSignal"))
        , checkbox_tty(child<QCheckBox>(dialog, "checkbox_tty"))
    {
    }

    // Static and public so that ProbeWidgets and restartBoxSaysWhenItRestarts() can use it for
    // widgets that Advanced does not hold. It needs the exact object name.
    template <typename T> static T* child(AddAppDialog& dialog, const char* name)
    {
        // findChild matches type and name together, so a widget with the right name but another
        // class counts as not found. qFatal then stops the whole run with the name, instead of a
        // crash on a null pointer later.
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s in the editor", name);
        return found;
    }

    QToolButton* btnAdvanced;
    QWidget* advancedPanel;
    // Visible when the edited service runs or waits for its next start; titleAndRunningNote()
    // lists the cases.
    QLabel* labelRunningNote;
    QLineEdit* editWorkdir;
    QPushButton* btnChooseWorkdir;
    // Decides whether the argument list is given at all. Checked, editArgv is enabled and the
    // plain argument field disabled; unchecked, settings.argv has no value, which differs from an
    // empty list.
    QCheckBox* checkbox_argv;
    QPlainTextEdit* editArgv;
    // One variable a line: NAME=value sets it, NAME= sets it to an empty value, and NAME alone
    // stands for removal, stored as std::nullopt.
    QPlainTextEdit* editEnv;
    QSpinBox* spinStopTimeout;
    QSpinBox* spinRestartDelay;
    QDoubleSpinBox* spinRestartBackoff;
    // Its minimum stands for "no value" and shows a word instead of a number, so a test that
    // unsets the member sets the field to minimum().
    QSpinBox* spinRestartMaxDelay;
    // Here 0 is a real value that can be stored, distinct from the unset state that shows a word.
    QSpinBox* spinRestartResetAfter;
    QComboBox* combobox_restartOn;
    // Here 0 means unset, unlike in spinRestartResetAfter.
    QSpinBox* spinGiveUpAfter;
    QSpinBox* spinGiveUpWindow;
    // The visible text can differ from the item data, as in the first entry, which is marked as
    // the default. Look signals up by data, not by text.
    QComboBox* combobox_stopSignal;
    QCheckBox* checkbox_tty;
};

using Edit = std::function<void(const Advanced&)>;
using Settings = std::function<ServiceSettings()>;

// A fully set record: every optional member away from its default.
ServiceSettings everyMemberSet()
{
    // Dependencies and probes are left at their defaults here; they have rows and tests of their
    // own. A member added to the editor should get a value here too, or the tests built on this
    // record will not notice its loss.
    ServiceSettings settings;
    settings.workdir = QStringLiteral("/srv/gate");
    // The blank inside the second argument shows whether the list is kept as a list: joined and
    // split again at blanks it would come back as three arguments.
    settings.argv = QStringList { QStringLiteral("-p"), QStringLiteral("80 80") };
    settings.env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    // Removal of a variable, as opposed to an empty value; the editor shows it as a bare HOME
    // line.
    settings.env.insert(QStringLiteral("HOME"), std::nullopt);
    // Zero is a set value and must not be taken for the default, which the field shows as 3000.
    settings.stopTimeout = 0;
    settings.restartDelay = 250;
    settings.restartBackoff = 2;
    settings.restartMaxDelay = 60000;
    settings.restartResetAfter = 0;
    settings.restartOn = ServiceSettings::RestartOn::Failure;
    settings.giveUpAfter = 1;
    settings.giveUpWindow = 1;
    // The log limits have no field in the editor, so they can come back only if the dialog carries
    // them over from the stored settings.
    settings.logMaxBytes = 0;
    settings.logKeep = 3;
    settings.stopSignal = QStringLiteral("SIGQUIT");
    // None of the widget structs here has a field for daemon or pidFile, so these two also check
    // that such members pass through an edit.
    settings.daemon = true;
    settings.pidFile = QStringLiteral("run/gate.pid");
    settings.tty = true;
    return settings;
}

// Braces, lower-case hex digits and groups of 8-4-4-4-12, the form in which QUuid::toString()
// writes an id by default.
const QRegularExpression
    kBracedUuid(QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

} // namespace

// Qt Test runs the private slots as test functions and pairs each one with the slot of the same
// name plus _data, which fills its table first. Renaming a test without its _data slot breaks that
// pairing.
class TestAddAppDialog final : public QObject
{
    Q_OBJECT

private slots:
    void restartBoxSaysWhenItRestarts();
    void confirmNeedsNameAndPath_data();
    void confirmNeedsNameAndPath();
    void missingProgramIsWarnedOfButSaved_data();
    void missingProgramIsWarnedOfButSaved();
    void storedMissingProgramIsWarnedOfOnOpen();
    void addModeGivesFreshIds();
    void editModeKeepsIdAndPassesFieldsThrough();
    void encodeSelection_data();
    void encodeSelection();
    void chooserResult_data();
    void chooserResult();
    void rejectLeavesRecord_data();
    void rejectLeavesRecord();
    void titleAndRunningNote_data();
    void titleAndRunningNote();
    void untouchedMembersRoundTrip_data();
    void untouchedMembersRoundTrip();
    void membersShowInTheirFields();
    void editedFieldsSetTheirMembers_data();
    void editedFieldsSetTheirMembers();
    void environmentMistakesKeepTheDialogOpen_data();
    void environmentMistakesKeepTheDialogOpen();
    void argvTextIsOneArgumentALine_data();
    void argvTextIsOneArgumentALine();
    void argvStartsFromTheArguments();
    void workdirChooser_data();
    void workdirChooser();
    void advancedSectionOpensAndCloses();
    void dependenciesAreChosenByName_data();
    void dependenciesAreChosenByName();
    void probesRoundTrip_data();
    void probesRoundTrip();
    void badProbesAreRefused_data();
    void badProbesAreRefused();
};

// QTest::addColumn and QFETCH keep values by their meta type, so the two function types must be
// declared before the first data function uses them. The macro specialises a Qt template and
// therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Settings)

void TestAddAppDialog::confirmNeedsNameAndPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("both empty") << QString() << QString() << false;
    QTest::newRow("empty name") << QString() << QStringLiteral("/bin/true") << false;
    QTest::newRow("empty path") << QStringLiteral("svc") << QString() << false;
    // Blanks count as empty, although the strings themselves are not.
    QTest::newRow("blanks only") << QStringLiteral(" ") << QStringLiteral("  ") << false;
    QTest::newRow("blank name") << QStringLiteral("   ") << QStringLiteral("/bin/true") << false;
    QTest::newRow("blank path") << QStringLiteral("svc") << QStringLiteral(" ") << false;
    // The full-width blank U+3000 counts as white space as well, which matters for text typed with
    // a Chinese input method.
    QTest::newRow("tab and full-width blank") << QStringLiteral("\t\u3000") << QStringLiteral("/bin/true") << false;
    QTest::newRow("both filled") << QStringLiteral("svc") << QStringLiteral("/bin/true") << true;
    // Blanks are ignored for the emptiness check only. The record gets " svc " and "/bin/true "
    // exactly as typed.
    QTest::newRow("blanks around, kept") << QStringLiteral(" svc ") << QStringLiteral("/bin/true ") << true;
}

void TestAddAppDialog::confirmNeedsNameAndPath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(bool, accepted);

    AddAppDialog dialog;
    const Form form(dialog);
    // Shown first so that isVisible() can tell a closed dialog from one that stayed open after the
    // click.
    dialog.show();
    form.editAppName->setText(name);
    form.editAppPath->setText(path);
    form.editAppArgs->setText(QStringLiteral("-v"));

    ModalAnswers answers;
    const QString boxText = confirm(dialog, answers);
    if (accepted) {
        // confirm() returns an empty string when no box came up, so this says that the dialog
        // accepted without a question.
        QCOMPARE(boxText, QString());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.serviceInfo().name, name);
        QCOMPARE(dialog.serviceInfo().bin, path);
        QCOMPARE(dialog.serviceInfo().args, QStringLiteral("-v"));
    } else {
        QCOMPARE(boxText, QStringLiteral("请输入服务名称和程序路径"));
        QCOMPARE(answers.boxes().constLast().title, QStringLiteral("提示"));
        QVERIFY(dialog.isVisible());
        // A refusal must leave the typed text in place for the operator to correct.
        QCOMPARE(form.editAppName->text(), name);
        QCOMPARE(form.editAppPath->text(), path);
        // In add mode the record has no id until a confirmation succeeds, so an empty id shows
        // that the refused click stored nothing.
        QVERIFY(dialog.serviceInfo().id.isEmpty());
    }
}

void TestAddAppDialog::missingProgramIsWarnedOfButSaved_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("warned");

    // The running test program itself is a file that surely exists, whatever the machine.
    const QString self = QCoreApplication::applicationFilePath();
    QTest::newRow("absolute, present") << self << false;
    QTest::newRow("absolute, missing") << QStringLiteral("/nonexistent/tendwell/gate") << true;
    // An existing path is not enough: a folder cannot be started, so it is warned of like a
    // missing file.
    QTest::newRow("a folder") << QDir::tempPath() << true;
    QTest::newRow("relative to the current folder") << QDir::current().relativeFilePath(self) << false;
    // Resolved against the folder handed to the dialog's constructor, where the test body creates
    // tools/gate; tools/absent is not created there.
    QTest::newRow("relative to the application folder") << QStringLiteral("tools/gate") << false;
    QTest::newRow("relative, nowhere") << QStringLiteral("tools/absent") << true;
    // A program every system of its kind has on PATH.
    const QString onPath
        = QStandardPaths::findExecutable(QStringLiteral("sh")).isEmpty() ? QStringLiteral("cmd") : QStringLiteral("sh");
    QTest::newRow("bare name on PATH") << onPath << false;
    QTest::newRow("bare name nowhere") << QStringLiteral("tendwell-no-such-program") << true;
    // The leading blank belongs to the path and is not trimmed away, so the lookup fails even
    // though the file without it exists.
    QTest::newRow("blank before a present path") << QLatin1Char(' ') + self << true;
    // No warning here, since a blank path is treated as not filled in and confirming is refused
    // with the box for empty fields.
    QTest::newRow("blank only: the empty-field box instead") << QStringLiteral("  ") << false;
}

// The supervisor's own lookup decides; the program may still appear later, so saving stays possible.
void TestAddAppDialog::missingProgramIsWarnedOfButSaved()
{
    QFETCH(QString, path);
    QFETCH(bool, warned);

    // Plays the application folder, so the relative rows do not depend on where the tests are
    // installed. It is deleted with its content when the test returns.
    QTemporaryDir appDir;
    QVERIFY(QDir(appDir.path()).mkpath(QStringLiteral("tools")));
    QFile program(appDir.filePath(QStringLiteral("tools/gate")));
    // Opening for writing creates an empty file. On Unix it has no execute permission, yet its row
    // expects no warning, so the warning is about a file being there and not about whether it can
    // run.
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();

    AddAppDialog dialog(nullptr, nullptr, appDir.path());
    const Form form(dialog);
    dialog.show();
    // An untouched add form starts without the warning, although its path is empty.
    QVERIFY(!form.labelPathWarning->isVisible());
    form.editAppName->setText(QStringLiteral("svc"));
    form.editAppPath->setText(path);
    QCOMPARE(form.labelPathWarning->isVisible(), warned);
    // Compared in every row, also where the label is hidden, because the text is fixed and only
    // the visibility changes.
    QCOMPARE(form.labelPathWarning->text(), QStringLiteral("找不到该程序（仍可保存，启动服务前请确认它已就位）"));

    ModalAnswers answers;
    const QString boxText = confirm(dialog, answers);
    // Separates the blank row, which is refused, from the rest. The return keeps it from the
    // checks below, which expect an accepted dialog.
    if (path.trimmed().isEmpty()) {
        QCOMPARE(boxText, QStringLiteral("请输入服务名称和程序路径"));
        return;
    }
    // A warned path is still saved, without a box and unchanged.
    QCOMPARE(boxText, QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.serviceInfo().bin, path);
}

void TestAddAppDialog::storedMissingProgramIsWarnedOfOnOpen()
{
    const ServiceInfo stored = storedRecord();
    AddAppDialog dialog(nullptr, &stored);
    const Form form(dialog);
    dialog.show();
    // The check runs on the stored path when the dialog opens and does not wait for the operator
    // to type.
    QVERIFY(form.labelPathWarning->isVisible());
    // The warning follows the field: putting in a path that exists hides it at once, without
    // confirming.
    form.editAppPath->setText(QCoreApplication::applicationFilePath());
    QVERIFY(!form.labelPathWarning->isVisible());
}

void TestAddAppDialog::addModeGivesFreshIds()
{
    // Ids are collected from two separate dialogs, because the point is that two added services
    // never share one.
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        AddAppDialog dialog;
        const Form form(dialog);
        // The system's own (the tests run under a UTF-8 locale).
        QCOMPARE(form.combobox_encode->currentText(), QStringLiteral("UTF-8"));
        dialog.show();
        form.editAppName->setText(QStringLiteral("svc"));
        form.editAppPath->setText(QStringLiteral("/bin/true"));
        // Just one of the two check boxes is turned on, so the checks below would notice if the
        // dialog mixed them up.
        form.checkbox_autorestart->setChecked(true);
        ModalAnswers answers;
        QCOMPARE(confirm(dialog, answers), QString());

        const ServiceInfo record = dialog.serviceInfo();
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
        QCOMPARE(record.id.size(), 38);
        QVERIFY2(kBracedUuid.match(record.id).hasMatch(), qPrintable(record.id));
        QCOMPARE(record.encode, QStringLiteral("UTF-8"));
        QVERIFY(!record.autostart);
        QVERIFY(record.autorestart);
        QVERIFY(!record.running);
        ids.append(record.id);
    }
    QVERIFY(ids.at(0) != ids.at(1));
}

void TestAddAppDialog::editModeKeepsIdAndPassesFieldsThrough()
{
    const ServiceInfo stored = storedRecord();
    AddAppDialog dialog(nullptr, &stored);
    const Form form(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("修改服务"));
    QCOMPARE(form.editAppName->text(), stored.name);
    QCOMPARE(form.editAppPath->text(), stored.bin);
    QCOMPARE(form.editAppArgs->text(), stored.args);
    QCOMPARE(form.combobox_encode->currentText(), stored.encode);
    QVERIFY(form.checkbox_autostart->isChecked());
    QVERIFY(!form.checkbox_autorestart->isChecked());

    dialog.show();
    // Just the name and one check box change. The other values compared below must come from the
    // stored record, whether a field shows them or not.
    form.editAppName->setText(QStringLiteral("网关二"));
    form.checkbox_autostart->setChecked(false);
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());

    const ServiceInfo edited = dialog.serviceInfo();
    // The id identifies the service, so an edit has to keep it; a new one would make the result
    // look like another service.
    QCOMPARE(edited.id, stored.id);
    QCOMPARE(edited.name, QStringLiteral("网关二"));
    QCOMPARE(edited.bin, stored.bin);
    QCOMPARE(edited.encode, stored.encode);
    QVERIFY(!edited.autostart);
    QVERIFY(edited.running);
}

void TestAddAppDialog::encodeSelection_data()
{
    QTest::addColumn<QString>("encode");
    QTest::addColumn<QString>("shown");

    QTest::newRow("UTF-8") << QStringLiteral("UTF-8") << QStringLiteral("UTF-8");
    QTest::newRow("GBK") << QStringLiteral("GBK") << QStringLiteral("GBK");
    // Whatever does not match an item exactly, letter case included, is shown as GBK: "utf-8" does
    // not select "UTF-8".
    QTest::newRow("empty") << QString() << QStringLiteral("GBK");
    QTest::newRow("other case") << QStringLiteral("utf-8") << QStringLiteral("GBK");
    QTest::newRow("unknown") << QStringLiteral("Big5") << QStringLiteral("GBK");
}

void TestAddAppDialog::encodeSelection()
{
    QFETCH(QString, encode);
    QFETCH(QString, shown);

    ServiceInfo stored = storedRecord();
    stored.encode = encode;
    AddAppDialog dialog(nullptr, &stored);
    QCOMPARE(Form(dialog).combobox_encode->currentText(), shown);
    dialog.show();
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());
    // The shown item is what gets saved, even untouched. A stored "Big5" therefore comes back as
    // "GBK", unlike the settings, which untouchedMembersRoundTrip() expects back exactly.
    QCOMPARE(dialog.serviceInfo().encode, shown);
}

void TestAddAppDialog::chooserResult_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    const QString old = QStringLiteral("/old/path");
    // A cancelled chooser returns an empty string; the path stays and the empty name is not filled
    // in.
    QTest::newRow("cancelled") << QString() << QString() << old << QString();
    // The proposed name ends at the first dot of the file name: "my.tool.exe" gives "my", not
    // "my.tool". The path is shown with the platform's separators.
    QTest::newRow("fills empty name") << QStringLiteral("/opt/tools/my.tool.exe") << QString()
                                      << QDir::toNativeSeparators(QStringLiteral("/opt/tools/my.tool.exe"))
                                      << QStringLiteral("my");
    // A name that is already there wins over the one taken from the file.
    QTest::newRow("keeps typed name") << QStringLiteral("/opt/tools/my.tool.exe") << QStringLiteral("Typed")
                                      << QDir::toNativeSeparators(QStringLiteral("/opt/tools/my.tool.exe"))
                                      << QStringLiteral("Typed");
    QTest::newRow("no extension") << QStringLiteral("/usr/bin/python3") << QString()
                                  << QDir::toNativeSeparators(QStringLiteral("/usr/bin/python3"))
                                  << QStringLiteral("python3");
}

void TestAddAppDialog::chooserResult()
{
    QFETCH(QString, chosen);
    QFETCH(QString, typedName);
    QFETCH(QString, path);
    QFETCH(QString, name);

    AddAppDialog dialog;
    const Form form(dialog);
    form.editAppName->setText(typedName);
    form.editAppPath->setText(QStringLiteral("/old/path"));
    QStringList asked;
    // Replaces the system's file dialog, which would wait for a user. The captures by reference
    // are fine because the chooser is called inside the click below, while these locals live.
    dialog.setFileChooser([&](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        asked << caption << dir << filter;
        // A wrong parent changes the returned path, so the comparison of the path field fails
        // without a separate check in here.
        return parent == &dialog ? chosen : QStringLiteral("/wrong/parent");
    });

    form.btnChooseApp->click();
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("程序(*.exe)");
#else
    const QString filter = QStringLiteral("程序(*)");
#endif
    // Besides the arguments, this shows that the chooser was asked exactly once, since a second
    // call would append three more strings.
    QCOMPARE(asked, (QStringList { QStringLiteral("选择应用程序"), QStringLiteral(" "), filter }));
    QCOMPARE(form.editAppPath->text(), path);
    QCOMPARE(form.editAppName->text(), name);
}

void TestAddAppDialog::rejectLeavesRecord_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << QStringLiteral("cancel");
    QTest::newRow("close button") << QStringLiteral("close");
    QTest::newRow("escape key") << QStringLiteral("escape");
}

void TestAddAppDialog::rejectLeavesRecord()
{
    QFETCH(QString, how);

    const ServiceInfo stored = storedRecord();
    AddAppDialog dialog(nullptr, &stored);
    // Set inside the timer. Without it, an exec() that returned early, before the action ran,
    // could pass for a rejection.
    bool ranModal = false;
    // Queued before exec() because exec() blocks: the lambda can run only in the dialog's own
    // event loop. The dialog is the timer's context, so the call is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
        ranModal = QApplication::activeModalWidget() == &dialog;
        const Form form(dialog);
        // A change that must not reach the record, whichever way the dialog is left.
        form.editAppName->setText(QStringLiteral("changed"));
        if (how == QLatin1String("cancel"))
            form.btnCancel->click();
        else if (how == QLatin1String("close"))
            dialog.close();
        else
            QTest::keyClick(form.editAppName, Qt::Key_Escape);
        // Should the action not end the dialog, end it with a result no path produces.
        QTimer::singleShot(0, &dialog, [&] {
            // Turns a hang into a failure: a dialog that ignored the action would keep exec()
            // running, while done() makes it return 42 and the comparison with Rejected fails.
            if (dialog.isVisible())
                dialog.done(42);
        });
    });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(ranModal);
    // The field says "changed" by now, so the stored name shows that typing alone does not touch
    // the record.
    QCOMPARE(dialog.serviceInfo().name, stored.name);
    QCOMPARE(dialog.serviceInfo().id, stored.id);
}

void TestAddAppDialog::titleAndRunningNote_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("restartPending");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("note");

    QTest::newRow("add") << false << false << false << "添加服务" << false;
    QTest::newRow("edit, stopped") << true << false << false << "修改服务" << false;
    QTest::newRow("edit, running") << true << true << false << "修改服务" << true;
    // Not running, but due to start again: the change still waits for the next start, so the note
    // is needed here too.
    QTest::newRow("edit, between two runs") << true << false << true << "修改服务" << true;
}

void TestAddAppDialog::titleAndRunningNote()
{
    QFETCH(bool, editing);
    QFETCH(bool, running);
    QFETCH(bool, restartPending);
    QFETCH(QString, title);
    QFETCH(bool, note);

    ServiceInfo stored = storedRecord();
    // Replaces the running flag that storedRecord() sets, which would otherwise show the note in
    // every edit row.
    stored.running = running;
    stored.restartPending = restartPending;
    // A null pointer selects add mode, and the flags set above are then not seen by the dialog.
    AddAppDialog dialog(nullptr, editing ? &stored : nullptr);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), title);
    const Advanced advanced(dialog);
    QCOMPARE(advanced.labelRunningNote->isVisible(), note);
    QCOMPARE(advanced.labelRunningNote->text(), QStringLiteral("该服务正在运行：修改在它下次启动时生效"));
}

void TestAddAppDialog::untouchedMembersRoundTrip_data()
{
    // The column holds a function that builds the settings; the test body calls it to get the
    // value.
    QTest::addColumn<Settings>("settings");

    // Makes a row's settings from the defaults plus one change. The change is captured by value,
    // because the stored function is called long after this data function has returned.
    const auto with = [](std::function<void(ServiceSettings&)> change) {
        return Settings([change] {
            ServiceSettings settings;
            change(settings);
            return settings;
        });
    };
    QTest::newRow("defaults") << with([](ServiceSettings&) {});
    QTest::newRow("every member set") << Settings(everyMemberSet);
    QTest::newRow("workdir, relative") << with([](ServiceSettings& s) { s.workdir = QStringLiteral("run/gate"); });
    // An empty list is a given list without arguments, not the same as no list. The round trip
    // must keep that difference.
    QTest::newRow("argv, empty: no arguments at all") << with([](ServiceSettings& s) { s.argv = QStringList(); });
    // In the editor this is a single line end, which an empty list must not be confused with.
    QTest::newRow("argv, one empty argument") << with([](ServiceSettings& s) { s.argv = QStringList { QString() }; });
    QTest::newRow("argv, empty ones, blanks and quotes kept") << with([](ServiceSettings& s) {
        s.argv = QStringList { " a ", "", "\"q\"", "" };
    });
    // One argument a line cannot express this value: read back from the text it would be two
    // arguments. It survives only if an untouched field leaves the stored list alone.
    QTest::newRow("argv, a line end inside one")
        << with([](ServiceSettings& s) { s.argv = QStringList { "two\nlines" }; });
    QTest::newRow("env, empty value and removal") << with([](ServiceSettings& s) {
        s.env.insert(QStringLiteral("EMPTY"), QString());
        s.env.insert(QStringLiteral("GONE"), std::nullopt);
    });
    // The value itself contains "=", so the line has to be split at its first one, and the blanks
    // at both ends belong to the value.
    QTest::newRow("env, blanks and = in a value")
        << with([](ServiceSettings& s) { s.env.insert(QStringLiteral("OPTS"), QStringLiteral(" -a=1 -b ")); });
    // Shown as lines this would read as TWO=a and a second variable b with the value c, so again
    // the stored value has to be kept.
    QTest::newRow("env, a line end in a value")
        << with([](ServiceSettings& s) { s.env.insert(QStringLiteral("TWO"), QStringLiteral("a\nb=c")); });
    // The largest 32-bit int, at the edge of what a QSpinBox can hold.
    QTest::newRow("stopTimeout, largest") << with([](ServiceSettings& s) { s.stopTimeout = 2147483647; });
    QTest::newRow("restartDelay 0") << with([](ServiceSettings& s) { s.restartDelay = 0; });
    // A spin box rounds to its shown decimals, so saving the field's own value would change the
    // number without the operator doing anything.
    QTest::newRow("restartBackoff, more decimals than shown")
        << with([](ServiceSettings& s) { s.restartBackoff = 1.23456789; });
    // The field limits what it shows to its range; that limited value must not replace the stored
    // one.
    QTest::newRow("restartBackoff, beyond the field") << with([](ServiceSettings& s) { s.restartBackoff = 1e9; });
    QTest::newRow("restartMaxDelay 0") << with([](ServiceSettings& s) { s.restartMaxDelay = 0; });
    QTest::newRow("restartResetAfter, largest") << with([](ServiceSettings& s) { s.restartResetAfter = 2147483647; });
    QTest::newRow("giveUpAfter without a window") << with([](ServiceSettings& s) { s.giveUpAfter = 5; });
    QTest::newRow("giveUpWindow without a count") << with([](ServiceSettings& s) { s.giveUpWindow = 30000; });
    QTest::newRow("log limits, not in the editor") << with([](ServiceSettings& s) {
        s.logMaxBytes = 1;
        s.logKeep = 0;
    });
    // The dialog gets no list of services in this test, so neither id can be matched to a name.
    // Both must stay, in their order.
    QTest::newRow("dependsOn, an id no service has") << with([](ServiceSettings& s) {
        s.dependsOn = QStringList { QStringLiteral("{gone}"), QStringLiteral("{also-gone}") };
    });
    QTest::newRow("ready and health, exec with an empty last argument") << with([](ServiceSettings& s) {
        ReadyProbe probe;
        probe.kind = ReadyProbe::Kind::Exec;
        probe.argv = QStringList { QStringLiteral("pg_isready"), QString() };
        s.ready = probe;
        s.readyTimeout = 1;
        // The values after the probe are interval, timeout, number of failures and whether to
        // restart, the last one off against its default.
        s.health = HealthCheck { probe, 1, 1, 1, false };
    });
}

// What the operator does not touch comes back exactly, whether or not a field can show it.
void TestAddAppDialog::untouchedMembersRoundTrip()
{
    QFETCH(Settings, settings);

    ServiceInfo stored = storedRecord();
    stored.settings = settings();
    AddAppDialog dialog(nullptr, &stored);
    dialog.show();
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());
    // Compares the whole settings object, so a member without a row of its own is covered as far
    // as its comparison operator includes it.
    QVERIFY(dialog.serviceInfo().settings == stored.settings);
    QCOMPARE(dialog.serviceInfo().args, stored.args);
}

void TestAddAppDialog::membersShowInTheirFields()
{
    if (QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("the stop signals named here are Linux's: Windows offers CTRL_BREAK_EVENT and WM_CLOSE");
    ServiceInfo stored = storedRecord();
    stored.settings = everyMemberSet();
    AddAppDialog dialog(nullptr, &stored);
    const Advanced advanced(dialog);
    QCOMPARE(advanced.editWorkdir->text(), QStringLiteral("/srv/gate"));
    QVERIFY(advanced.checkbox_argv->isChecked());
    // The line end separates arguments, so the blank in "80 80" needs no quoting.
    QCOMPARE(advanced.editArgv->toPlainText(), QStringLiteral("-p\n80 80"));
    QVERIFY(advanced.editArgv->isEnabled());
    // Not used while the list is given.
    QVERIFY(!Form(dialog).editAppArgs->isEnabled());
    // Sorted by name, not in the order of insertion: LANG was put in first. HOME without "=" is
    // the removal.
    QCOMPARE(advanced.editEnv->toPlainText(), QStringLiteral("HOME\nLANG=zh_CN.UTF-8"));
    QCOMPARE(advanced.spinStopTimeout->value(), 0);
    QCOMPARE(advanced.spinRestartDelay->value(), 250);
    QCOMPARE(advanced.spinRestartBackoff->value(), 2.0);
    QCOMPARE(advanced.spinRestartMaxDelay->value(), 60000);
    QCOMPARE(advanced.spinRestartResetAfter->value(), 0);
    // Item 1 is "after failures", item 0 "after each exit"; other tests here pick the items by
    // these positions.
    QCOMPARE(advanced.combobox_restartOn->currentIndex(), 1);
    QCOMPARE(advanced.spinGiveUpAfter->value(), 1);
    QCOMPARE(advanced.spinGiveUpWindow->value(), 1);
    QCOMPARE(advanced.combobox_stopSignal->currentText(), QStringLiteral("SIGQUIT"));
    QVERIFY(advanced.checkbox_tty->isChecked());

    // Unset ones show as such.
    AddAppDialog fresh;
    const Advanced unset(fresh);
    QVERIFY(!unset.checkbox_argv->isChecked());
    QVERIFY(!unset.editArgv->isEnabled());
    QCOMPARE(unset.spinStopTimeout->value(), 3000);
    QCOMPARE(unset.spinRestartDelay->value(), 3000);
    // Read as text, because the unset state is a special word at the field's minimum and the
    // number behind it says nothing to the operator.
    QCOMPARE(unset.spinRestartMaxDelay->text(), QStringLiteral("不限"));
    QCOMPARE(unset.spinRestartResetAfter->text(), QStringLiteral("从不"));
    QCOMPARE(unset.spinGiveUpAfter->text(), QStringLiteral("从不"));
    QCOMPARE(unset.spinGiveUpWindow->text(), QStringLiteral("自打开开关起"));
    QCOMPARE(unset.combobox_restartOn->currentText(), QStringLiteral("每次退出后"));
    QCOMPARE(unset.combobox_stopSignal->currentText(), QStringLiteral("SIGTERM（默认）"));
    QVERIFY(!unset.checkbox_tty->isChecked());
    // The item data is collected instead of the labels, since the first label carries a remark
    // about the default. Order counts too: other tests use item 0 as the default.
    QStringList offered;
    for (int index = 0; index < unset.combobox_stopSignal->count(); ++index)
        offered << unset.combobox_stopSignal->itemData(index).toString();
    QCOMPARE(offered, QStringList({ "SIGTERM", "SIGINT", "SIGQUIT", "SIGHUP", "SIGUSR1", "SIGUSR2", "SIGKILL" }));
}

void TestAddAppDialog::restartBoxSaysWhenItRestarts()
{
    // Reads the label afresh on each call, so the same lambda serves before and after a change.
    const auto when = [](AddAppDialog& dialog) { return Advanced::child<QLabel>(dialog, "label_restartWhen")->text(); };
    AddAppDialog fresh;
    QCOMPARE(Form(fresh).checkbox_autorestart->text(), QStringLiteral("程序异常退出后自动重启"));
    QVERIFY2(when(fresh).contains(QStringLiteral("每次退出后")), qPrintable(when(fresh)));

    // Name and program may stay empty because this dialog is never confirmed.
    ServiceInfo info;
    info.id = QStringLiteral("{00000000-0000-4000-8000-000000000001}");
    info.settings.restartOn = ServiceSettings::RestartOn::Failure;
    AddAppDialog edited(nullptr, &info);
    QVERIFY2(when(edited).contains(QStringLiteral("仅在失败后")), qPrintable(when(edited)));
    // Changes the choice in the advanced section and expects the sentence beside the restart box
    // to follow at once, before anything is saved.
    Advanced(edited).combobox_restartOn->setCurrentIndex(0);
    QVERIFY2(when(edited).contains(QStringLiteral("每次退出后")), qPrintable(when(edited)));
}

void TestAddAppDialog::editedFieldsSetTheirMembers_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<Settings>("expected"); // from everyMemberSet()

    // Like the helper of the round-trip test, but starting from everyMemberSet(). An edit that
    // disturbs a neighbouring member is noticed, because no member there could fall back to its
    // default unseen.
    const auto from = [](std::function<void(ServiceSettings&)> change) {
        return Settings([change] {
            ServiceSettings settings = everyMemberSet();
            change(settings);
            return settings;
        });
    };
    QTest::newRow("workdir") << Edit([](const Advanced& a) { a.editWorkdir->setText(QStringLiteral("logs")); })
                             << from([](ServiceSettings& s) { s.workdir = QStringLiteral("logs"); });
    QTest::newRow("workdir cleared") << Edit([](const Advanced& a) { a.editWorkdir->clear(); })
                                     << from([](ServiceSettings& s) { s.workdir.clear(); });
    // The text splits into "--name", "张 三", an empty piece and another empty piece. The last one
    // merely follows the closing line end and is dropped, so three arguments remain.
    QTest::newRow("argv, one a line, the last line end counts for none")
        << Edit([](const Advanced& a) { a.editArgv->setPlainText(QStringLiteral("--name\n张 三\n\n")); })
        << from([](ServiceSettings& s) {
               s.argv = QStringList { "--name", QStringLiteral("张 三"), "" };
           });
    // The check box stays on, so emptying the text means "no arguments" and not "no list".
    QTest::newRow("argv emptied: no arguments") << Edit([](const Advanced& a) { a.editArgv->clear(); })
                                                << from([](ServiceSettings& s) { s.argv = QStringList(); });
    // everyMemberSet() has a list, so the box starts checked and the click turns it off, which
    // removes the value altogether.
    QTest::newRow("argv no longer given") << Edit([](const Advanced& a) { a.checkbox_argv->click(); })
                                          << from([](ServiceSettings& s) { s.argv.reset(); });
    // " A =1 " gives the name A and the value "1 " with its blank; the empty and the blank line
    // are skipped; B is removed, C is set to an empty value, and D gets "x=y" because only the
    // first "=" splits.
    QTest::newRow("env, names trimmed, values as typed, blank lines skipped")
        << Edit([](const Advanced& a) { a.editEnv->setPlainText(QStringLiteral(" A =1 \n\n  \nB\nC=\nD=x=y")); })
        << from([](ServiceSettings& s) {
               s.env.clear();
               s.env.insert(QStringLiteral("A"), QStringLiteral("1 "));
               s.env.insert(QStringLiteral("B"), std::nullopt);
               s.env.insert(QStringLiteral("C"), QString());
               s.env.insert(QStringLiteral("D"), QStringLiteral("x=y"));
           });
    QTest::newRow("env emptied") << Edit([](const Advanced& a) { a.editEnv->clear(); })
                                 << from([](ServiceSettings& s) { s.env.clear(); });
    QTest::newRow("stopTimeout") << Edit([](const Advanced& a) { a.spinStopTimeout->setValue(10000); })
                                 << from([](ServiceSettings& s) { s.stopTimeout = 10000; });
    QTest::newRow("restartDelay") << Edit([](const Advanced& a) { a.spinRestartDelay->setValue(0); })
                                  << from([](ServiceSettings& s) { s.restartDelay = 0; });
    QTest::newRow("restartBackoff") << Edit([](const Advanced& a) { a.spinRestartBackoff->setValue(1.5); })
                                    << from([](ServiceSettings& s) { s.restartBackoff = 1.5; });
    // minimum() is asked from the field, so the row holds whichever number stands for the unset
    // state.
    QTest::newRow("restartMaxDelay unset")
        << Edit([](const Advanced& a) { a.spinRestartMaxDelay->setValue(a.spinRestartMaxDelay->minimum()); })
        << from([](ServiceSettings& s) { s.restartMaxDelay.reset(); });
    QTest::newRow("restartResetAfter") << Edit([](const Advanced& a) { a.spinRestartResetAfter->setValue(5000); })
                                       << from([](ServiceSettings& s) { s.restartResetAfter = 5000; });
    QTest::newRow("restartOn always") << Edit([](const Advanced& a) {
        a.combobox_restartOn->setCurrentIndex(0);
    }) << from([](ServiceSettings& s) { s.restartOn = ServiceSettings::RestartOn::Always; });
    QTest::newRow("giveUpAfter unset") << Edit([](const Advanced& a) { a.spinGiveUpAfter->setValue(0); })
                                       << from([](ServiceSettings& s) { s.giveUpAfter.reset(); });
    QTest::newRow("giveUpWindow") << Edit([](const Advanced& a) { a.spinGiveUpWindow->setValue(60000); })
                                  << from([](ServiceSettings& s) { s.giveUpWindow = 60000; });
    QTest::newRow("stopSignal") << Edit([](const Advanced& a) {
        // Searches by item data, so neither the label nor the position of SIGINT matters.
        a.combobox_stopSignal->setCurrentIndex(a.combobox_stopSignal->findData(QStringLiteral("SIGINT")));
    }) << from([](ServiceSettings& s) { s.stopSignal = QStringLiteral("SIGINT"); });
    // The first item has SIGTERM as its data, yet choosing it stores an empty signal: the default
    // is recorded as "not set".
    QTest::newRow("stopSignal, the default")
        << Edit([](const Advanced& a) { a.combobox_stopSignal->setCurrentIndex(0); })
        << from([](ServiceSettings& s) { s.stopSignal.clear(); });
    QTest::newRow("tty off") << Edit([](const Advanced& a) { a.checkbox_tty->click(); })
                             << from([](ServiceSettings& s) { s.tty = false; });
    // Ends on the stored 250, so the outcome has to equal the untouched record even though the
    // field reported two changes.
    QTest::newRow("changed and changed back") << Edit([](const Advanced& a) {
        a.spinRestartDelay->setValue(1);
        a.spinRestartDelay->setValue(250);
    }) << Settings(everyMemberSet);
}

void TestAddAppDialog::editedFieldsSetTheirMembers()
{
    QFETCH(Edit, edit);
    QFETCH(Settings, expected);
    if (QSysInfo::productType() == QLatin1String("windows")
        && QByteArray(QTest::currentDataTag()).startsWith("stopSignal"))
        QSKIP("the stop signals named here are Linux's: Windows offers CTRL_BREAK_EVENT and WM_CLOSE");

    ServiceInfo stored = storedRecord();
    stored.settings = everyMemberSet();
    AddAppDialog dialog(nullptr, &stored);
    dialog.show();
    // The temporary Advanced lives until the edit returns, which is enough, since it merely holds
    // pointers to the dialog's widgets.
    edit(Advanced(dialog));
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());
    const ServiceSettings got = dialog.serviceInfo().settings;
    // These three comparisons repeat part of the last one so that a failure names the member; the
    // final check covers the whole object.
    QCOMPARE(got.workdir, expected().workdir);
    QCOMPARE(got.argv, expected().argv);
    QCOMPARE(got.env, expected().env);
    QVERIFY(got == expected());
}

void TestAddAppDialog::environmentMistakesKeepTheDialogOpen_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("box");

    QTest::newRow("no name") << "A=1\n=2"
                             << "环境变量第 2 行没有名称";
    // The name is trimmed before it is checked, so blanks before "=" are no name.
    QTest::newRow("blank name") << "  =x"
                                << "环境变量第 1 行没有名称";
    // A repeated name is refused and not settled by letting the last line win. The two PATH lines
    // need not be neighbours.
    QTest::newRow("twice") << "PATH=/bin\nHOME\nPATH=/usr/bin"
                           << "环境变量 PATH 写了两次";
}

void TestAddAppDialog::environmentMistakesKeepTheDialogOpen()
{
    QFETCH(QString, env);
    QFETCH(QString, box);

    const ServiceInfo stored = storedRecord();
    AddAppDialog dialog(nullptr, &stored);
    dialog.show();
    const Advanced advanced(dialog);
    advanced.editEnv->setPlainText(env);
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), box);
    QVERIFY(dialog.isVisible());
    QCOMPARE(advanced.editEnv->toPlainText(), env);
    // The stored record has no variables, so even the valid lines, such as A=1, must not have been
    // taken over when one line is wrong.
    QVERIFY(dialog.serviceInfo().settings.env.isEmpty());
}

void TestAddAppDialog::argvTextIsOneArgumentALine_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("text");

    // The text is the arguments joined by line ends, plus one more line end when the last argument
    // is empty. That extra one keeps no argument ("") apart from one empty argument ("\n").
    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("one empty") << QStringList { "" } << "\n";
    QTest::newRow("two empty") << QStringList { "", "" } << "\n\n";
    QTest::newRow("one") << QStringList { "-v" } << "-v";
    QTest::newRow("empty inside") << QStringList { "a", "", "b" } << "a\n\nb";
    // Joined, "a" and "" give "a\n"; with the closing line end the text is "a\n\n". Without it, it
    // would read as "a" alone.
    QTest::newRow("empty last") << QStringList { "a", "" } << "a\n\n";
    QTest::newRow("blanks kept") << QStringList { " a b ", "\t" } << " a b \n\t";
}

void TestAddAppDialog::argvTextIsOneArgumentALine()
{
    QFETCH(QStringList, argv);
    QFETCH(QString, text);

    QCOMPARE(AddAppDialog::argvText(argv), text);
    // The way back drops one empty piece at the end: "a\n\n" splits into "a", "" and "", leaving
    // two arguments. An added line end is therefore harmless after a filled last argument but adds
    // an argument after an empty one, which is why the condition below leaves that case out.
    QCOMPARE(AddAppDialog::argvFromText(text), argv);
    // As typed, with a line end closing the last line.
    if (!argv.isEmpty() && !argv.constLast().isEmpty())
        QCOMPARE(AddAppDialog::argvFromText(text + QLatin1Char('\n')), argv);
}

void TestAddAppDialog::argvStartsFromTheArguments()
{
    AddAppDialog dialog;
    dialog.show();
    const Form form(dialog);
    const Advanced advanced(dialog);
    form.editAppName->setText(QStringLiteral("svc"));
    form.editAppPath->setText(QStringLiteral("/bin/true"));
    // Two blanks stand before x on purpose: the text is split at each blank, so an empty argument
    // appears between "8080" and "x".
    form.editAppArgs->setText(QStringLiteral("-p 8080  x"));
    advanced.btnAdvanced->click();
    advanced.checkbox_argv->click();
    // Turning the list on fills it from the plain arguments, as a starting point for the operator.
    QCOMPARE(advanced.editArgv->toPlainText(), QStringLiteral("-p\n8080\n\nx"));
    QVERIFY(!form.editAppArgs->isEnabled());
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());
    QCOMPARE(dialog.serviceInfo().settings.argv, std::optional<QStringList>(QStringList { "-p", "8080", "", "x" }));
    // The plain arguments stay in the record although the list is now given, so turning the list
    // off later does not lose them.
    QCOMPARE(dialog.serviceInfo().args, QStringLiteral("-p 8080  x"));
}

void TestAddAppDialog::workdirChooser_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("shown");

    QTest::newRow("cancelled") << QString() << "/old";
    QTest::newRow("chosen") << "/srv/gate/run" << QDir::toNativeSeparators(QStringLiteral("/srv/gate/run"));
}

void TestAddAppDialog::workdirChooser()
{
    QFETCH(QString, chosen);
    QFETCH(QString, shown);

    AddAppDialog dialog;
    const Advanced advanced(dialog);
    advanced.editWorkdir->setText(QStringLiteral("/old"));
    QStringList asked;
    // Takes the place of the system's folder dialog and, as in chooserResult(), reports a wrong
    // parent through the returned path.
    dialog.setFolderChooser([&](QWidget* parent, const QString& caption, const QString& dir) {
        asked << caption << dir;
        return parent == &dialog ? chosen : QStringLiteral("/wrong/parent");
    });
    advanced.btnChooseWorkdir->click();
    // The search starts in the folder the field already names, unlike the program chooser, which
    // is handed a single blank.
    QCOMPARE(asked, (QStringList { QStringLiteral("选择工作目录"), QStringLiteral("/old") }));
    QCOMPARE(advanced.editWorkdir->text(), shown);
}

void TestAddAppDialog::advancedSectionOpensAndCloses()
{
    AddAppDialog fresh;
    fresh.show();
    const Advanced closed(fresh);
    QVERIFY(!closed.btnAdvanced->isChecked());
    QVERIFY(!closed.advancedPanel->isVisible());
    // The closed height is kept to check both that the dialog grows and that it shrinks back to
    // exactly this size.
    const int height = fresh.height();
    closed.btnAdvanced->click();
    QVERIFY(closed.advancedPanel->isVisible());
    // The new size may arrive only after layout events have been handled, so the check is repeated
    // for a while instead of being made once.
    QTRY_VERIFY(fresh.height() > height);
    closed.btnAdvanced->click();
    QVERIFY(!closed.advancedPanel->isVisible());
    QTRY_COMPARE(fresh.height(), height);

    // Open from the start where the service sets a member the section shows; the log limits it does not show.
    ServiceInfo stored = storedRecord();
    // The one change is to a member without a field, and opening the section for it would show the
    // operator nothing.
    stored.settings.logKeep = 2;
    AddAppDialog withLogLimits(nullptr, &stored);
    QVERIFY(!Advanced(withLogLimits).btnAdvanced->isChecked());
    stored.settings.giveUpAfter = 3;
    // A new dialog is needed, because the section's first state is settled from the record at
    // construction.
    AddAppDialog withGiveUp(nullptr, &stored);
    withGiveUp.show();
    QVERIFY(Advanced(withGiveUp).btnAdvanced->isChecked());
    QVERIFY(Advanced(withGiveUp).advancedPanel->isVisible());
}

namespace
{

// The widgets for dependencies and for the ready and health checks, found through
// Advanced::child(), so a missing one stops the run by name.
struct ProbeWidgets {
    explicit ProbeWidgets(AddAppDialog& dialog)
        : listDependsOn(Advanced::child<QListWidget>(dialog, "listDependsOn"))
        , readyKind(Advanced::child<QComboBox>(dialog, "combobox_readyKind"))
        , readyTarget(Advanced::child<QLineEdit>(dialog, "editReadyTarget"))
        , readyArgv(Advanced::child<QPlainTextEdit>(dialog, "editReadyArgv"))
        , readyStatus(Advanced::child<QSpinBox>(dialog, "spinReadyStatus"))
        , readyDelay(Advanced::child<QSpinBox>(dialog, "spinReadyDelay"))
        , readyTimeout(Advanced::child<QSpinBox>(dialog, "spinReadyTimeout"))
        , healthKind(Advanced::child<QComboBox>(dialog, "combobox_healthKind"))
        , healthTarget(Advanced::child<QLineEdit>(dialog, "editHealthTarget"))
        , healthArgv(Advanced::child<QPlainTextEdit>(dialog, "editHealthArgv"))
        , healthStatus(Advanced::child<QSpinBox>(dialog, "spinHealthStatus"))
        , healthInterval(Advanced::child<QSpinBox>(dialog, "spinHealthInterval"))
        , healthTimeout(Advanced::child<QSpinBox>(dialog, "spinHealthTimeout"))
        , healthFailures(Advanced::child<QSpinBox>(dialog, "spinHealthFailures"))
        , healthRestart(Advanced::child<QCheckBox>(dialog, "checkbox_healthRestart"))
    {
    }

    // Finds a service in the list by its full text. Null stands for no match and for several
    // alike, so a caller that goes on has exactly one item.
    QListWidgetItem* dependency(const QString& text) const
    {
        const QList<QListWidgetItem*> found = listDependsOn->findItems(text, Qt::MatchExactly);
        return found.size() == 1 ? found.first() : nullptr;
    }

    QListWidget* listDependsOn;
    QComboBox* readyKind;
    QLineEdit* readyTarget;
    QPlainTextEdit* readyArgv;
    QSpinBox* readyStatus;
    QSpinBox* readyDelay;
    QSpinBox* readyTimeout;
    QComboBox* healthKind;
    QLineEdit* healthTarget;
    QPlainTextEdit* healthArgv;
    QSpinBox* healthStatus;
    QSpinBox* healthInterval;
    QSpinBox* healthTimeout;
    QSpinBox* healthFailures;
    QCheckBox* healthRestart;
};

using ProbeEdit = std::function<void(const ProbeWidgets&)>;

// The box items, as the editor lists them.
enum ReadyItem { NoReady, ReadyTcp, ReadyHttp, ReadyLogLine, ReadyExec, ReadyDelay };
// Health checks offer neither a log line nor a delay, so the numbers part after HTTP: running a
// program is item 3 here but item 4 in ReadyItem. Do not use one enum for the other box.
enum HealthItem { NoHealth, HealthTcp, HealthHttp, HealthExec };

// A minimal service for the dependency list. Short ids such as {pg} keep the id clearly apart from
// the name, as the list shows names while the settings store ids.
ServiceInfo service(const char* id, const QString& name)
{
    ServiceInfo record;
    record.id = QString::fromLatin1(id);
    record.name = name;
    record.bin = QStringLiteral("/bin/true");
    return record;
}

// Sets the kind and the target only; status, arguments and delay keep their defaults until the
// caller changes them.
ReadyProbe probe(ReadyProbe::Kind kind, const QString& target = QString())
{
    ReadyProbe made;
    made.kind = kind;
    made.target = target;
    return made;
}

} // namespace

Q_DECLARE_METATYPE(ProbeEdit)

void TestAddAppDialog::dependenciesAreChosenByName_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("clicked"); // the names whose check is turned
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one chosen") << QStringList() << QStringList { "postgres" } << QStringList { "{pg}" };
    QTest::newRow("two chosen") << QStringList() << QStringList { "nginx", "postgres" }
                                << QStringList { "{nginx}", "{pg}" };
    // The new id goes to the end, although nginx comes before postgres in the list: stored {pg},
    // {cache} becomes {pg}, {cache}, {nginx}. Sorting would reorder what the operator left alone.
    QTest::newRow("one added keeps the stored order first")
        << QStringList { "{pg}", "{cache}" } << QStringList { "nginx" } << QStringList { "{pg}", "{cache}", "{nginx}" };
    QTest::newRow("one unchecked") << QStringList { "{pg}", "{nginx}" } << QStringList { "postgres" }
                                   << QStringList { "{nginx}" };
    QTest::newRow("all unchecked") << QStringList { "{pg}" } << QStringList { "postgres" } << QStringList();
    // An id without a service stays chosen while other items are changed, so a dependency does not
    // vanish unnoticed.
    QTest::newRow("a gone id is kept while checked")
        << QStringList { "{gone}" } << QStringList { "nginx" } << QStringList { "{gone}", "{nginx}" };
    // Such an id is listed as the id itself plus a remark that the service does not exist, and
    // unchecking it is the way to drop it.
    QTest::newRow("a gone id unchecked") << QStringList { "{gone}", "{pg}" } << QStringList { "{gone}（不存在的服务）" }
                                         << QStringList { "{pg}" };
}

// The other services are offered by name, sorted; what is stored is their ids, and never the service itself.
void TestAddAppDialog::dependenciesAreChosenByName()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, clicked);
    QFETCH(QStringList, expected);

    ServiceInfo edited = service("{web}", QStringLiteral("web"));
    edited.settings.dependsOn = stored;
    // Includes the edited service itself, so that its absence from the list can be checked below.
    ServiceMap services;
    for (const ServiceInfo& other :
         { edited, service("{pg}", QStringLiteral("postgres")), service("{nginx}", QStringLiteral("nginx")),
           service("{cache}", QStringLiteral("cache")) })
        services.insert(other.id, other);
    AddAppDialog dialog(nullptr, &edited, QString(), services);
    dialog.show();
    const ProbeWidgets widgets(dialog);
    QStringList offered;
    for (int row = 0; row < widgets.listDependsOn->count(); ++row)
        offered << widgets.listDependsOn->item(row)->text();
    // Only the first three are compared, because ids without a service follow after the sorted
    // names in some rows.
    QCOMPARE(offered.mid(0, 3), (QStringList { "cache", "nginx", "postgres" }));
    QVERIFY(!offered.contains(QStringLiteral("web")));
    for (const QString& name : clicked) {
        QListWidgetItem* item = widgets.dependency(name);
        // Checks the pointer before use and names the missing entry, which the null from
        // dependency() alone would not tell.
        QVERIFY2(item, qPrintable(name));
        // Turns the check over instead of setting it, so the same rows can add and remove: a
        // stored dependency starts out checked.
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());
    QCOMPARE(dialog.serviceInfo().settings.dependsOn, expected);
}

void TestAddAppDialog::probesRoundTrip_data()
{
    QTest::addColumn<ProbeEdit>("edit"); // on a service without probes
    QTest::addColumn<Settings>("expected");

    using K = ReadyProbe::Kind;
    const auto with = [](std::function<void(ServiceSettings&)> change) {
        return Settings([change] {
            ServiceSettings settings;
            change(settings);
            return settings;
        });
    };
    // An address is trimmed, whereas the logLine row below keeps its leading blank, since a blank
    // is meaningful in a pattern.
    QTest::newRow("ready tcp, blanks trimmed") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyTcp);
        w.readyTarget->setText(QStringLiteral(" 127.0.0.1:5432 "));
    }) << with([](ServiceSettings& s) { s.ready = probe(K::Tcp, QStringLiteral("127.0.0.1:5432")); });
    QTest::newRow("ready http with a status and a timeout") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyHttp);
        w.readyTarget->setText(QStringLiteral("http://localhost:8080/up"));
        w.readyStatus->setValue(204);
        w.readyTimeout->setValue(5000);
    }) << with([](ServiceSettings& s) {
        s.ready = probe(K::Http, QStringLiteral("http://localhost:8080/up"));
        s.ready->status = 204;
        s.readyTimeout = 5000;
    });
    QTest::newRow("ready logLine, kept as typed") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyLogLine);
        w.readyTarget->setText(QStringLiteral(" listening on \\d+"));
    }) << with([](ServiceSettings& s) { s.ready = probe(K::LogLine, QStringLiteral(" listening on \\d+")); });
    QTest::newRow("ready exec, one argument a line") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyExec);
        w.readyArgv->setPlainText(QStringLiteral("pg_isready\n-h\n127.0.0.1"));
    }) << with([](ServiceSettings& s) {
        s.ready = probe(K::Exec);
        s.ready->argv = QStringList { "pg_isready", "-h", "127.0.0.1" };
    });
    QTest::newRow("ready delay") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyDelay);
        w.readyDelay->setValue(1500);
    }) << with([](ServiceSettings& s) {
        s.ready = probe(K::Delay);
        s.ready->delayMs = 1500;
    });
    // The field is not touched, so a delay of 0 is accepted as a valid probe and not refused as
    // missing.
    QTest::newRow("ready delay 0") << ProbeEdit([](const ProbeWidgets& w) { w.readyKind->setCurrentIndex(ReadyDelay); })
                                   << with([](ServiceSettings& s) { s.ready = probe(K::Delay); });
    // With just an address typed, the interval, timeout, failures and restart choice must equal
    // those of a default HealthCheck.
    QTest::newRow("health tcp, defaults") << ProbeEdit([](const ProbeWidgets& w) {
        w.healthKind->setCurrentIndex(HealthTcp);
        w.healthTarget->setText(QStringLiteral("[::1]:6379"));
    }) << with([](ServiceSettings& s) {
        s.health = HealthCheck();
        s.health->probe = probe(K::Tcp, QStringLiteral("[::1]:6379"));
    });
    QTest::newRow("health http, every number") << ProbeEdit([](const ProbeWidgets& w) {
        w.healthKind->setCurrentIndex(HealthHttp);
        w.healthTarget->setText(QStringLiteral("http://127.0.0.1/health"));
        w.healthStatus->setValue(299);
        w.healthInterval->setValue(2000);
        w.healthTimeout->setValue(700);
        w.healthFailures->setValue(1);
        // The box is on for a new check, so the click turns it off, which gives the false at the
        // end of the expected HealthCheck.
        w.healthRestart->click();
    }) << with([](ServiceSettings& s) {
        ReadyProbe http = probe(K::Http, QStringLiteral("http://127.0.0.1/health"));
        http.status = 299;
        s.health = HealthCheck { http, 2000, 700, 1, false };
    });
    QTest::newRow("health exec beside ready tcp") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyTcp);
        w.readyTarget->setText(QStringLiteral("db:5432"));
        w.healthKind->setCurrentIndex(HealthExec);
        w.healthArgv->setPlainText(QStringLiteral("check\n--quiet"));
    }) << with([](ServiceSettings& s) {
        s.ready = probe(K::Tcp, QStringLiteral("db:5432"));
        s.health = HealthCheck();
        s.health->probe = probe(K::Exec);
        s.health->probe.argv = QStringList { "check", "--quiet" };
    });
    // Visiting a kind without filling it in must leave no half-made probe behind, and confirming
    // must not complain about the empty fields.
    QTest::newRow("kind chosen and chosen back: nothing") << ProbeEdit([](const ProbeWidgets& w) {
        w.readyKind->setCurrentIndex(ReadyTcp);
        w.readyKind->setCurrentIndex(NoReady);
        w.healthKind->setCurrentIndex(HealthExec);
        w.healthKind->setCurrentIndex(NoHealth);
    }) << with([](ServiceSettings&) {});
}

// Filled in, saved, opened again: the fields show the probe, and saved untouched it stays the same; chosen none, it
// goes.
void TestAddAppDialog::probesRoundTrip()
{
    QFETCH(ProbeEdit, edit);
    QFETCH(Settings, expected);

    // Its settings are the defaults, so the expected settings can be built from a fresh
    // ServiceSettings plus the row's change.
    const ServiceInfo stored = storedRecord();
    AddAppDialog first(nullptr, &stored);
    first.show();
    edit(ProbeWidgets(first));
    ModalAnswers answers;
    QCOMPARE(confirm(first, answers), QString());
    const ServiceInfo saved = first.serviceInfo();
    QVERIFY(saved.settings == expected());

    // The second dialog starts from what the first one saved, so both directions are checked: from
    // fields to record and from record to fields.
    AddAppDialog again(nullptr, &saved);
    again.show();
    const ProbeWidgets shown(again);
    const std::optional<ReadyProbe>& ready = saved.settings.ready;
    QCOMPARE(shown.readyKind->currentIndex() == NoReady, !ready);
    // The timeout belongs to a probe and is hidden without one. Nobody opens the advanced section
    // here, so its being visible also means that the section opens by itself for a service with a
    // ready probe.
    QCOMPARE(shown.readyTimeout->isVisible(), ready.has_value());
    // Other kinds are left out because their value is not a plain address or URL; for a log-line
    // pattern the comparisons of the whole settings do the checking.
    if (ready && (ready->kind == ReadyProbe::Kind::Tcp || ready->kind == ReadyProbe::Kind::Http))
        QCOMPARE(shown.readyTarget->text(), ready->target);
    QCOMPARE(shown.readyArgv->isVisible(), ready && ready->kind == ReadyProbe::Kind::Exec);
    if (ready && ready->kind == ReadyProbe::Kind::Http)
        QCOMPARE(shown.readyStatus->value(), ready->status);
    if (ready && ready->kind == ReadyProbe::Kind::Exec)
        QCOMPARE(AddAppDialog::argvFromText(shown.readyArgv->toPlainText()), ready->argv);
    if (ready && ready->kind == ReadyProbe::Kind::Delay)
        QCOMPARE(shown.readyDelay->value(), ready->delayMs);
    QCOMPARE(shown.readyTimeout->value(), saved.settings.readyTimeout);
    QCOMPARE(shown.healthKind->currentIndex() == NoHealth, !saved.settings.health);
    QCOMPARE(shown.healthInterval->isVisible(), saved.settings.health.has_value());
    if (const std::optional<HealthCheck>& health = saved.settings.health) {
        if (health->probe.kind == ReadyProbe::Kind::Exec)
            QCOMPARE(AddAppDialog::argvFromText(shown.healthArgv->toPlainText()), health->probe.argv);
        else
            QCOMPARE(shown.healthTarget->text(), health->probe.target);
        // Compared for health checks of any kind, so the field must show the stored status even
        // while the kind does not use it.
        QCOMPARE(shown.healthStatus->value(), health->probe.status);
        QCOMPARE(shown.healthInterval->value(), health->intervalMs);
        QCOMPARE(shown.healthTimeout->value(), health->timeoutMs);
        QCOMPARE(shown.healthFailures->value(), health->failures);
        QCOMPARE(shown.healthRestart->isChecked(), health->restartOnUnhealthy);
    }
    QCOMPARE(confirm(again, answers), QString());
    // Confirmed without a change, the second dialog has to produce the same settings again.
    QVERIFY(again.serviceInfo().settings == expected());

    // Starts from the saved probes once more, to show that choosing "none" removes them whole,
    // along with whatever their fields still hold.
    AddAppDialog cleared(nullptr, &saved);
    cleared.show();
    ProbeWidgets(cleared).readyKind->setCurrentIndex(NoReady);
    ProbeWidgets(cleared).healthKind->setCurrentIndex(NoHealth);
    QCOMPARE(confirm(cleared, answers), QString());
    QVERIFY(!cleared.serviceInfo().settings.ready);
    QVERIFY(!cleared.serviceInfo().settings.health);
}

void TestAddAppDialog::badProbesAreRefused_data()
{
    QTest::addColumn<ProbeEdit>("edit");
    QTest::addColumn<QString>("box");

    // Puts the same text into the one-line and the many-line field, so the helper serves each kind
    // and a row need not know which field its kind reads.
    const auto ready = [](int item, const QString& target) {
        return ProbeEdit([item, target](const ProbeWidgets& w) {
            w.readyKind->setCurrentIndex(item);
            w.readyTarget->setText(target);
            w.readyArgv->setPlainText(target);
        });
    };
    const auto health = [](int item, const QString& target) {
        return ProbeEdit([item, target](const ProbeWidgets& w) {
            w.healthKind->setCurrentIndex(item);
            w.healthTarget->setText(target);
            w.healthArgv->setPlainText(target);
        });
    };
    // The common tail of the address messages. The rows put the ready or the health check in
    // front, so a wrong prefix fails as well.
    const QString tcp = QStringLiteral("：地址应为“主机:端口”，端口为 1 到 65535");
    const QString http = QStringLiteral("：网址应以 http:// 开头，并写明主机");
    QTest::newRow("tcp without a port") << ready(ReadyTcp, "localhost") << "就绪检查" + tcp;
    QTest::newRow("tcp, port after the colon missing") << ready(ReadyTcp, "localhost:") << "就绪检查" + tcp;
    QTest::newRow("tcp without a host") << ready(ReadyTcp, ":5432") << "就绪检查" + tcp;
    // Port 0 and, in the next row, 65536 lie just outside the accepted range from 1 to 65535.
    QTest::newRow("tcp, port 0") << ready(ReadyTcp, "localhost:0") << "就绪检查" + tcp;
    QTest::newRow("tcp, port 65536") << health(HealthTcp, "localhost:65536") << "健康检查" + tcp;
    QTest::newRow("http, not a URL") << ready(ReadyHttp, "localhost:8080") << "就绪检查" + http;
    // The https scheme is refused like any other that is not http, even when a host follows.
    QTest::newRow("http, https") << health(HealthHttp, "https://localhost/") << "健康检查" + http;
    QTest::newRow("http, empty") << health(HealthHttp, "") << "健康检查" + http;
    QTest::newRow("logLine, empty") << ready(ReadyLogLine, "") << "就绪检查：请输入要匹配的正则表达式";
    // The words in the brackets are the regular expression library's own English error text, so a
    // changed wording there makes this row fail.
    QTest::newRow("logLine, not a pattern")
        << ready(ReadyLogLine, "(unclosed") << "就绪检查：正则表达式无效（missing closing parenthesis）";
    QTest::newRow("exec with no program") << ready(ReadyExec, "") << "就绪检查：请输入要运行的程序";
    // The first line is the program and here it is empty; the argument after it does not make up
    // for that.
    QTest::newRow("exec, an empty first line") << health(HealthExec, "\n--quiet") << "健康检查：请输入要运行的程序";
}

// The operator is told what is wrong, the dialog stays open with what was typed, and nothing is saved.
void TestAddAppDialog::badProbesAreRefused()
{
    QFETCH(ProbeEdit, edit);
    QFETCH(QString, box);

    const ServiceInfo stored = storedRecord();
    AddAppDialog dialog(nullptr, &stored);
    dialog.show();
    edit(ProbeWidgets(dialog));
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), box);
    QVERIFY(dialog.isVisible());
    // A dialog that was never finished reports 0, which is Rejected, so this shows that no
    // acceptance happened behind the box.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Compares with the stored record instead of an empty one, since a refused edit must leave the
    // service as it was.
    QVERIFY(dialog.serviceInfo().settings == stored.settings);
    QCOMPARE(dialog.serviceInfo().name, stored.name);
}

// Creates the QApplication that the widgets need and runs the class. The .moc file is included
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestAddAppDialog)
#include "tst_AddAppDialog.moc"

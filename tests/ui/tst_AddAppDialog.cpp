#include "AddAppDialog.h"
#include "support/ModalAnswers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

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
    QComboBox* combobox_encode;
    QCheckBox* checkbox_autostart;
    QCheckBox* checkbox_autorestart;
    QPushButton* btnChooseApp;
    QLabel* labelPathWarning;
    QPushButton* btnConfirm;
    QPushButton* btnCancel;
};

ServiceInfo storedRecord()
{
    ServiceInfo record;
    record.id = QStringLiteral("{0b9f3e52-8c1d-4e7a-a2f4-5d6c7b8a9e01}");
    record.name = QStringLiteral("网关");
    record.bin = QStringLiteral("/opt/gate/gate");
    record.args = QStringLiteral("-p 8080");
    record.encode = QStringLiteral("UTF-8");
    record.autostart = true;
    record.autorestart = false;
    record.running = true;
    return record;
}

// Confirms the form as it stands; returns the message box's text, or an empty string when none came.
QString confirm(AddAppDialog& dialog, ModalAnswers& answers)
{
    answers.nextBox(QMessageBox::Ok);
    const int before = answers.boxes().size();
    // A box is answered inside the click, in its own event loop.
    Form(dialog).btnConfirm->click();
    return answers.boxes().size() > before ? answers.boxes().constLast().text : QString();
}

const QRegularExpression
    kBracedUuid(QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

} // namespace

class TestAddAppDialog final : public QObject
{
    Q_OBJECT

private slots:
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
};

void TestAddAppDialog::confirmNeedsNameAndPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("both empty") << QString() << QString() << false;
    QTest::newRow("empty name") << QString() << QStringLiteral("/bin/true") << false;
    QTest::newRow("empty path") << QStringLiteral("svc") << QString() << false;
    QTest::newRow("blanks only") << QStringLiteral(" ") << QStringLiteral("  ") << false;
    QTest::newRow("blank name") << QStringLiteral("   ") << QStringLiteral("/bin/true") << false;
    QTest::newRow("blank path") << QStringLiteral("svc") << QStringLiteral(" ") << false;
    QTest::newRow("tab and full-width blank") << QStringLiteral("\t\u3000") << QStringLiteral("/bin/true") << false;
    QTest::newRow("both filled") << QStringLiteral("svc") << QStringLiteral("/bin/true") << true;
    QTest::newRow("blanks around, kept") << QStringLiteral(" svc ") << QStringLiteral("/bin/true ") << true;
}

void TestAddAppDialog::confirmNeedsNameAndPath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(bool, accepted);

    AddAppDialog dialog;
    const Form form(dialog);
    dialog.show();
    form.editAppName->setText(name);
    form.editAppPath->setText(path);
    form.editAppArgs->setText(QStringLiteral("-v"));

    ModalAnswers answers;
    const QString boxText = confirm(dialog, answers);
    if (accepted) {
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
        QCOMPARE(form.editAppName->text(), name);
        QCOMPARE(form.editAppPath->text(), path);
        QVERIFY(dialog.serviceInfo().id.isEmpty());
    }
}

void TestAddAppDialog::missingProgramIsWarnedOfButSaved_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("warned");

    const QString self = QCoreApplication::applicationFilePath();
    QTest::newRow("absolute, present") << self << false;
    QTest::newRow("absolute, missing") << QStringLiteral("/nonexistent/tendwell/gate") << true;
    QTest::newRow("a folder") << QDir::tempPath() << true;
    QTest::newRow("relative to the current folder") << QDir::current().relativeFilePath(self) << false;
    QTest::newRow("relative to the application folder") << QStringLiteral("tools/gate") << false;
    QTest::newRow("relative, nowhere") << QStringLiteral("tools/absent") << true;
    QTest::newRow("bare name on PATH") << QStringLiteral("sh") << false;
    QTest::newRow("bare name nowhere") << QStringLiteral("tendwell-no-such-program") << true;
    QTest::newRow("blank before a present path") << QLatin1Char(' ') + self << true;
    QTest::newRow("blank only: the empty-field box instead") << QStringLiteral("  ") << false;
}

// The supervisor's own lookup decides; the program may still appear later, so saving stays possible.
void TestAddAppDialog::missingProgramIsWarnedOfButSaved()
{
    QFETCH(QString, path);
    QFETCH(bool, warned);

    QTemporaryDir appDir;
    QVERIFY(QDir(appDir.path()).mkpath(QStringLiteral("tools")));
    QFile program(appDir.filePath(QStringLiteral("tools/gate")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();

    AddAppDialog dialog(nullptr, nullptr, appDir.path());
    const Form form(dialog);
    dialog.show();
    QVERIFY(!form.labelPathWarning->isVisible());
    form.editAppName->setText(QStringLiteral("svc"));
    form.editAppPath->setText(path);
    QCOMPARE(form.labelPathWarning->isVisible(), warned);
    QCOMPARE(form.labelPathWarning->text(), QStringLiteral("找不到该程序（仍可保存，启动服务前请确认它已就位）"));

    ModalAnswers answers;
    const QString boxText = confirm(dialog, answers);
    if (path.trimmed().isEmpty()) {
        QCOMPARE(boxText, QStringLiteral("请输入服务名称和程序路径"));
        return;
    }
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
    QVERIFY(form.labelPathWarning->isVisible());
    form.editAppPath->setText(QCoreApplication::applicationFilePath());
    QVERIFY(!form.labelPathWarning->isVisible());
}

void TestAddAppDialog::addModeGivesFreshIds()
{
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        AddAppDialog dialog;
        const Form form(dialog);
        QCOMPARE(form.combobox_encode->currentText(), QStringLiteral("GBK"));
        dialog.show();
        form.editAppName->setText(QStringLiteral("svc"));
        form.editAppPath->setText(QStringLiteral("/bin/true"));
        form.checkbox_autorestart->setChecked(true);
        ModalAnswers answers;
        QCOMPARE(confirm(dialog, answers), QString());

        const ServiceInfo record = dialog.serviceInfo();
        QCOMPARE(record.id.size(), 38);
        QVERIFY2(kBracedUuid.match(record.id).hasMatch(), qPrintable(record.id));
        QCOMPARE(record.encode, QStringLiteral("GBK"));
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
    QCOMPARE(dialog.windowTitle(), QStringLiteral("添加服务"));
    QCOMPARE(form.editAppName->text(), stored.name);
    QCOMPARE(form.editAppPath->text(), stored.bin);
    QCOMPARE(form.editAppArgs->text(), stored.args);
    QCOMPARE(form.combobox_encode->currentText(), stored.encode);
    QVERIFY(form.checkbox_autostart->isChecked());
    QVERIFY(!form.checkbox_autorestart->isChecked());

    dialog.show();
    form.editAppName->setText(QStringLiteral("网关二"));
    form.checkbox_autostart->setChecked(false);
    ModalAnswers answers;
    QCOMPARE(confirm(dialog, answers), QString());

    const ServiceInfo edited = dialog.serviceInfo();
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
    QCOMPARE(dialog.serviceInfo().encode, shown);
}

void TestAddAppDialog::chooserResult_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    const QString old = QStringLiteral("/old/path");
    QTest::newRow("cancelled") << QString() << QString() << old << QString();
    QTest::newRow("fills empty name") << QStringLiteral("/opt/tools/my.tool.exe") << QString()
                                      << QDir::toNativeSeparators(QStringLiteral("/opt/tools/my.tool.exe"))
                                      << QStringLiteral("my");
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
    dialog.setFileChooser([&](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        asked << caption << dir << filter;
        return parent == &dialog ? chosen : QStringLiteral("/wrong/parent");
    });

    form.btnChooseApp->click();
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("程序(*.exe)");
#else
    const QString filter = QStringLiteral("程序(*)");
#endif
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
    bool ranModal = false;
    QTimer::singleShot(0, &dialog, [&] {
        ranModal = QApplication::activeModalWidget() == &dialog;
        const Form form(dialog);
        form.editAppName->setText(QStringLiteral("changed"));
        if (how == QLatin1String("cancel"))
            form.btnCancel->click();
        else if (how == QLatin1String("close"))
            dialog.close();
        else
            QTest::keyClick(form.editAppName, Qt::Key_Escape);
        // Should the action not end the dialog, end it with a result no path produces.
        QTimer::singleShot(0, &dialog, [&] {
            if (dialog.isVisible())
                dialog.done(42);
        });
    });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(ranModal);
    QCOMPARE(dialog.serviceInfo().name, stored.name);
    QCOMPARE(dialog.serviceInfo().id, stored.id);
}

QTEST_MAIN(TestAddAppDialog)
#include "tst_AddAppDialog.moc"

#include "AddAppDialog.h"

#include "LaunchPlan.h"
#include "MessageBoxes.h"
#include "ProgramFile.h"
#include "ui_AddAppDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QUuid>

AddAppDialog::AddAppDialog(QWidget* parent, const ServiceInfo* edited, const QString& appDir)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AddAppDialog>())
    , m_fileChooser([](QWidget* owner, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, caption, dir, filter);
    })
    , m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(m_ui->editAppPath, &QLineEdit::textChanged, this, &AddAppDialog::updatePathWarning);
    if (edited) {
        record = *edited;
        showRecord();
    }
}

AddAppDialog::~AddAppDialog() = default;

ServiceInfo AddAppDialog::serviceInfo() const
{
    return record;
}

void AddAppDialog::setFileChooser(FileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

void AddAppDialog::showRecord()
{
    m_ui->editAppName->setText(record.name);
    m_ui->editAppPath->setText(record.bin);
    m_ui->editAppArgs->setText(record.args);
    const int encode = m_ui->combobox_encode->findText(record.encode);
    if (encode >= 0)
        m_ui->combobox_encode->setCurrentIndex(encode);
    m_ui->checkbox_autostart->setChecked(record.autostart);
    m_ui->checkbox_autorestart->setChecked(record.autorestart);
}

// Looked up as the supervisor will look it up; only a warning, as the program may be put in place later.
void AddAppDialog::updatePathWarning()
{
    const QString bin = m_ui->editAppPath->text();
    const bool missing = !bin.trimmed().isEmpty()
        && LaunchPlan::resolve(m_appDir, bin, QString()).found == LaunchPlan::Found::Nowhere;
    m_ui->labelPathWarning->setVisible(missing);
}

void AddAppDialog::on_btnChooseApp_clicked()
{
    qDebug() << "on_btnChooseApp_clicked";
    // A blank start directory names no folder, so the platform picks where the chooser opens.
    const QString path = m_fileChooser(this, QStringLiteral("选择应用程序"), QStringLiteral(" "), programFileFilter());
    if (path.isEmpty())
        return;
    m_ui->editAppPath->setText(QDir::toNativeSeparators(path));
    if (m_ui->editAppName->text().isEmpty())
        m_ui->editAppName->setText(QFileInfo(path).baseName());
}

void AddAppDialog::on_btnConfirm_clicked()
{
    // Stored as typed: blanks count as empty here only.
    const QString name = m_ui->editAppName->text();
    const QString bin = m_ui->editAppPath->text();
    if (name.trimmed().isEmpty() || bin.trimmed().isEmpty()) {
        showInformationBox(QStringLiteral("请输入服务名称和程序路径"));
        return;
    }
    if (record.id.isEmpty())
        record.id = QUuid::createUuid().toString(QUuid::WithBraces);
    record.name = name;
    record.bin = bin;
    record.args = m_ui->editAppArgs->text();
    record.encode = m_ui->combobox_encode->currentText();
    record.autostart = m_ui->checkbox_autostart->isChecked();
    record.autorestart = m_ui->checkbox_autorestart->isChecked();
    accept();
}

void AddAppDialog::on_btnCancel_clicked()
{
    reject();
}

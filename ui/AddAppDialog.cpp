#include "AddAppDialog.h"

#include "LaunchPlan.h"
#include "MessageBoxes.h"
#include "ProgramFile.h"
#include "StopSignal.h"
#include "SystemEncoding.h"
#include "ui_AddAppDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QUuid>

namespace
{

// Unset optional numbers show as the spin box's special value, its minimum.
constexpr int kUnsetMs = -1; // restartMaxDelay, restartResetAfter: 0 is a value of theirs
constexpr int kUnsetCount = 0; // giveUpAfter, giveUpWindow: they start at 1

// name=value a line; a name alone is one the service does not inherit.
QString envText(const ServiceSettings::Environment& env)
{
    QStringList lines;
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        lines << (it.value() ? it.key() + QLatin1Char('=') + *it.value() : it.key());
    return lines.join(QLatin1Char('\n'));
}

std::optional<int> optionalValue(const QSpinBox* box)
{
    return box->value() == box->minimum() ? std::nullopt : std::optional<int>(box->value());
}

} // namespace

AddAppDialog::AddAppDialog(QWidget* parent, const ServiceInfo* edited, const QString& appDir)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AddAppDialog>())
    , m_fileChooser([](QWidget* owner, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, caption, dir, filter);
    })
    , m_folderChooser([](QWidget* owner, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(owner, caption, dir);
    })
    , m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // This system's choices, its default first.
    for (const QString& name : StopSignal::names()) {
        const QString shown = name.isEmpty() ? QStringLiteral("CTRL_BREAK_EVENT + WM_CLOSE") : name;
        m_ui->combobox_stopSignal->addItem(m_ui->combobox_stopSignal->count() == 0 ? shown + tr("（默认）") : shown,
                                           name);
    }
    alignLabels();
    connect(m_ui->editAppPath, &QLineEdit::textChanged, this, &AddAppDialog::updatePathWarning);
    connect(m_ui->combobox_restartOn, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddAppDialog::updateRestartWhen);
    updateRestartWhen();
    if (edited) {
        record = *edited;
        setWindowTitle(QCoreApplication::translate("AddAppDialog", "修改服务"));
        showRecord();
        // Its run goes on as it was started.
        m_ui->labelRunningNote->setVisible(record.running || record.restartPending);
    } else {
        m_ui->combobox_encode->setCurrentIndex(qMax(0, m_ui->combobox_encode->findText(systemEncoding())));
        showSettings();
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

void AddAppDialog::setFolderChooser(FolderChooser chooser)
{
    m_folderChooser = std::move(chooser);
}

// A last empty argument gets a line end of its own, as the one line end that closes the text counts for none.
QString AddAppDialog::argvText(const QStringList& argv)
{
    QString text = argv.join(QLatin1Char('\n'));
    if (!argv.isEmpty() && argv.constLast().isEmpty())
        text += QLatin1Char('\n');
    return text;
}

QStringList AddAppDialog::argvFromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    return (text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text).split(QLatin1Char('\n'));
}

// The box's words are kept as old files and users know them; beside them stands when it really restarts.
void AddAppDialog::updateRestartWhen()
{
    m_ui->label_restartWhen->setText(m_ui->combobox_restartOn->currentIndex() == 1
                                         ? tr("（仅在失败后，见高级：何时重启）")
                                         : tr("（每次退出后，见高级：何时重启）"));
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
    showSettings();
}

void AddAppDialog::showSettings()
{
    const ServiceSettings& settings = record.settings;
    m_ui->editWorkdir->setText(settings.workdir);
    m_ui->editArgv->setPlainText(argvText(settings.argv.value_or(QStringList())));
    {
        // Shown as it is, not filled from the arguments as a click on it would.
        const QSignalBlocker quiet(m_ui->checkbox_argv);
        m_ui->checkbox_argv->setChecked(settings.argv.has_value());
    }
    m_ui->editArgv->setEnabled(settings.argv.has_value());
    m_ui->editAppArgs->setEnabled(!settings.argv.has_value());
    m_ui->editEnv->setPlainText(envText(settings.env));
    m_ui->spinStopTimeout->setValue(settings.stopTimeout);
    m_ui->spinRestartDelay->setValue(settings.restartDelay);
    m_ui->spinRestartBackoff->setValue(settings.restartBackoff);
    m_ui->spinRestartMaxDelay->setValue(settings.restartMaxDelay.value_or(kUnsetMs));
    m_ui->spinRestartResetAfter->setValue(settings.restartResetAfter.value_or(kUnsetMs));
    m_ui->combobox_restartOn->setCurrentIndex(settings.restartOn == ServiceSettings::RestartOn::Failure ? 1 : 0);
    m_ui->spinGiveUpAfter->setValue(settings.giveUpAfter.value_or(kUnsetCount));
    m_ui->spinGiveUpWindow->setValue(settings.giveUpWindow.value_or(kUnsetCount));
    const int stopSignal = m_ui->combobox_stopSignal->findData(StopSignal::effectiveName(settings.stopSignal));
    m_ui->combobox_stopSignal->setCurrentIndex(qMax(0, stopSignal));
    m_ui->checkbox_tty->setChecked(settings.tty);
    m_shown = shownNow();

    // Open where the service sets one of its members, so that nobody edits it unaware of them.
    ServiceSettings edited = settings;
    edited.logMaxBytes = ServiceSettings().logMaxBytes;
    edited.logKeep = ServiceSettings().logKeep;
    m_ui->btnAdvanced->setChecked(edited != ServiceSettings());
}

AddAppDialog::Shown AddAppDialog::shownNow() const
{
    Shown shown;
    shown.workdir = m_ui->editWorkdir->text();
    shown.argvGiven = m_ui->checkbox_argv->isChecked();
    shown.argv = m_ui->editArgv->toPlainText();
    shown.env = m_ui->editEnv->toPlainText();
    shown.stopTimeout = m_ui->spinStopTimeout->value();
    shown.restartDelay = m_ui->spinRestartDelay->value();
    shown.restartBackoff = m_ui->spinRestartBackoff->value();
    shown.restartMaxDelay = m_ui->spinRestartMaxDelay->value();
    shown.restartResetAfter = m_ui->spinRestartResetAfter->value();
    shown.restartOn = m_ui->combobox_restartOn->currentIndex();
    shown.giveUpAfter = m_ui->spinGiveUpAfter->value();
    shown.giveUpWindow = m_ui->spinGiveUpWindow->value();
    shown.stopSignal = m_ui->combobox_stopSignal->currentIndex();
    shown.tty = m_ui->checkbox_tty->isChecked();
    return shown;
}

// A member still as it was shown keeps the record's value: the widgets cannot show every value exactly (a back-off
// of more decimals, one empty argument, a value with a line end), and what nobody touched must not change.
bool AddAppDialog::readSettings(ServiceSettings& settings) const
{
    const Shown now = shownNow();
    if (now.workdir != m_shown.workdir)
        settings.workdir = now.workdir;
    if (now.argvGiven != m_shown.argvGiven || now.argv != m_shown.argv)
        settings.argv = now.argvGiven ? std::optional<QStringList>(argvFromText(now.argv)) : std::nullopt;
    if (now.env != m_shown.env) {
        ServiceSettings::Environment env;
        const QStringList lines = now.env.split(QLatin1Char('\n'));
        for (int index = 0; index < lines.size(); ++index) {
            const QString& line = lines.at(index);
            if (line.trimmed().isEmpty())
                continue;
            const int equals = line.indexOf(QLatin1Char('='));
            const QString name = (equals < 0 ? line : line.left(equals)).trimmed();
            if (name.isEmpty()) {
                showInformationBox(
                    QCoreApplication::translate("AddAppDialog", "环境变量第 %1 行没有名称").arg(index + 1));
                return false;
            }
            if (env.contains(name)) {
                showInformationBox(QCoreApplication::translate("AddAppDialog", "环境变量 %1 写了两次").arg(name));
                return false;
            }
            env.insert(name, equals < 0 ? std::nullopt : std::optional<QString>(line.mid(equals + 1)));
        }
        settings.env = env;
    }
    if (now.stopTimeout != m_shown.stopTimeout)
        settings.stopTimeout = now.stopTimeout;
    if (now.restartDelay != m_shown.restartDelay)
        settings.restartDelay = now.restartDelay;
    if (now.restartBackoff != m_shown.restartBackoff)
        settings.restartBackoff = now.restartBackoff;
    if (now.restartMaxDelay != m_shown.restartMaxDelay)
        settings.restartMaxDelay = optionalValue(m_ui->spinRestartMaxDelay);
    if (now.restartResetAfter != m_shown.restartResetAfter)
        settings.restartResetAfter = optionalValue(m_ui->spinRestartResetAfter);
    if (now.restartOn != m_shown.restartOn)
        settings.restartOn
            = now.restartOn == 1 ? ServiceSettings::RestartOn::Failure : ServiceSettings::RestartOn::Always;
    if (now.giveUpAfter != m_shown.giveUpAfter)
        settings.giveUpAfter = optionalValue(m_ui->spinGiveUpAfter);
    if (now.giveUpWindow != m_shown.giveUpWindow)
        settings.giveUpWindow = optionalValue(m_ui->spinGiveUpWindow);
    if (now.stopSignal != m_shown.stopSignal)
        settings.stopSignal = StopSignal::stored(m_ui->combobox_stopSignal->currentData().toString());
    if (now.tty != m_shown.tty)
        settings.tty = now.tty;
    return true;
}

// Looked up as the supervisor will look it up; only a warning, as the program may be put in place later.
void AddAppDialog::updatePathWarning()
{
    const QString bin = m_ui->editAppPath->text();
    const bool missing
        = !bin.trimmed().isEmpty() && LaunchPlan::resolve(m_appDir, bin, QString()).found == LaunchPlan::Found::Nowhere;
    m_ui->labelPathWarning->setVisible(missing);
}

void AddAppDialog::on_btnChooseApp_clicked()
{
    qDebug() << "on_btnChooseApp_clicked";
    // A blank start directory names no folder, so the platform picks where the chooser opens.
    const QString path = m_fileChooser(this, QCoreApplication::translate("AddAppDialog", "选择应用程序"),
                                       QStringLiteral(" "), programFileFilter());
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
        showInformationBox(QCoreApplication::translate("AddAppDialog", "请输入服务名称和程序路径"));
        return;
    }
    ServiceSettings settings = record.settings;
    if (!readSettings(settings))
        return;
    record.settings = settings;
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

void AddAppDialog::on_btnChooseWorkdir_clicked()
{
    const QString folder
        = m_folderChooser(this, QCoreApplication::translate("AddAppDialog", "选择工作目录"), m_ui->editWorkdir->text());
    if (!folder.isEmpty())
        m_ui->editWorkdir->setText(QDir::toNativeSeparators(folder));
}

// The fields of both parts start at one edge: their label columns are as wide as the widest label of either.
void AddAppDialog::alignLabels()
{
    int widest = 0;
    for (QGridLayout* grid : { m_ui->gridLayout, m_ui->advancedLayout }) {
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (QLayoutItem* item = grid->itemAtPosition(row, 0); item && item->widget())
                widest = qMax(widest, item->widget()->sizeHint().width());
        }
    }
    m_ui->gridLayout->setColumnMinimumWidth(0, widest);
    m_ui->advancedLayout->setColumnMinimumWidth(0, widest);
}

// Open, the dialog grows to show the whole section, up to kMaxHeight and the screen it is on; what does not fit
// scrolls, and 确定 and 取消 stay in view. Closed, it takes back the height it had.
void AddAppDialog::on_btnAdvanced_toggled(bool open)
{
    m_ui->btnAdvanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    if (open)
        m_closedHeight = height();
    m_ui->advancedPanel->setVisible(open);
    m_ui->scrollContents->layout()->activate();
    layout()->activate();
    if (!open) {
        resize(width(), qMax(m_closedHeight, minimumSizeHint().height()));
        return;
    }
    const int around = height() - m_ui->scrollArea->viewport()->height();
    resize(width(), qMin(around + m_ui->scrollContents->sizeHint().height(), heightLimit()));
    // Grown downwards, it is moved up as far as it must to end above the screen's bottom.
    if (const QScreen* shown = screen(); shown && isVisible()) {
        const QRect room = shown->availableGeometry();
        const int overflow = frameGeometry().bottom() - room.bottom();
        if (overflow > 0)
            move(x(), qMax(room.top(), y() - overflow));
    }
}

int AddAppDialog::heightLimit() const
{
    const QScreen* shown = screen();
    if (!shown)
        return kMaxHeight;
    // Room for the window manager's title bar above the frame.
    return qMin(kMaxHeight, shown->availableGeometry().height() - 40);
}

// Turned on, the list starts from the arguments as they are split today.
void AddAppDialog::on_checkbox_argv_toggled(bool given)
{
    if (given && m_ui->editArgv->toPlainText().isEmpty())
        m_ui->editArgv->setPlainText(argvText(LaunchPlan::splitArguments(m_ui->editAppArgs->text())));
    m_ui->editArgv->setEnabled(given);
    m_ui->editAppArgs->setEnabled(!given);
}

/*
 * Lets the operator add a service or change one, and hands the result back as a ServiceInfo. The
 * constructor copies the edited record, fills the widgets from it and ends by keeping a snapshot
 * of what they show, m_shown. Confirming takes a second snapshot and reads back just the settings
 * that differ from the first, into a copy that replaces the record's settings once all checks have
 * passed. The name, path, arguments, encoding and start flags stand outside the snapshots and are
 * taken as the widgets hold them. Widget signals keep the path warning, the restart hint and the
 * visible probe fields in step meanwhile.
 */
#include "AddAppDialog.h"

#include "LaunchPlan.h"
#include "MessageBoxes.h"
#include "ProgramFile.h"
#include "SettingsMembers.h"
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
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QUuid>

#include <algorithm>

namespace
{

// Unset optional numbers show as the spin box's special value, its minimum.
constexpr int kUnsetMs = -1; // restartMaxDelay, restartResetAfter: 0 is a value of theirs
constexpr int kUnsetCount = 0; // giveUpAfter, giveUpWindow: they start at 1

// name=value a line; a name alone is one the service does not inherit.
QString envText(const ServiceSettings::Environment& env)
{
    QStringList lines;
    // A variable set to an empty value gives "A=", which stays distinct from the bare "A" of one
    // not inherited; readSettings tells them apart by the same sign.
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        lines << (it.value() ? it.key() + QLatin1Char('=') + *it.value() : it.key());
    return lines.join(QLatin1Char('\n'));
}

// Takes the box's minimum for unset, so that minimum must be the constant the value is shown with.
// In a box that starts at -1, -1 gives no value while 0 gives 0.
std::optional<int> optionalValue(const QSpinBox* box)
{
    return box->value() == box->minimum() ? std::nullopt : std::optional<int>(box->value());
}

// The kinds each box offers, in the order of its items; the first of each is none.
constexpr int kNone = -1; // as ProbeFields has it
// The position of a kind here must be that of its item in the form's box, as setKinds pairs them
// by index.
const int kReadyKinds[] = { kNone,
                            static_cast<int>(ReadyProbe::Kind::Tcp),
                            static_cast<int>(ReadyProbe::Kind::Http),
                            static_cast<int>(ReadyProbe::Kind::LogLine),
                            static_cast<int>(ReadyProbe::Kind::Exec),
                            static_cast<int>(ReadyProbe::Kind::Delay) };
const int kHealthKinds[] = { kNone, static_cast<int>(ReadyProbe::Kind::Tcp), static_cast<int>(ReadyProbe::Kind::Http),
                             static_cast<int>(ReadyProbe::Kind::Exec) };

// Stores the kind as the item's data, so that the rest of the dialog need not know positions: Exec
// is item 4 of the ready box but item 3 of the health box. It stops at the shorter of the array
// and the box.
template <std::size_t N> void setKinds(QComboBox* box, const int (&kinds)[N])
{
    for (std::size_t index = 0; index < N && static_cast<int>(index) < box->count(); ++index)
        box->setItemData(static_cast<int>(index), kinds[index]);
}

bool isKind(int kind, ReadyProbe::Kind wanted)
{
    return kind == static_cast<int>(wanted);
}

void setRowVisible(QWidget* label, QWidget* field, bool visible)
{
    label->setVisible(visible);
    field->setVisible(visible);
}

} // namespace

// A null edited means a new service. The record is copied, so the pointer is not needed after
// construction. An empty appDir stands for the program's own directory, against which
// updatePathWarning looks programs up.
AddAppDialog::AddAppDialog(QWidget* parent, const ServiceInfo* edited, const QString& appDir,
                           const ServiceMap& services)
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
        // The empty name gets a readable text, but the item's data keeps the name as it is.
        // Showing and reading back go by that data, never by the translated text.
        const QString shown = name.isEmpty() ? QStringLiteral("CTRL_BREAK_EVENT + WM_CLOSE") : name;
        m_ui->combobox_stopSignal->addItem(m_ui->combobox_stopSignal->count() == 0 ? shown + tr("（默认）") : shown,
                                           name);
    }
    // Has to come before any probe is shown, as showProbes finds its item by this data.
    setKinds(m_ui->combobox_readyKind, kReadyKinds);
    setKinds(m_ui->combobox_healthKind, kHealthKinds);
    alignLabels();
    connect(m_ui->combobox_readyKind, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddAppDialog::updateProbeFields);
    connect(m_ui->combobox_healthKind, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddAppDialog::updateProbeFields);
    connect(m_ui->editAppPath, &QLineEdit::textChanged, this, &AddAppDialog::updatePathWarning);
    connect(m_ui->combobox_restartOn, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddAppDialog::updateRestartWhen);
    // Called by hand, since choosing the item that is already current emits no signal and the hint
    // would stay unset.
    updateRestartWhen();
    if (edited)
        record = *edited;
    // Needs the record's id and dependencies, so it follows the copy. It must also precede
    // showSettings, whose snapshot takes in the checked items; filled later, the list would look
    // changed by the operator.
    showDependencies(services);
    if (edited) {
        setWindowTitle(QCoreApplication::translate("AddAppDialog", "修改服务"));
        showRecord();
        // Its run goes on as it was started.
        m_ui->labelRunningNote->setVisible(record.running || record.restartPending);
    } else {
        // A new service starts with the system's encoding, or with the first item if the box does
        // not list it.
        m_ui->combobox_encode->setCurrentIndex(qMax(0, m_ui->combobox_encode->findText(systemEncoding())));
        showSettings();
    }
}

AddAppDialog::~AddAppDialog() = default;

// Holds the typed values only after a confirm that passed its checks; after a cancel it is still
// the record the dialog was opened with.
ServiceInfo AddAppDialog::serviceInfo() const
{
    return record;
}

// Replaces the platform's dialog. The function must be callable, as it is called without a check,
// and it returns an empty path for a cancelled choice.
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
    // The arguments "a" and "" join to "a\n", which would read back as "a" alone; the extra line
    // end makes it "a\n\n", from which argvFromText regains both. A single empty argument becomes
    // "\n", while an empty list stays empty text.
    QString text = argv.join(QLatin1Char('\n'));
    if (!argv.isEmpty() && argv.constLast().isEmpty())
        text += QLatin1Char('\n');
    return text;
}

// Undoes argvText: "a\nb" and "a\nb\n" both give two arguments, as one closing line end is dropped
// before the split. An argument that itself holds a line end comes back as two.
QStringList AddAppDialog::argvFromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    return (text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text).split(QLatin1Char('\n'));
}

// The box's words are kept as old files and users know them; beside them stands when it really restarts.
void AddAppDialog::updateRestartWhen()
{
    // Item 1 stands for a restart on failure, the same index showSettings sets and readSettings
    // reads.
    m_ui->label_restartWhen->setText(m_ui->combobox_restartOn->currentIndex() == 1
                                         ? tr("（仅在失败后，见高级：何时重启）")
                                         : tr("（每次退出后，见高级：何时重启）"));
}

void AddAppDialog::showRecord()
{
    m_ui->editAppName->setText(record.name);
    m_ui->editAppPath->setText(record.bin);
    m_ui->editAppArgs->setText(record.args);
    // An encoding the box does not list gives -1 and leaves the box's choice alone.
    const int encode = m_ui->combobox_encode->findText(record.encode);
    if (encode >= 0)
        m_ui->combobox_encode->setCurrentIndex(encode);
    m_ui->checkbox_autostart->setChecked(record.autostart);
    m_ui->checkbox_autorestart->setChecked(record.autorestart);
    showSettings();
}

// Serves new and edited services alike: for a new one the record holds default settings, so the
// widgets show the defaults.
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
    // With the check box's signal blocked its slot does not run, so the two argument fields are
    // enabled here. Just one of them can be edited at a time.
    m_ui->editArgv->setEnabled(settings.argv.has_value());
    m_ui->editAppArgs->setEnabled(!settings.argv.has_value());
    m_ui->editEnv->setPlainText(envText(settings.env));
    m_ui->spinStopTimeout->setValue(settings.stopTimeout);
    m_ui->spinRestartDelay->setValue(settings.restartDelay);
    m_ui->spinRestartBackoff->setValue(settings.restartBackoff);
    // An unset delay shows as -1 and not as 0, which is a real value for both of these boxes.
    m_ui->spinRestartMaxDelay->setValue(settings.restartMaxDelay.value_or(kUnsetMs));
    m_ui->spinRestartResetAfter->setValue(settings.restartResetAfter.value_or(kUnsetMs));
    m_ui->combobox_restartOn->setCurrentIndex(settings.restartOn == ServiceSettings::RestartOn::Failure ? 1 : 0);
    m_ui->spinGiveUpAfter->setValue(settings.giveUpAfter.value_or(kUnsetCount));
    m_ui->spinGiveUpWindow->setValue(settings.giveUpWindow.value_or(kUnsetCount));
    // A signal the box does not offer shows as the first item. The snapshot holds that index, so
    // an untouched box still leaves the stored name alone.
    const int stopSignal = m_ui->combobox_stopSignal->findData(StopSignal::effectiveName(settings.stopSignal));
    m_ui->combobox_stopSignal->setCurrentIndex(qMax(0, stopSignal));
    m_ui->checkbox_tty->setChecked(settings.tty);
    showProbes();
    // Taken after the last widget is filled. A box may round or clamp what it is given, so the
    // comparison on confirm has to start from what it shows, not from the record; otherwise such a
    // value would count as an edit.
    m_shown = shownNow();

    // Open where the service sets one of its members, so that nobody edits it unaware of them.
    ServiceSettings edited = settings;
    // The dialog neither shows nor reads the log members, so they are set to their defaults for
    // this comparison. A service that sets nothing but logKeep leaves the section closed.
    edited.logMaxBytes = ServiceSettings().logMaxBytes;
    edited.logKeep = ServiceSettings().logKeep;
    m_ui->btnAdvanced->setChecked(edited != ServiceSettings());
}

// Reads the widgets raw, with no checks. The same function makes both snapshots, so any rounding
// by a widget is alike on both sides and a difference means an edit. A setting added to the dialog
// has to be read here, filled in showSettings and compared in readSettings, or edits to it are
// lost.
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
    shown.dependsOn = checkedDependencies();
    // The kind comes from the item's data, so it is a ReadyProbe kind or kNone and not a position
    // in the box.
    shown.ready.kind = m_ui->combobox_readyKind->currentData().toInt();
    shown.ready.target = m_ui->editReadyTarget->text();
    shown.ready.argv = m_ui->editReadyArgv->toPlainText();
    shown.ready.status = m_ui->spinReadyStatus->value();
    shown.ready.delayMs = m_ui->spinReadyDelay->value();
    shown.readyTimeout = m_ui->spinReadyTimeout->value();
    shown.health.kind = m_ui->combobox_healthKind->currentData().toInt();
    shown.health.target = m_ui->editHealthTarget->text();
    shown.health.argv = m_ui->editHealthArgv->toPlainText();
    shown.health.status = m_ui->spinHealthStatus->value();
    shown.healthInterval = m_ui->spinHealthInterval->value();
    shown.healthTimeout = m_ui->spinHealthTimeout->value();
    shown.healthFailures = m_ui->spinHealthFailures->value();
    shown.healthRestart = m_ui->checkbox_healthRestart->isChecked();
    return shown;
}

// The other services by name, the ones depended on checked. An id no service has any more stays listed, checked,
// so that saving keeps it unless the operator unchecks it.
void AddAppDialog::showDependencies(const ServiceMap& services)
{
    QList<ServiceInfo> others;
    for (const ServiceInfo& service : services) {
        // A service is not offered as its own dependency. A new one has no id yet, so it leaves
        // none out.
        if (service.id != record.id)
            others.append(service);
    }
    std::sort(others.begin(), others.end(), [](const ServiceInfo& a, const ServiceInfo& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    const QStringList& dependsOn = record.settings.dependsOn;
    const auto add = [this, &dependsOn](const QString& text, const QString& id) {
        // Made with the list as its parent, the item joins the list and is owned by it.
        auto* item = new QListWidgetItem(text, m_ui->listDependsOn);
        item->setData(Qt::UserRole, id);
        // Without the selectable flag a row can be checked but not selected, so the check mark is
        // its one state.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(dependsOn.contains(id) ? Qt::Checked : Qt::Unchecked);
    };
    for (const ServiceInfo& service : others)
        add(service.name, service.id);
    for (const QString& id : dependsOn) {
        if (!services.contains(id))
            add(tr("%1（不存在的服务）").arg(id), id);
    }
}

// Gives the ids in the order of the list, which goes by name; readProbes restores the record's
// order.
QStringList AddAppDialog::checkedDependencies() const
{
    QStringList ids;
    for (int row = 0; row < m_ui->listDependsOn->count(); ++row) {
        const QListWidgetItem* item = m_ui->listDependsOn->item(row);
        if (item->checkState() == Qt::Checked)
            ids.append(item->data(Qt::UserRole).toString());
    }
    return ids;
}

void AddAppDialog::showProbes()
{
    const ServiceSettings& settings = record.settings;
    const auto show = [](const std::optional<ReadyProbe>& probe, QComboBox* kind, QLineEdit* target,
                         QPlainTextEdit* argv, QSpinBox* status) {
        // A kind the box does not offer, such as LogLine for a health check, finds -1 and shows as
        // none, as does an absent probe.
        kind->setCurrentIndex(qMax(0, probe ? kind->findData(static_cast<int>(probe->kind)) : 0));
        const bool exec = probe && probe->kind == ReadyProbe::Kind::Exec;
        const bool delay = probe && probe->kind == ReadyProbe::Kind::Delay;
        // Exec and Delay have no target, so the field stays blank for them, as the arguments do
        // for the other kinds.
        target->setText(probe && !exec && !delay ? probe->target : QString());
        argv->setPlainText(exec ? argvText(probe->argv) : QString());
        // With no probe the default status is shown, so that a newly chosen Http starts from a
        // usable value.
        status->setValue(probe ? probe->status : ReadyProbe::kDefaultStatus);
    };
    show(settings.ready, m_ui->combobox_readyKind, m_ui->editReadyTarget, m_ui->editReadyArgv, m_ui->spinReadyStatus);
    m_ui->spinReadyDelay->setValue(settings.ready ? settings.ready->delayMs : 0);
    m_ui->spinReadyTimeout->setValue(settings.readyTimeout);

    // With no health check the numbers come from a default HealthCheck, ready for when a kind is
    // chosen, while the probe is passed as absent so that the box shows none.
    const HealthCheck health = settings.health.value_or(HealthCheck());
    show(settings.health ? std::optional<ReadyProbe>(health.probe) : std::nullopt, m_ui->combobox_healthKind,
         m_ui->editHealthTarget, m_ui->editHealthArgv, m_ui->spinHealthStatus);
    m_ui->spinHealthInterval->setValue(health.intervalMs);
    m_ui->spinHealthTimeout->setValue(health.timeoutMs);
    m_ui->spinHealthFailures->setValue(health.failures);
    m_ui->checkbox_healthRestart->setChecked(health.restartOnUnhealthy);
    // Needed even though the boxes are connected: an index that stays the same emits no signal,
    // and the fields would keep the form's visibility.
    updateProbeFields();
}

// Only the fields of the kind chosen are shown.
void AddAppDialog::updateProbeFields()
{
    using K = ReadyProbe::Kind;
    // Hidden fields keep their contents, so switching the kind and back loses nothing typed. What
    // is hidden does not reach the settings, as probeFrom takes the chosen kind's fields alone.
    const int ready = m_ui->combobox_readyKind->currentData().toInt();
    setRowVisible(m_ui->label_readyTarget, m_ui->editReadyTarget,
                  isKind(ready, K::Tcp) || isKind(ready, K::Http) || isKind(ready, K::LogLine));
    setRowVisible(m_ui->label_readyArgv, m_ui->editReadyArgv, isKind(ready, K::Exec));
    setRowVisible(m_ui->label_readyStatus, m_ui->spinReadyStatus, isKind(ready, K::Http));
    setRowVisible(m_ui->label_readyDelay, m_ui->spinReadyDelay, isKind(ready, K::Delay));
    setRowVisible(m_ui->label_readyTimeout, m_ui->spinReadyTimeout, ready != kNone);
    // The pattern hint is the last case, so a kind with no target gets it too, on a field that is
    // hidden then.
    m_ui->editReadyTarget->setPlaceholderText(isKind(ready, K::Tcp)        ? QStringLiteral("127.0.0.1:5432")
                                                  : isKind(ready, K::Http) ? QStringLiteral("http://127.0.0.1:8080/")
                                                                           : tr("正则表达式，例如 listening on"));

    const int health = m_ui->combobox_healthKind->currentData().toInt();
    setRowVisible(m_ui->label_healthTarget, m_ui->editHealthTarget, isKind(health, K::Tcp) || isKind(health, K::Http));
    setRowVisible(m_ui->label_healthArgv, m_ui->editHealthArgv, isKind(health, K::Exec));
    setRowVisible(m_ui->label_healthStatus, m_ui->spinHealthStatus, isKind(health, K::Http));
    const bool checked = health != kNone;
    setRowVisible(m_ui->label_healthInterval, m_ui->spinHealthInterval, checked);
    setRowVisible(m_ui->label_healthTimeout, m_ui->spinHealthTimeout, checked);
    setRowVisible(m_ui->label_healthFailures, m_ui->spinHealthFailures, checked);
    m_ui->checkbox_healthRestart->setVisible(checked);
    m_ui->editHealthTarget->setPlaceholderText(isKind(health, K::Tcp) ? QStringLiteral("127.0.0.1:5432")
                                                                      : QStringLiteral("http://127.0.0.1:8080/"));
}

// Checks the fields and makes a probe of them. Kind none succeeds and clears the probe. On a bad
// field it tells the operator, with the section's name in front, and returns false with the probe
// left as it was.
bool AddAppDialog::probeFrom(const ProbeFields& fields, const QString& section, std::optional<ReadyProbe>& probe)
{
    using K = ReadyProbe::Kind;
    if (fields.kind == kNone) {
        probe.reset();
        return true;
    }
    // Starts from a default probe and fills in the chosen kind's members only, so text left over
    // in another kind's field is not stored.
    ReadyProbe made;
    made.kind = static_cast<K>(fields.kind);
    QString problem;
    switch (made.kind) {
    case K::Tcp:
        made.target = fields.target.trimmed();
        if (!SettingsMembers::isProbeAddress(made.target))
            problem = tr("%1：地址应为“主机:端口”，端口为 1 到 65535").arg(section);
        break;
    case K::Http:
        made.target = fields.target.trimmed();
        made.status = fields.status;
        if (!SettingsMembers::isProbeUrl(made.target))
            problem = tr("%1：网址应以 http:// 开头，并写明主机").arg(section);
        break;
    case K::LogLine: {
        // Not trimmed, unlike an address or URL, since blanks at either end can be part of the
        // pattern.
        made.target = fields.target;
        const QRegularExpression pattern(made.target);
        // An empty expression is valid and would match any line, so validity alone is not enough
        // and this test comes first.
        if (made.target.isEmpty())
            problem = tr("%1：请输入要匹配的正则表达式").arg(section);
        else if (!pattern.isValid())
            problem = tr("%1：正则表达式无效（%2）").arg(section, pattern.errorString());
        break;
    }
    case K::Exec:
        made.argv = argvFromText(fields.argv);
        // The first argument is the program and must not be blank. Later arguments may be empty
        // and are kept.
        if (made.argv.isEmpty() || made.argv.constFirst().trimmed().isEmpty())
            problem = tr("%1：请输入要运行的程序").arg(section);
        break;
    case K::Delay:
        made.delayMs = fields.delayMs;
        break;
    }
    if (!problem.isEmpty()) {
        showInformationBox(problem);
        return false;
    }
    probe = made;
    return true;
}

// A group still as it was shown keeps the record's value; a changed one is made anew from its fields.
bool AddAppDialog::readProbes(ServiceSettings& settings, const Shown& now) const
{
    // With [c, a] in the record and a, b and c checked, the first loop gives [c, a] and the second
    // appends b: [c, a, b]. An unchecked id drops out in the first loop.
    if (now.dependsOn != m_shown.dependsOn) {
        // The ones kept stay in the record's order, the new ones follow.
        QStringList ids;
        for (const QString& id : settings.dependsOn) {
            if (now.dependsOn.contains(id))
                ids.append(id);
        }
        for (const QString& id : now.dependsOn) {
            if (!ids.contains(id))
                ids.append(id);
        }
        settings.dependsOn = ids;
    }
    // Begins as the record's value, so an unchanged group passes through without being checked
    // again.
    std::optional<ReadyProbe> ready = settings.ready;
    if (now.ready != m_shown.ready && !probeFrom(now.ready, tr("就绪检查"), ready))
        return false;
    std::optional<ReadyProbe> healthProbe;
    // The probe and its numbers are one group: changing just the interval makes the whole check
    // anew, and so has the target checked again too.
    const bool healthChanged = now.health != m_shown.health || now.healthInterval != m_shown.healthInterval
        || now.healthTimeout != m_shown.healthTimeout || now.healthFailures != m_shown.healthFailures
        || now.healthRestart != m_shown.healthRestart;
    if (healthChanged && !probeFrom(now.health, tr("健康检查"), healthProbe))
        return false;
    // Set only after both probes have passed.
    settings.ready = ready;
    if (now.readyTimeout != m_shown.readyTimeout)
        settings.readyTimeout = now.readyTimeout;
    // Must return before the test below: healthProbe is also empty when nothing changed, and an
    // untouched health check would be removed as if none had been chosen.
    if (!healthChanged)
        return true;
    // Here the operator chose none, so the check goes along with its numbers.
    if (!healthProbe) {
        settings.health.reset();
        return true;
    }
    HealthCheck health;
    health.probe = *healthProbe;
    health.intervalMs = now.healthInterval;
    health.timeoutMs = now.healthTimeout;
    health.failures = now.healthFailures;
    health.restartOnUnhealthy = now.healthRestart;
    settings.health = health;
    return true;
}

// A member still as it was shown keeps the record's value: the widgets cannot show every value exactly (a back-off
// of more decimals, one empty argument, a value with a line end), and what nobody touched must not change.
bool AddAppDialog::readSettings(ServiceSettings& settings) const
{
    // The settings passed in must already hold the record's values, as unchanged members are not
    // written. When false is returned they may be partly changed, and the caller has to drop them.
    const Shown now = shownNow();
    if (now.workdir != m_shown.workdir)
        settings.workdir = now.workdir;
    // The check box and the text count as one value. Unchecked gives no list, whatever text is
    // left; checked with no text gives a list that is set but empty.
    if (now.argvGiven != m_shown.argvGiven || now.argv != m_shown.argv)
        settings.argv = now.argvGiven ? std::optional<QStringList>(argvFromText(now.argv)) : std::nullopt;
    // One edited line rebuilds the whole environment from the text, so a value with a line end
    // elsewhere in it is then split too.
    if (now.env != m_shown.env) {
        ServiceSettings::Environment env;
        const QStringList lines = now.env.split(QLatin1Char('\n'));
        for (int index = 0; index < lines.size(); ++index) {
            const QString& line = lines.at(index);
            if (line.trimmed().isEmpty())
                continue;
            // The first sign divides the line, so "A=b=c" gives A the value "b=c". The name is
            // trimmed but the value is not: "A = 1" gives A the value " 1". A line with no sign is
            // stored without a value, as one not inherited.
            const int equals = line.indexOf(QLatin1Char('='));
            const QString name = (equals < 0 ? line : line.left(equals)).trimmed();
            // A line such as "=x" ends here. Blank lines are skipped but still counted, so the
            // number told, from 1, matches the line in the field.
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
        // Replaced only once the last line has passed.
        settings.env = env;
    }
    if (now.stopTimeout != m_shown.stopTimeout)
        settings.stopTimeout = now.stopTimeout;
    if (now.restartDelay != m_shown.restartDelay)
        settings.restartDelay = now.restartDelay;
    if (now.restartBackoff != m_shown.restartBackoff)
        settings.restartBackoff = now.restartBackoff;
    // The snapshot decides whether it changed, but the box itself is read, since optionalValue
    // needs its minimum to tell unset from a value.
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
    // Compared by index, yet stored from the item's data, the name without its display text.
    if (now.stopSignal != m_shown.stopSignal)
        settings.stopSignal = StopSignal::stored(m_ui->combobox_stopSignal->currentData().toString());
    if (now.tty != m_shown.tty)
        settings.tty = now.tty;
    // Comes last and has the final word: a probe refused here fails the whole reading.
    return readProbes(settings, now);
}

// Looked up as the supervisor will look it up; only a warning, as the program may be put in place later.
void AddAppDialog::updatePathWarning()
{
    // Runs on each change of the text, also when showRecord or the chooser sets it. A blank path
    // gives no warning, as the confirm button reports that itself.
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
    // An empty path means the choice was cancelled; the fields stay as they are.
    if (path.isEmpty())
        return;
    m_ui->editAppPath->setText(QDir::toNativeSeparators(path));
    // A name already typed is kept. baseName() stops at the first dot, so "my.app.exe" suggests
    // "my".
    if (m_ui->editAppName->text().isEmpty())
        m_ui->editAppName->setText(QFileInfo(path).baseName());
}

void AddAppDialog::on_btnConfirm_clicked()
{
    // Stored as typed: blanks count as empty here only.
    const QString name = m_ui->editAppName->text();
    // Untrimmed here as well, so the stored path is exactly the text in the field.
    const QString bin = m_ui->editAppPath->text();
    if (name.trimmed().isEmpty() || bin.trimmed().isEmpty()) {
        showInformationBox(QCoreApplication::translate("AddAppDialog", "请输入服务名称和程序路径"));
        return;
    }
    // Works on a copy, so that a refused field leaves the record untouched and the dialog open for
    // another try.
    ServiceSettings settings = record.settings;
    if (!readSettings(settings))
        return;
    record.settings = settings;
    // Only a new service gets an id. An edited one must keep its own, as other services name it in
    // their dependencies.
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
    // Opens at the folder now in the field; cancelling keeps that text.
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
            // Positions with no item, or with a layout in place of a widget, are passed over. The
            // size hint does not depend on visibility, so labels of hidden rows count too and the
            // fields do not shift when a row appears.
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
    // Must be read before the panel is shown, as this is the height that closing returns to.
    if (open)
        m_closedHeight = height();
    m_ui->advancedPanel->setVisible(open);
    // Recomputes the layouts now, the inner one first, instead of at a later event. The size hints
    // used below would otherwise still be those from before the change.
    m_ui->scrollContents->layout()->activate();
    layout()->activate();
    if (!open) {
        // Not below the minimum, which may have grown since the height was noted.
        resize(width(), qMax(m_closedHeight, minimumSizeHint().height()));
        return;
    }
    // What the dialog needs besides the scrolled view. With a height of 500 and a viewport of 400
    // that is 100, so contents of 700 ask for 800, cut to heightLimit().
    const int around = height() - m_ui->scrollArea->viewport()->height();
    resize(width(), qMin(around + m_ui->scrollContents->sizeHint().height(), heightLimit()));
    // Grown downwards, it is moved up as far as it must to end above the screen's bottom.
    if (const QScreen* shown = screen(); shown && isVisible()) {
        // Skipped while the dialog is not visible yet, as when showSettings opens the section
        // during construction.
        const QRect room = shown->availableGeometry();
        const int overflow = frameGeometry().bottom() - room.bottom();
        // With the frame 60 below the usable area and y at 200, the dialog moves to 140. It never
        // goes above the area's top, so the title bar stays reachable.
        if (overflow > 0)
            move(x(), qMax(room.top(), y() - overflow));
    }
}

// With 768 usable pixels the limit is 728, or kMaxHeight where that is less.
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
    // Filled only while the list is empty, so turning the box off and on again keeps an edited
    // list.
    if (given && m_ui->editArgv->toPlainText().isEmpty())
        m_ui->editArgv->setPlainText(argvText(LaunchPlan::splitArguments(m_ui->editAppArgs->text())));
    // The disabled field keeps its text, and the argument line is still stored on confirm even
    // when the list is in use.
    m_ui->editArgv->setEnabled(given);
    m_ui->editAppArgs->setEnabled(!given);
}

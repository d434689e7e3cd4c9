#include "Hostdesk.h"

#include "AboutDialog.h"
#include "AddAppDialog.h"
#include "Autorun.h"
#include "CAppItemWidget.h"
#include "CipherSettings.h"
#include "ConfigFile.h"
#include "ExitAlerts.h"
#include "LogHistoryDialog.h"
#include "LogViewPanel.h"
#include "MessageBoxes.h"
#include "Product.h"
#include "ProgramFile.h"
#include "ServiceLogFile.h"
#include "TrayMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

namespace
{

QString resolvedAppDir(const QString& appDir)
{
    return appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
}

LogSettings logSettingsFor(const QString& appDir, const QString& logsDir)
{
    const QString dir = resolvedAppDir(appDir);
    return LogSettings::fromCommConf(dir + QStringLiteral("/etc/comm.conf"), dir,
                                     logsDir.isEmpty() ? dir + QStringLiteral("/logs") : logsDir);
}

QString centerStateText(const ServiceCenter::State& state)
{
    switch (state.kind) {
    case ServiceCenter::State::Starting:
        return QStringLiteral("服务中心正在启动，端口 %1").arg(state.port);
    case ServiceCenter::State::Listening:
        return QStringLiteral("服务中心已在端口 %1 监听").arg(state.port);
    case ServiceCenter::State::Failed:
        return QStringLiteral("服务中心无法在端口 %1 监听：%2").arg(QString::number(state.port), state.reason);
    case ServiceCenter::State::Stopped:
        break;
    }
    return QStringLiteral("服务中心已停止，端口 %1").arg(state.port);
}

} // namespace

Hostdesk::Hostdesk(QWidget* parent, const QString& appDir, int centerPort, const QString& logsDir)
    : QMainWindow(parent)
    , m_logFeed(LogViewPanel::kMaxRows)
    , m_logSettings(logSettingsFor(appDir, logsDir))
    , m_logWriter(m_logSettings.dir, m_logSettings.limits)
    , m_control(nullptr)
    , serviceManage(appDir)
    , m_appDir(resolvedAppDir(appDir))
{
    m_control = std::make_unique<ServiceControl>(serviceManage, &m_logWriter);
    ui.setupUi(this);
    setUpPageMenu();
    setUpTray();

    // Created ahead of the center's label so that it stands first, as the message it replaces did.
    m_descLabel = addStatusLabel(QStringLiteral("descLabel"));
    m_descLabel->hide();
    if (centerPort != kNoServiceCenter)
        startServiceCenter(centerPort);

    for (const QString& problem : qAsConst(m_logSettings.problems))
        qDebug().noquote() << "etc/comm.conf:" << problem;
    serviceManage.setLogging(m_logSettings, &m_logWriter);
    if (!serviceManage.loadConfig())
        showInformationBox(QStringLiteral("配置文件加载失败"));

    ui.listview_service->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.listview_service, &QWidget::customContextMenuRequested, this, &Hostdesk::app_show_contextmenu);

    ui.mainToolBar->close();

    applyCommonSettings();

    // On the runner threads: the feed takes the lines of each read, undecoded, and hands the page the newest ones.
    connect(
        &serviceManage, &ServiceManage::sigOutput, &m_logFeed,
        [this](const OutputBlock& block) { m_logFeed.pushLines(block.name, block.utf8, block.lines); },
        Qt::DirectConnection);
    qRegisterMetaType<ProcessState>("ProcessState");
    connect(&serviceManage, &ServiceManage::sigProcessStateEvent, this, &Hostdesk::onProcessStateEvent);
    // Queued also from the GUI thread (a stop), so that every status arrives in the order it was sent.
    connect(&serviceManage, &ServiceManage::sigServiceStatusChanged, this, &Hostdesk::onServiceStatusChanged,
            Qt::QueuedConnection);
    connect(&m_usage, &UsageMonitor::sampled, this, &Hostdesk::showUsage);
    m_statusTimer.setInterval(kStatusRefreshMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &Hostdesk::refreshStatuses);
    m_statusTimer.start();

    ui.listview_log->setResizeMode(QListView::Adjust);
    ui.listview_log->setWordWrap(true);
    logView = new LogViewPanel(ui.listview_log);
    connect(&m_logFeed, &LogFeed::linesReady, logView, &LogViewPanel::appendLines);
    setUpLogPage();

    ui.checkbox_autorun->setChecked(isAutoRun(QString::fromLatin1(Product::kName)));
    connect(ui.checkbox_autorun, &QCheckBox::clicked, this, &Hostdesk::onAutorunClicked);

    ui.pushbutton_logo->setCursor(Qt::PointingHandCursor);
    connect(ui.pushbutton_logo, &QPushButton::clicked, this, &Hostdesk::openHomePage);

    reloadServiceList();
    startAutostartServices();
}

Hostdesk::~Hostdesk()
{
    // The API reaches the supervisor through m_control, which goes with the window.
    if (m_center)
        m_center->stop();
    // No more lines or state events for a window that is going away; the supervisor's
    // destructor then ends the children and joins its runners.
    disconnect(&serviceManage, nullptr, this, nullptr);
    disconnect(&m_usage, nullptr, this, nullptr);
}

void Hostdesk::setUpPageMenu()
{
    for (const QString& text : { QStringLiteral("服务中心"), QStringLiteral("日志中心") }) {
        auto* item = new QListWidgetItem(text, ui.listWidgetMenu);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    connect(ui.listWidgetMenu, &QListWidget::currentItemChanged, this, &Hostdesk::changePage);
    ui.listWidgetMenu->setCurrentRow(kServicePage);
}

void Hostdesk::setUpTray()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(Product::resource("ico.png")));
    trayIcon->setToolTip(QString::fromLatin1(Product::kMaker));
    trayMenu = new TrayMenu(this);
    trayMenu->setStyleSheet(QStringLiteral("font-size:14px;font-family:\"Tahoma, Verdana, SimSun\""));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->show();
    connect(trayMenu, &TrayMenu::sigShowWindow, this, &Hostdesk::showWindow);
    connect(trayMenu, &TrayMenu::sigExitApp, this, &Hostdesk::exitApp);
    connect(trayMenu, &TrayMenu::sigStartAll, this, &Hostdesk::startAllServices);
    connect(trayMenu, &TrayMenu::sigStopAll, this, &Hostdesk::stopAllServices);
    connect(trayMenu, &TrayMenu::sigReloadConfig, this, &Hostdesk::reloadConfig);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &Hostdesk::onActivated);
    showTrayBalloon();
    qApp->setQuitOnLastWindowClosed(false);
}

void Hostdesk::showTrayBalloon()
{
    trayIcon->showMessage(QStringLiteral(" "), QString::fromLatin1(Product::kName) + QStringLiteral(" 正在运行"),
                          QSystemTrayIcon::Information, 10000);
}

// Permanent, so that no status tip can wipe it.
QLabel* Hostdesk::addStatusLabel(const QString& objectName)
{
    auto* label = new QLabel(ui.statusBar);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    ui.statusBar->addPermanentWidget(label);
    return label;
}

void Hostdesk::startServiceCenter(int port)
{
    m_centerLabel = addStatusLabel(QStringLiteral("centerStateLabel"));
    warnOfBuiltInCipher();
    connect(m_control.get(), &ServiceControl::switchRequested, this, &Hostdesk::setServiceSwitch);
    m_center = new ServiceCenter(port, m_appDir, m_control.get()); // lives as long as the process
    connect(m_center, &ServiceCenter::stateChanged, this, &Hostdesk::showCenterState);
    m_center->start();
}

void Hostdesk::setServiceSwitch(const QString& id, bool on)
{
    CAppItemWidget* row = findServiceRow(id);
    if (row && on)
        row->switchOn();
    else if (row)
        row->switchOff();
}

void Hostdesk::showCenterState(const ServiceCenter::State& state)
{
    const bool serving = state.kind == ServiceCenter::State::Starting || state.kind == ServiceCenter::State::Listening;
    m_centerLabel->setText(centerStateText(state));
    m_centerLabel->setStyleSheet(serving ? QString() : QStringLiteral("color:red"));
}

// Every client carries the built-in key and vector, so with them any client can read the passwords others send.
void Hostdesk::warnOfBuiltInCipher()
{
    if (!CipherSettings::fromFile(Product::etcFile(m_appDir, Product::kCommConf)).usesBuiltInDefault())
        return;
    qDebug() << "login passwords are enciphered with the built-in cipherKey and cipherIv, which every client has:"
                " set your own in etc/comm.conf";
    QLabel* warning = addStatusLabel(QStringLiteral("cipherWarningLabel"));
    warning->setStyleSheet(QStringLiteral("color:red"));
    // Short enough to stand beside the center's state and its reason; what to do is in the tip.
    warning->setText(QStringLiteral("警告：登录密码使用内置默认密钥加密"));
    warning->setToolTip(
        QStringLiteral("任何持有客户端的人都能解密登录密码：请在 etc/comm.conf 中设置 cipherKey 和 cipherIv"
                       "（各 16 个 ASCII 字符），并让客户端使用同样的值"));
}

void Hostdesk::applyCommonSettings()
{
    ConfigFile commConfig;
    commConfig.setPath(Product::etcFile(m_appDir, Product::kCommConf));
    QByteArray value;
    if (commConfig.ReadValue(QStringLiteral("title"), value))
        setWindowTitle(QString::fromUtf8(value) + QStringLiteral(" [") + Product::nameAndVersion() + QLatin1Char(']'));
    value.clear();
    if (commConfig.ReadValue(QStringLiteral("desc"), value)) {
        ui.statusBar->setStyleSheet(QStringLiteral("color:green"));
        m_descLabel->setText(QString::fromUtf8(value));
        m_descLabel->setVisible(!value.isEmpty());
    }
    value.clear();
    if (commConfig.ReadValue(QStringLiteral("homePageUrl"), value))
        m_homePageUrl = QString::fromUtf8(value);
    bool notifyOnExit = true;
    commConfig.ReadFlag(QStringLiteral("notifyOnExit"), notifyOnExit);
    if (notifyOnExit) {
        m_exitAlerts = new ExitAlerts(this);
        connect(m_exitAlerts, &ExitAlerts::alert, this, &Hostdesk::showExitAlert);
    }
}

void Hostdesk::showExitAlert(const QString& title, const QString& text, bool gaveUp)
{
    trayIcon->showMessage(title, text, gaveUp ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning, 10000);
}

void Hostdesk::startAutostartServices()
{
    const ServiceMap services = serviceManage.serviceMap();
    for (const ServiceInfo& record : services) {
        if (record.autostart)
            serviceManage.startService(record.id);
    }
}

void Hostdesk::reloadServiceList()
{
    ui.listview_service->clear();
    m_items.clear();
    if (!serviceManage.loadConfig())
        showInformationBox(QStringLiteral("配置文件加载失败"));
    const ServiceMap services = serviceManage.serviceMap();
    for (const QString& id : serviceManage.serviceOrder())
        addServiceRow(services.value(id));
    refreshLogServices();
}

void Hostdesk::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    refreshStatuses();
}

// The usage is sampled whether the window shows or not, as the service center reports it too; the rows' clocks have
// nothing to move on while the window is hidden, and the statuses' own changes still reach the rows.
void Hostdesk::refreshStatuses()
{
    const auto ticks = [](const ServiceStatus& status) { return status.hasRun() || status.isPaused(); };
    bool ticking = false;
    QVector<qint64> running;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        if (!row)
            continue;
        ticking = ticking || ticks(row->status());
        if (row->status().pid > 0)
            running.append(row->status().pid);
    }
    if (!running.isEmpty())
        m_usage.request(running);
    if (!isVisible())
        return;
    if (!ticking)
        return;
    // Only the clocks are taken from here: a change of state is the signal's to show, as a poll may overtake a
    // signal still on its way and would show the older one next.
    const QMap<QString, ServiceStatus> statuses = serviceManage.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        CAppItemWidget* row = findServiceRow(it.key());
        if (!row)
            continue;
        const ServiceStatus& shown = row->status();
        if (ticks(shown) && it->state == shown.state && it->startedAt == shown.startedAt
            && it->restarts == shown.restarts && it->pid == shown.pid)
            row->setStatus(*it);
    }
}

void Hostdesk::setUpLogPage()
{
    connect(&m_logWriter, &LogWriter::sigNotice, this, &Hostdesk::showLogNotice);
    connect(ui.comboLogService, qOverload<int>(&QComboBox::currentIndexChanged), this, &Hostdesk::onLogServiceChosen);
    connect(ui.editLogSearch, &QLineEdit::textChanged, this, &Hostdesk::applyLogSearch);
    connect(ui.checkLogRegex, &QCheckBox::toggled, this, &Hostdesk::applyLogSearch);
    connect(ui.checkLogCase, &QCheckBox::toggled, this, &Hostdesk::applyLogSearch);
    connect(ui.editLogSearch, &QLineEdit::returnPressed, logView, &LogViewPanel::findNext);
    connect(ui.btnLogNext, &QPushButton::clicked, logView, &LogViewPanel::findNext);
    connect(ui.btnLogPrevious, &QPushButton::clicked, logView, &LogViewPanel::findPrevious);
    connect(ui.btnLogFollow, &QPushButton::toggled, logView, &LogViewPanel::setFollowing);
    connect(logView, &LogViewPanel::followingChanged, ui.btnLogFollow, &QPushButton::setChecked);
    connect(ui.btnLogCopy, &QPushButton::clicked, logView, &LogViewPanel::copySelection);
    connect(ui.btnLogOpenFile, &QPushButton::clicked, this, &Hostdesk::openLogFile);
    connect(ui.btnLogOpenFolder, &QPushButton::clicked, this, &Hostdesk::openLogFolder);
    connect(ui.btnLogHistory, &QPushButton::clicked, this, [this] { openLogHistory(chosenLogService()); });
}

// The filter's choices follow the service list; the chosen service stays chosen while it is there.
void Hostdesk::refreshLogServices()
{
    const QString chosen = chosenLogService();
    const QSignalBlocker blocker(ui.comboLogService);
    ui.comboLogService->clear();
    ui.comboLogService->addItem(QStringLiteral("全部服务"), QString());
    const ServiceMap services = serviceManage.serviceMap();
    for (const QString& id : serviceManage.serviceOrder())
        ui.comboLogService->addItem(services.value(id).name, id);
    ui.comboLogService->setCurrentIndex(qMax(0, ui.comboLogService->findData(chosen)));
    onLogServiceChosen();
}

QString Hostdesk::chosenLogService() const
{
    return ui.comboLogService->currentData().toString();
}

void Hostdesk::onLogServiceChosen()
{
    const bool one = !chosenLogService().isEmpty();
    logView->setServiceFilter(one ? ui.comboLogService->currentText() : QString());
    ui.btnLogOpenFile->setEnabled(one);
    ui.btnLogHistory->setEnabled(one);
}

void Hostdesk::applyLogSearch()
{
    const bool valid
        = logView->setSearch(ui.editLogSearch->text(), ui.checkLogRegex->isChecked(), ui.checkLogCase->isChecked());
    ui.editLogSearch->setStyleSheet(valid ? QString() : QStringLiteral("color:red"));
    ui.editLogSearch->setToolTip(valid ? QString() : QStringLiteral("正则表达式无效"));
}

void Hostdesk::openLogFile()
{
    const QString path = ServiceLogFile::path(m_logSettings.dir, chosenLogService());
    if (!QFileInfo::exists(path)) {
        ui.statusBar->showMessage(QStringLiteral("该服务还没有日志文件：%1").arg(QDir::toNativeSeparators(path)), 5000);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Hostdesk::openLogFolder()
{
    QDir().mkpath(m_logSettings.dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_logSettings.dir));
}

void Hostdesk::openLogHistory(const QString& id)
{
    const ServiceMap services = serviceManage.serviceMap();
    const auto found = services.constFind(id);
    auto* dialog = new LogHistoryDialog(m_logSettings.dir, id, found != services.constEnd() ? found->name : id, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// The writer tells of lines it could not write; the page shows it among the service's lines.
void Hostdesk::showLogNotice(const QString& id, const QString& text)
{
    const ServiceMap services = serviceManage.serviceMap();
    const auto found = services.constFind(id);
    logView->appendLine(found != services.constEnd() ? found->name : id, text);
}

void Hostdesk::addServiceRow(const ServiceInfo& record)
{
    insertServiceRow(ui.listview_service->count(), record);
}

void Hostdesk::insertServiceRow(int index, const ServiceInfo& record)
{
    auto* row = new CAppItemWidget();
    row->setService(record.id, record.name);
    row->setStatus(serviceManage.status(record.id));
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(350, 60));
    ui.listview_service->insertItem(index, item);
    ui.listview_service->setItemWidget(item, row);
    m_items.insert(record.id, item);
    connect(row, &CAppItemWidget::sigStartService, this, &Hostdesk::onStartService);
    connect(row, &CAppItemWidget::sigStopService, this, &Hostdesk::onStopService);
    connect(row, &CAppItemWidget::sigEditService, this, &Hostdesk::onEditService);
    connect(row, &CAppItemWidget::sigDeleteService, this, &Hostdesk::onDeleteService);
}

// Looked up by id rather than walked: every status of every service asks, and there may be a thousand rows.
QListWidgetItem* Hostdesk::findServiceItem(const QString& id) const
{
    return m_items.value(id);
}

CAppItemWidget* Hostdesk::findServiceRow(const QString& id) const
{
    QListWidgetItem* item = findServiceItem(id);
    return item ? qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(item)) : nullptr;
}

void Hostdesk::showWindow()
{
    showNormal();
    raise();
    activateWindow();
}

bool Hostdesk::confirmExit()
{
    return QMessageBox::question(this, QStringLiteral("退出程序"), QStringLiteral("确认停止服务并退出程序?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        == QMessageBox::Yes;
}

void Hostdesk::startAllServices()
{
    for (int index = 0; index < ui.listview_service->count(); ++index) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(ui.listview_service->item(index)));
        if (!row || row->isSwitchedOn())
            continue;
        row->switchOn();
        serviceManage.startService(row->serviceId());
    }
}

// A stop only asks, so the services end side by side, the slowest within its own stop timeout.
void Hostdesk::stopAllServices()
{
    for (QListWidgetItem* item : qAsConst(m_items)) {
        if (auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(item)))
            row->switchOff();
    }
    const ServiceMap services = serviceManage.serviceMap();
    for (const ServiceInfo& record : services)
        serviceManage.stopService(record.id);
}

void Hostdesk::on_btnStartAll_clicked()
{
    startAllServices();
}

void Hostdesk::on_btnStopAll_clicked()
{
    stopAllServices();
}

void Hostdesk::quitApplication()
{
    stopAllServices();
    QCoreApplication::exit(0);
}

void Hostdesk::exitApp()
{
    if (confirmExit())
        quitApplication();
}

void Hostdesk::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        trayMenu->popup(QCursor::pos());
        break;
    case QSystemTrayIcon::DoubleClick:
        showWindow();
        break;
    default:
        break;
    }
}

void Hostdesk::closeEvent(QCloseEvent* event)
{
    event->ignore();
    // Hiding without a notification area would leave no way back to the window.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        exitApp();
        return;
    }
    showTrayBalloon();
    hide();
}

void Hostdesk::on_addAppAction_triggered()
{
    QFileDialog::getOpenFileName(this, QStringLiteral("选择应用程序"), QStringLiteral(" "), programFileFilter());
}

void Hostdesk::on_delAppAction_triggered()
{
    qDebug() << "on_delAppAction_triggered";
}

void Hostdesk::on_attrAppAction_triggered()
{
    qDebug() << "on_attrAppAction_triggered";
}

void Hostdesk::on_actionMenuExit_triggered()
{
    close();
}

void Hostdesk::on_actionMenuHome_triggered()
{
    openHomePage();
}

void Hostdesk::on_actionMenuAbout_triggered()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void Hostdesk::changePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    QListWidgetItem* item = current ? current : previous;
    if (item)
        ui.pages->setCurrentIndex(ui.listWidgetMenu->row(item));
}

void Hostdesk::on_btnAddApp_clicked()
{
    AddAppDialog dialog(nullptr, nullptr, m_appDir);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ServiceInfo record = dialog.serviceInfo();
    if (!serviceManage.addService(record))
        showInformationBox(QStringLiteral("配置文件保存失败"));
    addServiceRow(record);
    refreshLogServices();
}

void Hostdesk::on_btnCleanLogs_clicked()
{
    logView->clear();
}

void Hostdesk::user_show_contextmenu(const QPoint&) { }

void Hostdesk::app_show_contextmenu(const QPoint& pos)
{
    QListWidgetItem* item = ui.listview_service->itemAt(pos);
    auto* row = item ? qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(item)) : nullptr;
    if (!row)
        return;
    // The entries act on the row that was clicked, which is also made the selected one.
    ui.listview_service->setCurrentItem(item);
    m_menuServiceId = row->serviceId();
    QMenu menu(ui.listview_service);
    connect(menu.addAction(QStringLiteral("打开")), &QAction::triggered, this, &Hostdesk::onActionOpenApp);
    connect(menu.addAction(QStringLiteral("修改")), &QAction::triggered, this, &Hostdesk::onActionEditApp);
    connect(menu.addAction(QStringLiteral("删除")), &QAction::triggered, this, &Hostdesk::onActionDelApp);
    menu.exec(QCursor::pos());
    m_menuServiceId.clear();
}

QString Hostdesk::menuServiceId() const
{
    if (!m_menuServiceId.isEmpty())
        return m_menuServiceId;
    const QList<QListWidgetItem*> selected = ui.listview_service->selectedItems();
    auto* row = selected.isEmpty() ? nullptr
                                   : qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(selected.first()));
    return row ? row->serviceId() : QString();
}

void Hostdesk::onActionEditUser() { }

void Hostdesk::onActionDelUser() { }

void Hostdesk::onActionDelApp()
{
    const QString id = menuServiceId();
    if (!id.isEmpty())
        onDeleteService(id);
}

void Hostdesk::onActionEditApp()
{
    const QString id = menuServiceId();
    if (!id.isEmpty())
        onEditService(id);
}

// 打开 shows the service's lines on the log page; its whole history is one click away there.
void Hostdesk::onActionOpenApp()
{
    const QString id = menuServiceId();
    const int choice = ui.comboLogService->findData(id);
    if (id.isEmpty() || choice < 0)
        return;
    ui.comboLogService->setCurrentIndex(choice);
    ui.listWidgetMenu->setCurrentRow(kLogPage);
}

void Hostdesk::onStartService(const QString& app_id)
{
    serviceManage.startService(app_id);
}

void Hostdesk::onStopService(const QString& app_id)
{
    serviceManage.stopService(app_id);
}

void Hostdesk::onEditService(const QString& app_id)
{
    const ServiceMap services = serviceManage.serviceMap();
    const auto found = services.constFind(app_id);
    if (found == services.constEnd())
        return;
    AddAppDialog dialog(nullptr, &found.value(), m_appDir);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ServiceInfo record = dialog.serviceInfo();
    if (!serviceManage.editService(app_id, record))
        showInformationBox(QStringLiteral("配置文件保存失败"));
    if (CAppItemWidget* row = findServiceRow(app_id))
        row->setServiceName(record.name);
    refreshLogServices();
}

void Hostdesk::onDeleteService(const QString& app_id)
{
    const auto answer = QMessageBox::question(this, QStringLiteral("提示"), QStringLiteral("确实要删除吗?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::No)
        return;
    serviceManage.stopService(app_id);
    if (!serviceManage.deleteService(app_id))
        showInformationBox(QStringLiteral("配置文件保存失败"));
    removeServiceRow(app_id);
    refreshLogServices();
}

void Hostdesk::removeServiceRow(const QString& id)
{
    QListWidgetItem* item = findServiceItem(id);
    if (!item)
        return;
    m_items.remove(id);
    delete ui.listview_service->itemWidget(item);
    ui.listview_service->removeItemWidget(item);
    delete ui.listview_service->takeItem(ui.listview_service->row(item));
}

void Hostdesk::on_actionReloadConfig_triggered()
{
    reloadConfig();
}

void Hostdesk::reloadConfig()
{
    const ServiceMap before = serviceManage.serviceMap();
    const ServiceManage::ConfigChanges changes = serviceManage.reloadConfig();
    QString text;
    if (!changes.loaded) {
        text = QStringLiteral("重新加载配置失败：无法读取 %1，服务保持不变")
                   .arg(QDir::toNativeSeparators(Product::etcFile(m_appDir, Product::kServiceConf)));
    } else {
        const ServiceMap after = serviceManage.serviceMap();
        const auto names = [](const QStringList& ids, const ServiceMap& services) {
            QStringList listed;
            for (const QString& id : ids)
                listed << services.value(id).name;
            return listed.join(QStringLiteral("、"));
        };
        for (const QString& id : changes.removed)
            removeServiceRow(id);
        for (const QString& id : changes.changed) {
            if (CAppItemWidget* row = findServiceRow(id))
                row->setServiceName(after.value(id).name);
        }
        placeRows();
        refreshLogServices();
        QStringList parts;
        if (!changes.added.isEmpty())
            parts << QStringLiteral("新增 %1 个服务（%2）").arg(changes.added.size()).arg(names(changes.added, after));
        if (!changes.removed.isEmpty())
            parts << QStringLiteral("删除 %1 个服务（%2）")
                         .arg(changes.removed.size())
                         .arg(names(changes.removed, before));
        if (!changes.changed.isEmpty())
            parts << QStringLiteral("修改 %1 个服务（%2，下次启动时生效）")
                         .arg(changes.changed.size())
                         .arg(names(changes.changed, after));
        text = QStringLiteral("重新加载配置：")
            + (parts.isEmpty() ? QStringLiteral("没有变化") : parts.join(QStringLiteral("，")));
    }
    qDebug().noquote() << text;
    logView->appendLine(QString::fromLatin1(Product::kName), text);
    ui.statusBar->showMessage(text, 10000);
}

void Hostdesk::placeRows()
{
    const ServiceMap services = serviceManage.serviceMap();
    const QStringList order = serviceManage.serviceOrder();
    int index = 0;
    for (const QString& id : order) {
        QListWidgetItem* item = findServiceItem(id);
        if (!item)
            insertServiceRow(index, services.value(id));
        else if (ui.listview_service->row(item) != index)
            break;
        ++index;
    }
    if (index == order.size())
        return;
    // Moved by hand in the file: built again, each switch where it was.
    QSet<QString> on;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        if (row && row->isSwitchedOn())
            on.insert(it.key());
    }
    ui.listview_service->clear();
    m_items.clear();
    for (const QString& id : order) {
        addServiceRow(services.value(id));
        if (on.contains(id))
            findServiceRow(id)->switchOn();
    }
}

void Hostdesk::onProcessStateEvent(const QString& app_id, ProcessState type)
{
    CAppItemWidget* row = findServiceRow(app_id);
    if (!row) {
        qDebug() << "can not find app item." << app_id;
        return;
    }
    if (type == ProcessStarted)
        row->switchOn();
    else if (type == ProcessExited && !serviceManage.isSwitchedOn(app_id))
        row->switchOff();
}

// Taken a moment ago: a row whose program has changed since gets none.
void Hostdesk::showUsage(const ProcessUsages& usages)
{
    const double seconds = m_usageClock.isValid() ? m_usageClock.restart() / 1000.0 : 0.0;
    if (!m_usageClock.isValid())
        m_usageClock.start();
    QHash<QString, ProcessUsage> byService;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        const auto found = row ? usages.constFind(row->status().pid) : usages.constEnd();
        if (found == usages.constEnd())
            continue;
        row->setUsage(*found);
        byService.insert(it.key(), *found);
    }
    m_control->takeUsage(byService, seconds);
}

void Hostdesk::onServiceStatusChanged(const QString& app_id, const ServiceStatus& status)
{
    CAppItemWidget* row = findServiceRow(app_id);
    if (!row)
        return;
    const bool ran = row->status().isUp();
    const bool wasStarting = row->status().state == ServiceStatus::State::Starting;
    row->setStatus(status);
    if (m_exitAlerts && status.state == ServiceStatus::State::Running)
        m_exitAlerts->serviceStarted(app_id);
    const bool failedLaunch = status.launchFailure != ServiceStatus::Failure::None
        && (status.state == ServiceStatus::State::Retrying || status.state == ServiceStatus::State::Failed);
    if (m_exitAlerts && wasStarting && failedLaunch)
        m_exitAlerts->launchFailed(app_id, row->serviceName(), status);
    // A run that ended while nobody asked it to; the statuses come in order, so no end is missed or seen twice.
    const bool ended = !status.hasRun() && status.hasExited;
    if (m_exitAlerts && ran && ended && !status.lastExitRequested)
        m_exitAlerts->serviceEnded(app_id, row->serviceName(), status);
}

void Hostdesk::onAutorunClicked(bool checked)
{
    if (checked) {
        if (!setAutoRun(QString::fromLatin1(Product::kName)))
            showErrorBox(QStringLiteral("开机启动添加失败，请以管理员权限运行"));
    } else if (!removeAutoRun(QString::fromLatin1(Product::kName))) {
        showErrorBox(QStringLiteral("开机启动删除失败，请以管理员权限运行"));
    }
}

void Hostdesk::openHomePage()
{
    if (m_homePageUrl.isEmpty()) {
        qDebug() << "no homePageUrl in etc/comm.conf: the logo opens nothing";
        return;
    }
    QDesktopServices::openUrl(QUrl(m_homePageUrl, QUrl::TolerantMode));
}

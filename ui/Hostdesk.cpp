#include "Hostdesk.h"

#include "AboutDialog.h"
#include "AddAppDialog.h"
#include "Autorun.h"
#include "CAppItemWidget.h"
#include "ExitAlerts.h"
#include "LogFolder.h"
#include "LogHistoryDialog.h"
#include "LogViewPanel.h"
#include "MessageBoxes.h"
#include "Product.h"
#include "ProgramFile.h"
#include "SelectionPalette.h"
#include "ServiceListHeader.h"
#include "ServiceLogFile.h"
#include "StateBadge.h"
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

QString centerStateText(const ServiceCenter::State& state)
{
    switch (state.kind) {
    case ServiceCenter::State::Starting:
        return QCoreApplication::translate("Hostdesk", "服务中心正在启动，端口 %1").arg(state.port);
    case ServiceCenter::State::Listening:
        return QCoreApplication::translate("Hostdesk", "服务中心已在端口 %1 监听").arg(state.port);
    case ServiceCenter::State::Failed:
        return QCoreApplication::translate("Hostdesk", "服务中心无法在端口 %1 监听：%2")
            .arg(QString::number(state.port), state.reason);
    case ServiceCenter::State::Stopped:
        break;
    }
    return QCoreApplication::translate("Hostdesk", "服务中心已停止，端口 %1").arg(state.port);
}

// A refused save tells why; else the file could not be written.
QString saveFailureText(const QString& refusal)
{
    return refusal.isEmpty() ? QCoreApplication::translate("Hostdesk", "配置文件保存失败") : refusal;
}

} // namespace

Hostdesk::Hostdesk(AppCore& core, QWidget* parent)
    : QMainWindow(parent)
    , m_core(core)
    , serviceManage(core.supervisor())
    , m_logFeed(core.logFeed(LogViewPanel::kMaxRows))
{
    ui.setupUi(this);
    setUpPageMenu();
    setUpTray();

    // Created ahead of the center's label so that it stands first, as the message it replaces did.
    m_descLabel = addStatusLabel(QStringLiteral("descLabel"));
    m_descLabel->hide();
    if (ServiceCenter* center = m_core.center())
        showServiceCenter(*center);

    if (!m_core.configLoaded())
        showInformationBox(tr("配置文件加载失败"));

    ui.verticalLayout->insertWidget(0, new ServiceListHeader(ui.listview_service, ui.page_app));
    SelectionPalette::apply(ui.listview_service);
    SelectionPalette::apply(ui.listWidgetMenu);
    SelectionPalette::apply(ui.listview_log);
    ui.listview_service->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.listview_service, &QWidget::customContextMenuRequested, this, &Hostdesk::app_show_contextmenu);

    ui.mainToolBar->close();

    applyCommonSettings();

    qRegisterMetaType<ProcessState>("ProcessState");
    connect(&serviceManage, &ServiceManage::sigProcessStateEvent, this, &Hostdesk::onProcessStateEvent);
    // Queued also from the GUI thread (a stop), so that every status arrives in the order it was sent.
    connect(&serviceManage, &ServiceManage::sigServiceStatusChanged, this, &Hostdesk::onServiceStatusChanged,
            Qt::QueuedConnection);
    connect(&m_core, &AppCore::serviceWanted, this, &Hostdesk::setServiceSwitch);
    connect(&m_core, &AppCore::serviceAdded, this, &Hostdesk::onServiceAdded);
    connect(&m_core, &AppCore::serviceEdited, this, &Hostdesk::onServiceEdited);
    connect(&m_core, &AppCore::serviceRemoved, this, [this](const QString& id) {
        removeServiceRow(id);
        refreshLogServices();
    });
    connect(&m_core, &AppCore::reloaded, this, &Hostdesk::showReload);
    connect(&m_core, &AppCore::usageSampled, this, &Hostdesk::showUsage);
    m_statusTimer.setInterval(kStatusRefreshMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &Hostdesk::refreshStatuses);
    m_statusTimer.start();

    ui.listview_log->setResizeMode(QListView::Adjust);
    ui.listview_log->setWordWrap(true);
    logView = new LogViewPanel(ui.listview_log);
    logView->setShowTime(true);
    connect(&m_logFeed, &LogFeed::linesReady, logView, &LogViewPanel::appendLines);
    setUpLogPage();
    showLogFolderProblem();

    ui.checkbox_autorun->setChecked(isAutoRun(QString::fromLatin1(Product::kName)));
    connect(ui.checkbox_autorun, &QCheckBox::clicked, this, &Hostdesk::onAutorunClicked);

    ui.pushbutton_logo->setCursor(Qt::PointingHandCursor);
    connect(ui.pushbutton_logo, &QPushButton::clicked, this, &Hostdesk::openHomePage);

    reloadServiceList();
}

// The core goes on: the window only stops observing it.
Hostdesk::~Hostdesk()
{
    disconnect(&serviceManage, nullptr, this, nullptr);
    disconnect(&m_core, nullptr, this, nullptr);
}

void Hostdesk::setUpPageMenu()
{
    for (const QString& text : { tr("服务中心"), tr("日志中心") }) {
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
    updateTrayToolTip();
    trayMenu = new TrayMenu(this);
    trayMenu->setStyleSheet(QStringLiteral("font-size:14px;font-family:\"Tahoma, Verdana, SimSun\""));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->show();
    connect(trayMenu, &TrayMenu::sigShowWindow, this, &Hostdesk::showWindow);
    connect(trayMenu, &TrayMenu::sigExitApp, this, &Hostdesk::exitApp);
    connect(trayMenu, &TrayMenu::sigStartAll, this, &Hostdesk::startAllServices);
    connect(trayMenu, &TrayMenu::sigStopAll, this, &Hostdesk::stopAllServices);
    connect(trayMenu, &TrayMenu::sigReloadConfig, this, &Hostdesk::reloadConfig);
    connect(trayMenu, &TrayMenu::sigAbout, this, &Hostdesk::on_actionMenuAbout_triggered);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &Hostdesk::onActivated);
    showTrayBalloon();
    qApp->setQuitOnLastWindowClosed(false);
}

void Hostdesk::showTrayBalloon()
{
    trayIcon->showMessage(QStringLiteral(" "), QString::fromLatin1(Product::kName) + tr(" 正在运行"),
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

void Hostdesk::showServiceCenter(ServiceCenter& center)
{
    m_centerLabel = addStatusLabel(QStringLiteral("centerStateLabel"));
    warnOfBuiltInCipher();
    connect(&center, &ServiceCenter::stateChanged, this, &Hostdesk::showCenterState);
    showCenterState(center.state());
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
    if (!m_core.settings().center.cipher.usesBuiltInDefault())
        return;
    QLabel* warning = addStatusLabel(QStringLiteral("cipherWarningLabel"));
    warning->setStyleSheet(QStringLiteral("color:red"));
    // Short enough to stand beside the center's state and its reason; what to do is in the tip.
    warning->setText(tr("警告：登录密码使用内置默认密钥加密"));
    warning->setToolTip(
        QStringLiteral("任何持有客户端的人都能解密登录密码：请在 etc/comm.conf 中设置 cipherKey 和 cipherIv"
                       "（各 16 个 ASCII 字符），并让客户端使用同样的值"));
}

// Also after a reload, which may change any of them.
void Hostdesk::applyCommonSettings()
{
    const AppSettings& settings = m_core.settings();
    if (settings.title)
        setWindowTitle(windowTitleFor(*settings.title));
    if (settings.desc) {
        ui.statusBar->setStyleSheet(QStringLiteral("color:green"));
        m_descLabel->setText(*settings.desc);
        m_descLabel->setVisible(!settings.desc->isEmpty());
    }
    if (settings.notifyOnExit && !m_exitAlerts) {
        m_exitAlerts = new ExitAlerts(this);
        connect(m_exitAlerts, &ExitAlerts::alert, this, &Hostdesk::showExitAlert);
    } else if (!settings.notifyOnExit && m_exitAlerts) {
        delete m_exitAlerts;
        m_exitAlerts = nullptr;
    }
}

// A title that names the product already gets only the version after it.
QString Hostdesk::windowTitleFor(const QString& title)
{
    if (title.contains(QLatin1String(Product::kName)))
        return title + QStringLiteral(" v") + QLatin1String(Product::kVersion);
    return title + QStringLiteral(" [") + Product::nameAndVersion() + QLatin1Char(']');
}

QString Hostdesk::trayToolTip() const
{
    int running = 0;
    int failed = 0;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        if (!row)
            continue;
        const StateBadge::Kind kind = StateBadge::kindOf(row->status().state);
        running += kind == StateBadge::Kind::Running ? 1 : 0;
        failed += kind == StateBadge::Kind::Failed ? 1 : 0;
    }
    return QString::fromLatin1(Product::kName) + QLatin1Char('\n') + tr("%1 运行中，%2 失败").arg(running).arg(failed);
}

void Hostdesk::updateTrayToolTip()
{
    const QString tip = trayToolTip();
    if (trayIcon->toolTip() != tip)
        trayIcon->setToolTip(tip);
}

void Hostdesk::showExitAlert(const QString& title, const QString& text, bool gaveUp)
{
    trayIcon->showMessage(title, text, gaveUp ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning, 10000);
}

void Hostdesk::reloadServiceList()
{
    ui.listview_service->clear();
    m_items.clear();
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

// The rows' clocks have nothing to move on while the window is hidden, and the statuses' own changes still reach the
// rows.
void Hostdesk::refreshStatuses()
{
    if (!isVisible())
        return;
    const auto ticks = [](const ServiceStatus& status) { return status.hasRun() || status.isPaused(); };
    bool ticking = false;
    for (auto it = m_items.cbegin(); it != m_items.cend() && !ticking; ++it) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        ticking = row && ticks(row->status());
    }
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
            showStatus(row, *it);
    }
}

void Hostdesk::setUpLogPage()
{
    connect(&m_core.logFiles(), &LogWriter::sigNotice, this, &Hostdesk::showLogNotice);
    connect(ui.comboLogService, qOverload<int>(&QComboBox::currentIndexChanged), this, &Hostdesk::onLogServiceChosen);
    connect(ui.editLogSearch, &QLineEdit::textChanged, this, &Hostdesk::applyLogSearch);
    connect(ui.checkLogRegex, &QCheckBox::toggled, this, &Hostdesk::applyLogSearch);
    connect(ui.checkLogCase, &QCheckBox::toggled, this, &Hostdesk::applyLogSearch);
    connect(ui.editLogSearch, &QLineEdit::returnPressed, logView, &LogViewPanel::findNext);
    connect(ui.btnLogNext, &QPushButton::clicked, logView, &LogViewPanel::findNext);
    connect(ui.btnLogPrevious, &QPushButton::clicked, logView, &LogViewPanel::findPrevious);
    connect(ui.checkLogOnlyMatches, &QCheckBox::toggled, logView, &LogViewPanel::setOnlyMatches);
    connect(logView, &LogViewPanel::matchCountChanged, this, &Hostdesk::showLogMatchCount);
    connect(ui.btnLogFollow, &QPushButton::toggled, logView, &LogViewPanel::setFollowing);
    connect(logView, &LogViewPanel::followingChanged, ui.btnLogFollow, &QPushButton::setChecked);
    connect(logView, &LogViewPanel::followingChanged, this, &Hostdesk::showLogPaused);
    connect(logView, &LogViewPanel::newLineCountChanged, this, &Hostdesk::showLogPaused);
    connect(ui.btnLogNewest, &QPushButton::clicked, logView, [this] { logView->setFollowing(true); });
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
    ui.comboLogService->addItem(tr("全部服务"), QString());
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
    ui.editLogSearch->setToolTip(valid ? QString() : tr("正则表达式无效"));
    showLogMatchCount();
}

// Without a search there is nothing to count.
void Hostdesk::showLogMatchCount()
{
    ui.labelLogMatches->setText(ui.editLogSearch->text().isEmpty() ? QString()
                                                                   : tr("%1 条匹配").arg(logView->matchCount()));
}

void Hostdesk::showLogPaused()
{
    ui.labelLogPaused->setText(tr("已暂停 · %1 条新日志").arg(logView->newLineCount()));
    ui.logPausedBar->setVisible(!logView->isFollowing());
}

void Hostdesk::openLogFile()
{
    const QString path = ServiceLogFile::path(m_core.settings().log.dir, chosenLogService());
    if (!QFileInfo::exists(path)) {
        ui.statusBar->showMessage(tr("该服务还没有日志文件：%1").arg(QDir::toNativeSeparators(path)), 5000);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Hostdesk::openLogFolder()
{
    QString ignored; // the file manager shows what is there instead
    LogFolder::make(m_core.settings().log.dir, &ignored);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_core.settings().log.dir));
}

// The page says it before any service has a line to lose; the core has told the log already.
void Hostdesk::showLogFolderProblem()
{
    const QString& reason = m_core.logFolderProblem();
    if (reason.isEmpty())
        return;
    logView->appendLine(QString::fromLatin1(Product::kName),
                        tr("日志目录无法写入：%1（%2），服务的输出行不会被保存")
                            .arg(QDir::toNativeSeparators(m_core.settings().log.dir), reason));
}

void Hostdesk::openLogHistory(const QString& id)
{
    const ServiceMap services = serviceManage.serviceMap();
    const auto found = services.constFind(id);
    auto* dialog
        = new LogHistoryDialog(m_core.settings().log.dir, id, found != services.constEnd() ? found->name : id, this);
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
    // The first rows, as many as a tall screen shows, are made whole at once; the rest once they are scrolled to.
    constexpr int kRowsMadeAtOnce = 64;
    auto* row = new CAppItemWidget(
        nullptr, index < kRowsMadeAtOnce ? CAppItemWidget::Children::AtOnce : CAppItemWidget::Children::InView);
    row->setService(record.id, record.name);
    showStatus(row, serviceManage.status(record.id));
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(350, CAppItemWidget::kRowHeight));
    ui.listview_service->insertItem(index, item);
    ui.listview_service->setItemWidget(item, row);
    m_items.insert(record.id, item);
    connect(row, &CAppItemWidget::sigStartService, this, &Hostdesk::onStartService);
    connect(row, &CAppItemWidget::sigStopService, this, &Hostdesk::onStopService);
    connect(row, &CAppItemWidget::sigEditService, this, &Hostdesk::onEditService);
    connect(row, &CAppItemWidget::sigDeleteService, this, &Hostdesk::onDeleteService);
    updateTrayToolTip();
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
    return QMessageBox::question(this, tr("退出程序"), tr("确认停止服务并退出程序?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
        == QMessageBox::Yes;
}

void Hostdesk::startAllServices()
{
    for (int index = 0; index < ui.listview_service->count(); ++index) {
        auto* row = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(ui.listview_service->item(index)));
        if (!row || row->isSwitchedOn())
            continue;
        m_core.startService(row->serviceId());
    }
}

void Hostdesk::stopAllServices()
{
    m_core.stopAll();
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
    m_core.quit();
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
    QFileDialog::getOpenFileName(this, tr("选择应用程序"), QStringLiteral(" "), programFileFilter());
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
    AddAppDialog dialog(nullptr, nullptr, m_core.appDir(), serviceManage.serviceMap());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ServiceInfo record = dialog.serviceInfo();
    if (!m_core.addService(record))
        showInformationBox(saveFailureText(m_core.dependencyProblem(record)));
}

void Hostdesk::onServiceAdded(const ServiceInfo& record)
{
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
    connect(menu.addAction(tr("打开")), &QAction::triggered, this, &Hostdesk::onActionOpenApp);
    connect(menu.addAction(tr("修改")), &QAction::triggered, this, &Hostdesk::onActionEditApp);
    connect(menu.addAction(tr("删除")), &QAction::triggered, this, &Hostdesk::onActionDelApp);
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
    m_core.startService(app_id);
}

void Hostdesk::onStopService(const QString& app_id)
{
    m_core.stopService(app_id);
}

void Hostdesk::onEditService(const QString& app_id)
{
    const ServiceMap services = serviceManage.serviceMap();
    const auto found = services.constFind(app_id);
    if (found == services.constEnd())
        return;
    AddAppDialog dialog(nullptr, &found.value(), m_core.appDir(), services);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ServiceInfo record = dialog.serviceInfo();
    record.id = app_id;
    if (!m_core.editService(app_id, record))
        showInformationBox(saveFailureText(m_core.dependencyProblem(record)));
}

// A blocked service names the dependency it waits for as its row names it.
void Hostdesk::showStatus(CAppItemWidget* row, const ServiceStatus& status)
{
    const CAppItemWidget* dependency
        = status.state == ServiceStatus::State::Blocked ? findServiceRow(status.waitingFor) : nullptr;
    row->setStatus(status, dependency ? dependency->serviceName() : status.waitingFor);
}

void Hostdesk::onServiceEdited(const QString& id, const ServiceInfo& record)
{
    if (CAppItemWidget* row = findServiceRow(id))
        row->setServiceName(record.name);
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        auto* waiting = qobject_cast<CAppItemWidget*>(ui.listview_service->itemWidget(it.value()));
        if (waiting && waiting->status().state == ServiceStatus::State::Blocked && waiting->status().waitingFor == id)
            showStatus(waiting, waiting->status());
    }
    refreshLogServices();
}

// The question names the service, and an Enter pressed by habit keeps it.
void Hostdesk::onDeleteService(const QString& app_id)
{
    const CAppItemWidget* row = findServiceRow(app_id);
    const QString name = row ? row->serviceName() : app_id;
    QMessageBox box(QMessageBox::Question, tr("提示"), tr("确实要删除“%1”吗?").arg(name),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    if (!m_core.deleteService(app_id))
        showInformationBox(tr("配置文件保存失败"));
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
    updateTrayToolTip();
}

void Hostdesk::on_actionReloadConfig_triggered()
{
    reloadConfig();
}

void Hostdesk::reloadConfig()
{
    m_core.reload();
}

// A reload from anywhere: the rows come and go with the file, and the log page says what changed.
void Hostdesk::showReload(const AppCore::Reload& reload)
{
    const ServiceManage::ConfigChanges& changes = reload.changes;
    if (changes.loaded) {
        const ServiceMap after = serviceManage.serviceMap();
        for (const QString& id : changes.removed)
            removeServiceRow(id);
        for (const QString& id : changes.changed) {
            if (CAppItemWidget* row = findServiceRow(id))
                row->setServiceName(after.value(id).name);
        }
        placeRows();
        refreshLogServices();
    }
    applyCommonSettings();
    logView->appendLine(QString::fromLatin1(Product::kName), reload.text);
    ui.statusBar->showMessage(reload.text, 10000);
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

void Hostdesk::showUsage(const QHash<QString, ProcessUsage>& byService)
{
    for (auto it = byService.cbegin(); it != byService.cend(); ++it) {
        if (CAppItemWidget* row = findServiceRow(it.key()))
            row->setUsage(*it);
    }
}

void Hostdesk::onServiceStatusChanged(const QString& app_id, const ServiceStatus& status)
{
    CAppItemWidget* row = findServiceRow(app_id);
    if (!row)
        return;
    const bool ran = row->status().isUp();
    const bool wasStarting = row->status().state == ServiceStatus::State::Starting;
    showStatus(row, status);
    updateTrayToolTip();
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
            showErrorBox(tr("开机启动添加失败，请以管理员权限运行"));
    } else if (!removeAutoRun(QString::fromLatin1(Product::kName))) {
        showErrorBox(tr("开机启动删除失败，请以管理员权限运行"));
    }
}

void Hostdesk::openHomePage()
{
    const QString& url = m_core.settings().homePageUrl;
    if (url.isEmpty()) {
        qDebug() << "no homePageUrl in etc/comm.conf: the logo opens nothing";
        return;
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

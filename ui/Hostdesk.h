#pragma once

#include "AppCore.h"
#include "ProcessState.h"
#include "ServiceCenter.h"
#include "ServiceManage.h"
#include "ui_Hostdesk.h"

#include <QHash>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

class CAppItemWidget;
class ExitAlerts;
class LogViewPanel;
class QLabel;
class QListWidgetItem;
class LogFeed;
class TrayMenu;

class Hostdesk final : public QMainWindow
{
    Q_OBJECT

public:
    // The pages' rows in the page menu.
    static constexpr int kServicePage = 0;
    static constexpr int kLogPage = 1;
    // How often the rows' uptimes and countdowns move on.
    static constexpr int kStatusRefreshMs = 1000;

    // Observes the core, which outlives the window, and sends it the window's commands.
    explicit Hostdesk(AppCore& core, QWidget* parent = nullptr);
    ~Hostdesk() override;

    void addServiceRow(const ServiceInfo& record);
    void insertServiceRow(int index, const ServiceInfo& record);
    QListWidgetItem* findServiceItem(const QString& id) const;
    CAppItemWidget* findServiceRow(const QString& id) const;
    // The rows made anew from the supervisor's table.
    void reloadServiceList();
    // The window's title for comm.conf's title.
    static QString windowTitleFor(const QString& title);
    // The product's name, and how many services run and how many failed or gave up.
    QString trayToolTip() const;
    // The supervisor behind the rows, for observers of its signals.
    const ServiceManage& supervisor() const { return serviceManage; }

public slots:
    void showWindow();
    void exitApp();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void on_addAppAction_triggered();
    void on_delAppAction_triggered();
    void on_attrAppAction_triggered();
    void on_actionMenuExit_triggered();
    void on_actionMenuHome_triggered();
    void on_actionMenuAbout_triggered();
    void changePage(QListWidgetItem* current, QListWidgetItem* previous);
    void on_btnAddApp_clicked();
    void on_btnCleanLogs_clicked();
    void user_show_contextmenu(const QPoint& pos);
    void app_show_contextmenu(const QPoint& pos);
    void onActionEditUser();
    void onActionDelUser();
    void onActionDelApp();
    void onActionEditApp();
    void onActionOpenApp();
    void onStartService(const QString& app_id);
    void onStopService(const QString& app_id);
    void onEditService(const QString& app_id);
    void onDeleteService(const QString& app_id);
    void onProcessStateEvent(const QString& app_id, ProcessState type);
    void onServiceStatusChanged(const QString& app_id, const ServiceStatus& status);

    void openHomePage();
    void onAutorunClicked(bool checked);
    // What 退出程序 → 是 runs: every service stopped, then the event loop left with 0.
    void quitApplication();
    void on_btnStartAll_clicked();
    void on_btnStopAll_clicked();
    void on_actionReloadConfig_triggered();
    // 重新加载配置: the service file read again after a hand edit; rows come and go with it, and the log page says
    // what changed.
    void reloadConfig();
    // 全部启动: every service whose switch is off, as if each switch were turned on, in the rows' order.
    void startAllServices();
    // 全部停止: every switch off and every service asked to stop at once, each given its own stop timeout.
    void stopAllServices();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showStatus(CAppItemWidget* row, const ServiceStatus& status);
    void setUpPageMenu();
    void setUpTray();
    QLabel* addStatusLabel(const QString& objectName);
    void showServiceCenter(ServiceCenter& center);
    // A command from anywhere, the API's too: the row's switch turned as a click turns it.
    void setServiceSwitch(const QString& id, bool on);
    void showCenterState(const ServiceCenter::State& state);
    void warnOfBuiltInCipher();
    void applyCommonSettings();
    void showReload(const AppCore::Reload& reload);
    void onServiceAdded(const ServiceInfo& record);
    void onServiceEdited(const QString& id, const ServiceInfo& record);
    // Puts the rows in the file's order: new ones where the file has them, all of them anew if some moved.
    void placeRows();
    void removeServiceRow(const QString& id);
    // Brings the ticking parts of the rows (uptime, countdown) up to date.
    void refreshStatuses();
    void showUsage(const QHash<QString, ProcessUsage>& byService);
    void setUpLogPage();
    void refreshLogServices();
    void applyLogSearch();
    void showLogMatchCount();
    void showLogPaused();
    void onLogServiceChosen();
    void openLogFile();
    void openLogFolder();
    void showLogFolderProblem();
    void showLogNotice(const QString& id, const QString& text);
    void openLogHistory(const QString& id);
    // The service the log page is narrowed to, or an empty id for all.
    QString chosenLogService() const;
    // The service the row menu's entries act on: the row it was opened on, else the selected one.
    QString menuServiceId() const;
    bool confirmExit();
    void showTrayBalloon();
    void updateTrayToolTip();
    void showExitAlert(const QString& title, const QString& text, bool gaveUp);

    AppCore& m_core;
    // The core's supervisor, the window's handle on it: the rows observe its signals.
    ServiceManage& serviceManage;
    LogFeed& m_logFeed;
    Ui::HostdeskClass ui;
    TrayMenu* trayMenu = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    LogViewPanel* logView = nullptr;
    QLabel* m_descLabel = nullptr;
    QLabel* m_centerLabel = nullptr;
    // The rows by service id, as the supervisor's signals name them.
    QHash<QString, QListWidgetItem*> m_items;
    QTimer m_statusTimer;
    QString m_menuServiceId; // while the row menu is open
    ExitAlerts* m_exitAlerts = nullptr; // none when etc/comm.conf turns notifyOnExit off

    Q_DISABLE_COPY_MOVE(Hostdesk)
};

#pragma once

#include "LogFeed.h"
#include "LogSettings.h"
#include "LogWriter.h"
#include "ProcessState.h"
#include "ServiceCenter.h"
#include "ServiceControl.h"
#include "ServiceManage.h"
#include "UsageMonitor.h"
#include "ui_Hostdesk.h"

#include <QHash>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

class CAppItemWidget;
class ExitAlerts;
class LogViewPanel;
class QLabel;
class QListWidgetItem;
class TrayMenu;

class Hostdesk final : public QMainWindow
{
    Q_OBJECT

public:
    // Port of the service center, or kNoServiceCenter to run without one.
    static constexpr int kNoServiceCenter = -1;
    static constexpr int kDefaultCenterPort = 7799;
    // The pages' rows in the page menu.
    static constexpr int kServicePage = 0;
    static constexpr int kLogPage = 1;
    // How often the rows' uptimes and countdowns move on.
    static constexpr int kStatusRefreshMs = 1000;

    // appDir holds etc/; empty means the executable's folder. logsDir is where the services' log files go unless
    // etc/comm.conf says otherwise; empty means logs/ in appDir.
    explicit Hostdesk(QWidget* parent = nullptr, const QString& appDir = QString(), int centerPort = kDefaultCenterPort,
                      const QString& logsDir = QString());
    ~Hostdesk() override;

    void addServiceRow(const ServiceInfo& record);
    void insertServiceRow(int index, const ServiceInfo& record);
    QListWidgetItem* findServiceItem(const QString& id) const;
    CAppItemWidget* findServiceRow(const QString& id) const;
    void reloadServiceList();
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
    void setUpPageMenu();
    void setUpTray();
    QLabel* addStatusLabel(const QString& objectName);
    void startServiceCenter(int port);
    // An action from the API: the row's switch turned as a click turns it.
    void setServiceSwitch(const QString& id, bool on);
    void showCenterState(const ServiceCenter::State& state);
    void warnOfBuiltInCipher();
    void applyCommonSettings();
    void startAutostartServices();
    // Puts the rows in the file's order: new ones where the file has them, all of them anew if some moved.
    void placeRows();
    void removeServiceRow(const QString& id);
    // Brings the ticking parts of the rows (uptime, countdown) up to date, and asks for the running ones' usage.
    void refreshStatuses();
    void showUsage(const ProcessUsages& usages);
    void setUpLogPage();
    void refreshLogServices();
    void applyLogSearch();
    void onLogServiceChosen();
    void openLogFile();
    void openLogFolder();
    void showLogNotice(const QString& id, const QString& text);
    void openLogHistory(const QString& id);
    // The service the log page is narrowed to, or an empty id for all.
    QString chosenLogService() const;
    // The service the row menu's entries act on: the row it was opened on, else the selected one.
    QString menuServiceId() const;
    bool confirmExit();
    void showTrayBalloon();
    void showExitAlert(const QString& title, const QString& text, bool gaveUp);

    // The feed and the log files outlive the supervisor: runners may still push while the supervisor joins them,
    // and the writer's end writes what the last runners handed over.
    LogFeed m_logFeed;
    LogSettings m_logSettings;
    LogWriter m_logWriter;
    Ui::HostdeskClass ui;
    // What the service center's API sees and does, made once the supervisor is; the center is stopped before it
    // goes, and it goes after the supervisor.
    std::unique_ptr<ServiceControl> m_control;
    ServiceManage serviceManage;
    ServiceCenter* m_center = nullptr; // lives as long as the process, but stops serving with the window
    TrayMenu* trayMenu = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    LogViewPanel* logView = nullptr;
    QLabel* m_descLabel = nullptr;
    QLabel* m_centerLabel = nullptr;
    const QString m_appDir;
    // Empty: the logo opens nothing.
    QString m_homePageUrl;
    // The rows by service id, as the supervisor's signals name them.
    QHash<QString, QListWidgetItem*> m_items;
    QTimer m_statusTimer;
    QString m_menuServiceId; // while the row menu is open
    ExitAlerts* m_exitAlerts = nullptr; // none when etc/comm.conf turns notifyOnExit off
    UsageMonitor m_usage;

    Q_DISABLE_COPY_MOVE(Hostdesk)
};

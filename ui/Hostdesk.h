#pragma once

#include "ConfigFile.h"
#include "Ui_HostdeskClass.h"

#include <QMainWindow>

class QListWidgetItem;

class Hostdesk final : public QMainWindow {
    Q_OBJECT

public:
    // appDir holds etc/; empty means the executable's folder.
    explicit Hostdesk(QWidget* parent = nullptr, const QString& appDir = QString());
    ~Hostdesk() override;

public slots:
    void on_addAppAction_triggered();
    void on_delAppAction_triggered();
    void on_attrAppAction_triggered();
    void on_actionMenuExit_triggered();
    void on_actionMenuHome_triggered();
    void on_actionMenuAbout_triggered();
    void changePage(QListWidgetItem* current, QListWidgetItem* previous);
    void on_btnCleanLogs_clicked();
    void user_show_contextmenu(const QPoint& pos);
    void onActionEditUser();
    void onActionDelUser();

    void openHomePage();

private:
    void setUpPageMenu();
    QString homePageUrl() const;

    Ui::HostdeskClass ui;
    ConfigFile commConfig;
    const QString m_appDir;

    Q_DISABLE_COPY_MOVE(Hostdesk)
};

#pragma once

#include <QMenu>

class QAction;

// The notification-area menu: show the window, start or stop every service, read the service file again, the about
// box, or quit.
class TrayMenu final : public QMenu
{
    Q_OBJECT

public:
    explicit TrayMenu(QWidget* parent = nullptr);

signals:
    void sigShowWindow();
    void sigExitApp();
    void sigStartAll();
    void sigStopAll();
    void sigReloadConfig();
    void sigAbout();

private:
    QAction* actionShow;
    QAction* actionQuit;
    QAction* actionStartAll;
    QAction* actionStopAll;
    QAction* actionReloadConfig;
    QAction* actionAbout;

    Q_DISABLE_COPY_MOVE(TrayMenu)
};

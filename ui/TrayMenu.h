#pragma once

#include <QMenu>

class QAction;

// The notification-area menu: show the window, or quit.
class TrayMenu final : public QMenu {
    Q_OBJECT

public:
    explicit TrayMenu(QWidget* parent = nullptr);

signals:
    void sigShowWindow();
    void sigExitApp();

private:
    QAction* actionShow;
    QAction* actionQuit;

    Q_DISABLE_COPY_MOVE(TrayMenu)
};

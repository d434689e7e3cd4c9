#include "TrayMenu.h"

#include <QAction>

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
    , actionShow(new QAction(QStringLiteral("显示"), this))
    , actionQuit(new QAction(QStringLiteral("退出"), this))
{
    addAction(actionShow);
    addAction(actionQuit);
    connect(actionShow, &QAction::triggered, this, &TrayMenu::sigShowWindow);
    connect(actionQuit, &QAction::triggered, this, &TrayMenu::sigExitApp);
}

/*
 * Builds the tray menu and passes each chosen entry on as a signal of the menu itself, so the
 * owner connects to the menu and needs no access to its actions.
 */
#include "TrayMenu.h"

#include <QAction>

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
    , actionShow(new QAction(tr("显示"), this))
    , actionQuit(new QAction(tr("退出"), this))
    , actionStartAll(new QAction(tr("全部启动"), this))
    , actionStopAll(new QAction(tr("全部停止"), this))
    , actionReloadConfig(new QAction(tr("重新加载配置"), this))
    , actionAbout(new QAction(tr("关于"), this))
{
    // The order of these calls is the order on screen; the order of the initialisers above has no
    // effect on it.
    addAction(actionShow);
    addSeparator();
    addAction(actionStartAll);
    addAction(actionStopAll);
    addSeparator();
    addAction(actionReloadConfig);
    addAction(actionAbout);
    addSeparator();
    addAction(actionQuit);
    // triggered carries a checked flag, which these signals without parameters drop.
    connect(actionShow, &QAction::triggered, this, &TrayMenu::sigShowWindow);
    connect(actionQuit, &QAction::triggered, this, &TrayMenu::sigExitApp);
    connect(actionStartAll, &QAction::triggered, this, &TrayMenu::sigStartAll);
    connect(actionStopAll, &QAction::triggered, this, &TrayMenu::sigStopAll);
    connect(actionReloadConfig, &QAction::triggered, this, &TrayMenu::sigReloadConfig);
    connect(actionAbout, &QAction::triggered, this, &TrayMenu::sigAbout);
}

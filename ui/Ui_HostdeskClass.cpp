/*
 * Builds the main window's widget tree: a left column with a list, a checkbox and a logo button,
 * beside a stack of two pages, one for services and one for logs, with a toolbar, menu bar and
 * status bar around them. Widgets are created first, then placed in layouts, then given their
 * texts, and slots are connected by name last. Parents own what is created here, so the form's
 * pointers are only for access and must not be used after the window is gone.
 */
#include "Ui_HostdeskClass.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

void Ui_HostdeskClass::setupUi(QMainWindow* HostdeskClass)
{
    // Only an unnamed window gets the default name.
    if (HostdeskClass->objectName().isEmpty())
        HostdeskClass->setObjectName(QString::fromUtf8("HostdeskClass"));
    HostdeskClass->resize(1000, 600);
    QSizePolicy fixedPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixedPolicy.setHorizontalStretch(0);
    fixedPolicy.setVerticalStretch(0);
    fixedPolicy.setHeightForWidth(HostdeskClass->sizePolicy().hasHeightForWidth());
    HostdeskClass->setSizePolicy(fixedPolicy);
    // Equal minimum and maximum sizes are what hold the window at 1000 by 600; resize() alone
    // would set only its starting size. To make the window resizable, change both limits as well
    // as the size policy.
    HostdeskClass->setMinimumSize(QSize(1000, 600));
    HostdeskClass->setMaximumSize(QSize(1000, 600));

    // The actions belong to the window and show nothing by themselves; they appear where they are
    // added to the toolbar or menu further down.
    addAppAction = new QAction(HostdeskClass);
    addAppAction->setObjectName(QString::fromUtf8("addAppAction"));
    actionMenuExit = new QAction(HostdeskClass);
    actionMenuExit->setObjectName(QString::fromUtf8("actionMenuExit"));
    delAppAction = new QAction(HostdeskClass);
    delAppAction->setObjectName(QString::fromUtf8("delAppAction"));
    attrAppAction = new QAction(HostdeskClass);
    attrAppAction->setObjectName(QString::fromUtf8("attrAppAction"));
    actionMenuHome = new QAction(HostdeskClass);
    actionMenuHome->setObjectName(QString::fromUtf8("actionMenuHome"));
    actionMenuAbout = new QAction(HostdeskClass);
    actionMenuAbout->setObjectName(QString::fromUtf8("actionMenuAbout"));

    centralWidget = new QWidget(HostdeskClass);
    centralWidget->setObjectName(QString::fromUtf8("centralWidget"));
    verticalLayout_2 = new QVBoxLayout(centralWidget);
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->setObjectName(QString::fromUtf8("verticalLayout_2"));
    // Created without a parent, because addLayout() below hands it to the outer layout. The same
    // goes for the left column's layout.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(2);
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    horizontalLayout->setContentsMargins(2, 2, 2, 2);

    verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setSpacing(6);
    verticalLayout_4->setObjectName(QString::fromUtf8("verticalLayout_4"));
    listWidgetMenu = new QListWidget(centralWidget);
    listWidgetMenu->setObjectName(QString::fromUtf8("listWidgetMenu"));
    verticalLayout_4->addWidget(listWidgetMenu);
    // A gap that asks for at least 10 pixels of height between the list and the checkbox. Spacers
    // are layout items, not widgets, so the layout they are added to owns them.
    verticalSpacer = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Minimum);
    verticalLayout_4->addItem(verticalSpacer);
    checkbox_autorun = new QCheckBox(centralWidget);
    checkbox_autorun->setObjectName(QString::fromUtf8("checkbox_autorun"));
    checkbox_autorun->setStyleSheet(QString::fromUtf8("margin-left:5px;"));
    verticalLayout_4->addWidget(checkbox_autorun);
    verticalSpacer_2 = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Minimum);
    verticalLayout_4->addItem(verticalSpacer_2);
    pushbutton_logo = new QPushButton(centralWidget);
    pushbutton_logo->setObjectName(QString::fromUtf8("pushbutton_logo"));
    pushbutton_logo->setMinimumSize(QSize(180, 48));
    // border-image stretches the picture over the whole button, whatever its size, where an icon
    // would keep its own.
    pushbutton_logo->setStyleSheet(QString::fromUtf8("border-image: url(:/Hostdesk/Resources/logo.png);\n\n"));
    verticalLayout_4->addWidget(pushbutton_logo);
    horizontalLayout->addLayout(verticalLayout_4);

    pages = new QStackedWidget(centralWidget);
    pages->setObjectName(QString::fromUtf8("pages"));
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    expanding.setHorizontalStretch(0);
    expanding.setVerticalStretch(0);

    // Has no parent until pages->addWidget() takes it over. The order of those calls fixes the
    // page numbers: this page is 0 and the log page is 1.
    page_app = new QWidget();
    page_app->setObjectName(QString::fromUtf8("page_app"));
    verticalLayout = new QVBoxLayout(page_app);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    listview_service = new QListWidget(page_app);
    listview_service->setObjectName(QString::fromUtf8("listview_service"));
    // One policy object serves both lists, so the height-for-width flag is copied from each list
    // just before the policy is applied to it.
    expanding.setHeightForWidth(listview_service->sizePolicy().hasHeightForWidth());
    listview_service->setSizePolicy(expanding);
    listview_service->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listview_service->setViewMode(QListView::ListMode);
    verticalLayout->addWidget(listview_service);
    btnAddApp = new QPushButton(page_app);
    btnAddApp->setObjectName(QString::fromUtf8("btnAddApp"));
    verticalLayout->addWidget(btnAddApp);
    pages->addWidget(page_app);

    page_log = new QWidget();
    page_log->setObjectName(QString::fromUtf8("page_log"));
    verticalLayout_3 = new QVBoxLayout(page_log);
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->setObjectName(QString::fromUtf8("verticalLayout_3"));
    listview_log = new QListWidget(page_log);
    listview_log->setObjectName(QString::fromUtf8("listview_log"));
    expanding.setHeightForWidth(listview_log->sizePolicy().hasHeightForWidth());
    listview_log->setSizePolicy(expanding);
    listview_log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listview_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log is for reading: rows can be selected one at a time but neither edited nor dragged.
    listview_log->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listview_log->setDragDropMode(QAbstractItemView::NoDragDrop);
    listview_log->setSelectionMode(QAbstractItemView::SingleSelection);
    listview_log->setMovement(QListView::Static);
    // Set through the property system under the property's name, isWrapping. Wrapping and movement
    // are set explicitly before the view mode, and setViewMode() leaves list settings made that
    // way as they are.
    listview_log->setProperty("isWrapping", QVariant(false));
    listview_log->setViewMode(QListView::ListMode);
    verticalLayout_3->addWidget(listview_log);
    btnCleanLogs = new QPushButton(page_log);
    btnCleanLogs->setObjectName(QString::fromUtf8("btnCleanLogs"));
    verticalLayout_3->addWidget(btnCleanLogs);
    pages->addWidget(page_log);

    horizontalLayout->addWidget(pages);
    // Stretch goes by position, so both items must already be in the layout. One part in ten of
    // the 994 pixels left after margins and spacing would be about 99, but the logo button needs
    // 180, so the left column gets at least that and the pages take the rest.
    horizontalLayout->setStretch(0, 1);
    horizontalLayout->setStretch(1, 9);
    verticalLayout_2->addLayout(horizontalLayout);
    // The window takes ownership of the central widget and keeps it filling the space between the
    // bars.
    HostdeskClass->setCentralWidget(centralWidget);

    mainToolBar = new QToolBar(HostdeskClass);
    mainToolBar->setObjectName(QString::fromUtf8("mainToolBar"));
    mainToolBar->setMovable(false);
    mainToolBar->setIconSize(QSize(32, 32));
    HostdeskClass->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(HostdeskClass);
    statusBar->setObjectName(QString::fromUtf8("statusBar"));
    HostdeskClass->setStatusBar(statusBar);
    menuBar = new QMenuBar(HostdeskClass);
    menuBar->setObjectName(QString::fromUtf8("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 1000, 23));
    menu = new QMenu(menuBar);
    menu->setObjectName(QString::fromUtf8("menu"));
    HostdeskClass->setMenuBar(menuBar);

    // Toolbar order is call order: add, a separator, then delete and properties.
    mainToolBar->addAction(addAppAction);
    mainToolBar->addSeparator();
    mainToolBar->addAction(delAppAction);
    mainToolBar->addAction(attrAppAction);
    // A menu shows up in the bar only through its menuAction(); being a child of the menu bar is
    // not enough.
    menuBar->addAction(menu->menuAction());
    menu->addAction(actionMenuExit);

    // Runs once everything exists, since it writes through the pointers set above.
    retranslateUi(HostdeskClass);

    // Shows the log page first. Being done before slots are connected by name, this change does
    // not reach a slot named for the page stack's signals.
    pages->setCurrentIndex(1);

    // Finds children by object name, so renaming an object above silently cuts off an
    // on_<name>_<signal> slot written for it.
    QMetaObject::connectSlotsByName(HostdeskClass);
}

// Touches texts only, so it may be called again when the language changes. Each text is looked up
// under the context "HostdeskClass", and a translation filed under another context is not found,
// which leaves the Chinese source text in place.
void Ui_HostdeskClass::retranslateUi(QMainWindow* HostdeskClass)
{
    HostdeskClass->setWindowTitle(QCoreApplication::translate("HostdeskClass", "Tendwell v1.0", nullptr));
    addAppAction->setText(QCoreApplication::translate("HostdeskClass", "添加", nullptr));
    actionMenuExit->setText(QCoreApplication::translate("HostdeskClass", "退出", nullptr));
    delAppAction->setText(QCoreApplication::translate("HostdeskClass", "删除", nullptr));
    attrAppAction->setText(QCoreApplication::translate("HostdeskClass", "属性", nullptr));
    actionMenuHome->setText(QCoreApplication::translate("HostdeskClass", "主页", nullptr));
    actionMenuAbout->setText(QCoreApplication::translate("HostdeskClass", "关于", nullptr));
    checkbox_autorun->setText(QCoreApplication::translate("HostdeskClass", "开机自动运行", nullptr));
    // Kept empty so that no caption is drawn over the logo.
    pushbutton_logo->setText(QString());
    btnAddApp->setText(QCoreApplication::translate("HostdeskClass", "添加应用", nullptr));
    btnCleanLogs->setText(QCoreApplication::translate("HostdeskClass", "清空日志", nullptr));
    menu->setTitle(QCoreApplication::translate("HostdeskClass", "文件", nullptr));
}

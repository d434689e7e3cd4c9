/*
 * Declares the main window's form as plain pointers to its widgets, filled in by setupUi and given
 * their texts by retranslateUi, with forward declarations in place of Qt's widget headers.
 */
#pragma once

class QAction;
class QCheckBox;
class QHBoxLayout;
class QListWidget;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpacerItem;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;

// The main window's form, built the way the form compiler writes it.
class Ui_HostdeskClass {
public:
    // None of these pointers is valid until setupUi has run. The window's object tree owns what
    // they point to, so the form deletes nothing.
    QAction* addAppAction;
    QAction* actionMenuExit;
    QAction* delAppAction;
    QAction* attrAppAction;
    QAction* actionMenuHome;
    QAction* actionMenuAbout;
    QWidget* centralWidget;
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout;
    QVBoxLayout* verticalLayout_4;
    QListWidget* listWidgetMenu;
    QSpacerItem* verticalSpacer;
    QCheckBox* checkbox_autorun;
    QSpacerItem* verticalSpacer_2;
    QPushButton* pushbutton_logo;
    QStackedWidget* pages;
    QWidget* page_app;
    QVBoxLayout* verticalLayout;
    QListWidget* listview_service;
    QPushButton* btnAddApp;
    QWidget* page_log;
    QVBoxLayout* verticalLayout_3;
    QListWidget* listview_log;
    QPushButton* btnCleanLogs;
    QToolBar* mainToolBar;
    QStatusBar* statusBar;
    QMenuBar* menuBar;
    QMenu* menu;

    void setupUi(QMainWindow* HostdeskClass);
    void retranslateUi(QMainWindow* HostdeskClass);
};

namespace Ui {
// Adds no members; it gives the form the name Ui::HostdeskClass, which a window's header can
// forward declare.
class HostdeskClass : public Ui_HostdeskClass {
};
} // namespace Ui

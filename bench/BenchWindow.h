#pragma once

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QWidget>

namespace bench
{

// The windows are measured offscreen unless the caller chose a platform. Call before the QApplication exists.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The application style sheet, as the program applies it at start-up.
inline void applyStyleSheet(QApplication& app)
{
    QFile file(QStringLiteral(":/Hostdesk/Resources/style.qss"));
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
}

// Brings the log page ("日志中心") to the front, the page that costs the most during a flood.
inline void showLogPage(QWidget& window)
{
    window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(1);
    QApplication::processEvents();
}

} // namespace bench

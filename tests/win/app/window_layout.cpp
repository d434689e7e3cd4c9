// tendwell_window_layout APPDIR: the window tendwell.exe shows for the application folder APPDIR, laid out with the
// look main gives it but never shown, then one line of JSON on standard output with where its parts are, relative to
// the window's client area, for the run of tendwell.exe under Wine that clicks them. "missing" names each part that
// was not found. Without the service center, which only adds labels to the status bar, below everything clicked.
#include "AppCore.h"
#include "Hostdesk.h"
#include "Product.h"
#include "QtTranslation.h"
#include "TrayMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <cstdio>

namespace
{

QJsonArray centerOf(const QWidget* widget, const QRect& local)
{
    const QPoint point = widget->mapTo(widget->window(), local.center());
    return { point.x(), point.y() };
}

// The place of an entry among those the keyboard walks through, or -1.
int entryIndex(const QMenu* menu, const QString& text)
{
    int index = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled())
            continue;
        if (action->text() == text)
            return index;
        ++index;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: tendwell_window_layout APPDIR\n", stderr);
        return 2;
    }
    installQtTranslation(app);
    QFile style(Product::resource("style.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));
    AppCore::Options options;
    options.appDir = QString::fromLocal8Bit(argv[1]);
    options.centerPort = AppCore::kNoServiceCenter;
    AppCore core(options);
    Hostdesk window(core);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The lists place their items in layouts delayed to the event loop; done here at once.
    QCoreApplication::processEvents();

    QJsonObject layout { { "size", QJsonArray { window.width(), window.height() } } };
    QStringList missing;
    auto* pages = window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"));
    if (pages)
        pages->doItemsLayout();
    for (const auto& [key, text] : { std::pair { "servicePage", "服务中心" }, std::pair { "logPage", "日志中心" } }) {
        const QList<QListWidgetItem*> found
            = pages ? pages->findItems(QString::fromUtf8(text), Qt::MatchExactly) : QList<QListWidgetItem*>();
        if (found.size() == 1)
            layout[key] = centerOf(pages->viewport(), pages->visualItemRect(found.first()));
        else
            missing << QStringLiteral("no %1 in listWidgetMenu").arg(QString::fromUtf8(text));
    }
    const std::pair<const char*, const char*> widgets[] = { { "autorun", "checkbox_autorun" } };
    for (const auto& [key, name] : widgets) {
        const auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
        if (widget)
            layout[key] = centerOf(widget, widget->rect());
        else
            missing << QStringLiteral("no %1").arg(QString::fromLatin1(name));
    }
    const auto* trayMenu = window.findChild<TrayMenu*>();
    const int trayMenuExit = trayMenu ? entryIndex(trayMenu, QStringLiteral("退出")) : -1;
    if (trayMenuExit >= 0)
        layout["trayMenuExit"] = trayMenuExit;
    else
        missing << QStringLiteral("no entry 退出 in the tray icon's menu");
    if (!missing.isEmpty())
        layout["missing"] = missing.join(QStringLiteral("; "));
    std::fputs(QJsonDocument(layout).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    return 0;
}

#include "Hostdesk.h"

#include "AboutDialog.h"
#include "ProgramFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QUrl>

namespace {

const char* const defaultHomePageUrl = "https://www.orlemo.com/";

QString resolvedAppDir(const QString& appDir)
{
    return appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
}

} // namespace

Hostdesk::Hostdesk(QWidget* parent, const QString& appDir)
    : QMainWindow(parent)
    , m_appDir(resolvedAppDir(appDir))
{
    ui.setupUi(this);
    setUpPageMenu();

    ui.mainToolBar->close();

    commConfig.setPath(m_appDir + QStringLiteral("/etc/comm.conf"));

    ui.pushbutton_logo->setCursor(Qt::PointingHandCursor);
    connect(ui.pushbutton_logo, &QPushButton::clicked, this, &Hostdesk::openHomePage);
}

Hostdesk::~Hostdesk() = default;

void Hostdesk::setUpPageMenu()
{
    for (const QString& text : { QStringLiteral("服务中心"), QStringLiteral("日志中心") }) {
        auto* item = new QListWidgetItem(text, ui.listWidgetMenu);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    connect(ui.listWidgetMenu, &QListWidget::currentItemChanged, this, &Hostdesk::changePage);
    ui.listWidgetMenu->setCurrentRow(0);
}

void Hostdesk::on_addAppAction_triggered()
{
    QFileDialog::getOpenFileName(this, QStringLiteral("选择应用程序"), QStringLiteral(" "), programFileFilter());
}

void Hostdesk::on_delAppAction_triggered()
{
    qDebug() << "on_delAppAction_triggered";
}

void Hostdesk::on_attrAppAction_triggered()
{
    qDebug() << "on_attrAppAction_triggered";
}

void Hostdesk::on_actionMenuExit_triggered()
{
    close();
}

void Hostdesk::on_actionMenuHome_triggered()
{
    openHomePage();
}

void Hostdesk::on_actionMenuAbout_triggered()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void Hostdesk::changePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    QListWidgetItem* item = current ? current : previous;
    if (item)
        ui.pages->setCurrentIndex(ui.listWidgetMenu->row(item));
}

void Hostdesk::on_btnCleanLogs_clicked()
{
    ui.listview_log->clear();
}

void Hostdesk::user_show_contextmenu(const QPoint&)
{
}

void Hostdesk::onActionEditUser()
{
}

void Hostdesk::onActionDelUser()
{
}

QString Hostdesk::homePageUrl() const
{
    QByteArray value;
    if (commConfig.ReadValue(QStringLiteral("homePageUrl"), value) && !value.isEmpty())
        return QString::fromUtf8(value);
    return QString::fromLatin1(defaultHomePageUrl);
}

void Hostdesk::openHomePage()
{
    QDesktopServices::openUrl(QUrl(homePageUrl(), QUrl::TolerantMode));
}

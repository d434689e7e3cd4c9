#include "AppPaths.h"
#include "AppPlatform.h"
#include "Hostdesk.h"
#include "MessageHandler.h"
#include "OutputLog.h"
#include "Product.h"
#include "QtTranslation.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDebug>
#include <QFile>

#include <cstdlib>
#include <cstring>

namespace
{

void applyStyleSheet(QApplication& app, QFile& file)
{
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "sytle.css open failed." << file.errorString();
        return;
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    app.setStyleSheet(QString::fromUtf8(bytes));
    file.close();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Before the first box, the notice of a second instance, so that its buttons are Chinese too.
    const bool qtTranslated = installQtTranslation(app);

    if (!AppPlatform::claimSingleInstance(QString::fromLatin1(Product::kInstanceName))) {
        AppPlatform::showAlreadyRunning(QString::fromLatin1(Product::kMaker) + QStringLiteral("："),
                                        QStringLiteral("程序已在运行中！"));
        return 0;
    }

    // Once the instance is ours, so that no second copy makes the per-user folder at the same time.
    const AppPaths paths = AppPaths::locate(QCoreApplication::applicationDirPath());
    QString pathsError;
    const AppPaths::Preparation prepared = paths.prepare(&pathsError);

    const char* level = std::getenv(Product::kLogLevelVariable);
    if (level && std::strcmp(level, "debug") == 0)
        AppPlatform::openDebugConsole();

    QFile styleSheet(Product::resource("style.qss"));
    applyStyleSheet(app, styleSheet);

    qInstallMessageHandler(messageHandler);
    if (writesUtf8())
        OutputLog::setLinesSink(writeLines, debugPrefix());
    if (!qtTranslated)
        qDebug() << "Qt's Chinese translation qtbase_zh_CN is missing: Qt's own buttons stay English";
    qDebug().noquote() << paths.describe(prepared);
    if (prepared == AppPaths::Preparation::Failed)
        qDebug().noquote() << pathsError;

    // Made before the window, so that a second request still finds it while the window's end joins the services.
    TerminationSignals termination;
    Hostdesk window(nullptr, paths.root(), Hostdesk::kDefaultCenterPort, paths.logsDir());
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, &Hostdesk::quitApplication);
    window.show();
    return app.exec();
}

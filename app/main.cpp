#include "AppCore.h"
#include "AppPaths.h"
#include "AppPlatform.h"
#include "CommandLine.h"
#include "Hostdesk.h"
#include "MessageHandler.h"
#include "OutputLog.h"
#include "Product.h"
#include "TerminationSignals.h"
#include "Translations.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <cstdio>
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

// Where no notice can be shown, or nobody would see it, a second instance says why it ends on standard error.
int refuseSecondInstance()
{
    std::fprintf(stderr, "%s: another instance runs already; this one ends\n", Product::kName);
    return 1;
}

int refuseWithoutHome(const AppPaths& paths)
{
    std::fprintf(stderr, "%s: %s\n", Product::kName, paths.problem().toLocal8Bit().constData());
    return 1;
}

// A platform that draws nowhere shows a notice to nobody.
bool canShowNotice()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// noDisplay: why the run is headless when nobody asked for it; empty when --headless did.
int runHeadless(int argc, char* argv[], const QString& noDisplay)
{
    QCoreApplication app(argc, argv);
    if (!AppPlatform::claimSingleInstance(QString::fromLatin1(Product::kInstanceName)))
        return refuseSecondInstance();
    const AppPaths paths = AppPaths::locate(QCoreApplication::applicationDirPath());
    if (!paths.problem().isEmpty())
        return refuseWithoutHome(paths);
    QString pathsError;
    const AppPaths::Preparation prepared = paths.prepare(&pathsError);

    AppPlatform::writeLinesAtOnce();
    qInstallMessageHandler(journalMessageHandler);
    if (!noDisplay.isEmpty())
        qInfo().noquote() << noDisplay + QStringLiteral(": running headless, as with --headless");
    qInfo().noquote() << paths.describe(prepared);
    if (prepared == AppPaths::Preparation::Failed)
        qWarning().noquote() << pathsError;

    // Made before the core, so that a second request still finds it while the core's end joins the services.
    TerminationSignals requests(nullptr, TerminationSignals::Hangup::Reloads);
    AppCore::Options options { paths.root(), paths.logsDir(), AppCore::kDefaultCenterPort };
    options.journal = true;
    AppCore core(options);
    if (!core.configLoaded())
        qWarning().noquote() << "配置文件加载失败:"
                             << QDir::toNativeSeparators(Product::etcFile(paths.root(), Product::kServiceConf));
    QObject::connect(&requests, &TerminationSignals::terminationRequested, &core, &AppCore::quit);
    QObject::connect(&requests, &TerminationSignals::reloadRequested, &core, [&core] { core.reload(); });
    core.start();
    return app.exec();
}

int runWindow(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Before the first box, the notice of a second instance, so that its buttons speak the window's language too.
    const bool qtTranslated = Translations::install(app, QLocale::system());

    if (!AppPlatform::claimSingleInstance(QString::fromLatin1(Product::kInstanceName))) {
        if (!canShowNotice())
            return refuseSecondInstance();
        AppPlatform::showAlreadyRunning(QString::fromLatin1(Product::kMaker) + QStringLiteral("："),
                                        QStringLiteral("程序已在运行中！"));
        return 0;
    }

    // Once the instance is ours, so that no second copy makes the per-user folder at the same time.
    const AppPaths paths = AppPaths::locate(QCoreApplication::applicationDirPath());
    if (!paths.problem().isEmpty())
        return refuseWithoutHome(paths);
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
        qDebug() << "Qt's translation of its own texts is missing: Qt's own buttons stay English";
    qDebug().noquote() << paths.describe(prepared);
    if (prepared == AppPaths::Preparation::Failed)
        qDebug().noquote() << pathsError;

    // Made before the core, so that a second request still finds it while the core's end joins the services.
    TerminationSignals termination;
    AppCore core({ paths.root(), paths.logsDir(), AppCore::kDefaultCenterPort });
    Hostdesk window(core);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, &Hostdesk::quitApplication);
    core.start();
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    const CommandLine command = CommandLine::parse(argc, argv);
    switch (command.action()) {
    case CommandLine::Action::Version:
        std::printf("%s %s\n", Product::kName, Product::kVersion);
        return 0;
    case CommandLine::Action::Help: {
        const QCoreApplication app(argc, argv);
        CommandLine::printHelp();
        return 0;
    }
    case CommandLine::Action::BadUsage: {
        const QCoreApplication app(argc, argv);
        command.printBadUsage();
        return 2;
    }
    case CommandLine::Action::Run:
        break;
    }
    if (command.headless())
        return runHeadless(argc, argv, QString());
    const QString noDisplay = AppPlatform::missingDisplay();
    if (!noDisplay.isEmpty())
        return runHeadless(argc, argv, noDisplay);
    return runWindow(argc, argv);
}

#pragma once

#include "AppCore.h"
#include "BenchSupport.h"
#include "Hostdesk.h"
#include "MessageHandler.h"
#include "OutputLog.h"
#include "support/FileContent.h"

#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace bench
{

// A window bench's application, set up as the program sets itself up: the program's log handler writing to
// /dev/null, offscreen unless the caller chose a platform, and the application style sheet.
class WindowApplication final : public QApplication
{
public:
    WindowApplication(int& argc, char** argv)
        : QApplication((prepare(), argc), argv)
    {
        setStyleSheet(QString::fromUtf8(readFile(QStringLiteral(":/Hostdesk/Resources/style.qss"))));
    }

private:
    // Runs before the QApplication exists, which reads the platform choice.
    static void prepare()
    {
        sendProgramOutputToNull();
        qInstallMessageHandler(messageHandler);
        if (writesUtf8())
            OutputLog::setLinesSink(writeLines, debugPrefix());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

// The program without its service center: the core, the window given it, the core started, as main does.
class WindowOnCore final
{
public:
    explicit WindowOnCore(const QString& appDir)
        : core({ appDir, QString(), AppCore::kNoServiceCenter })
        , window(core)
    {
        core.start();
    }

    AppCore core;
    Hostdesk window; // goes before the core it observes
};

// Brings the log page ("日志中心") to the front, the page that costs the most during a flood.
inline void showLogPage(QWidget& window)
{
    window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(1);
    QApplication::processEvents();
}

// The figure a run of this bench with "--memory argument" prints, in a fresh process, so that no earlier run's heap
// is in it.
inline double memoryGrowthInFreshProcess(const QString& argument)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QApplication::applicationFilePath(), { QStringLiteral("--memory"), argument });
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "memory run failed\n");
        std::exit(1);
    }
    return child.readAllStandardOutput().trimmed().toDouble();
}

} // namespace bench

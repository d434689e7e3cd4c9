#pragma once

#include "AppSettings.h"
#include "JournalEcho.h"
#include "LogFeed.h"
#include "LogWriter.h"
#include "ProcessUsage.h"
#include "ServiceCenter.h"
#include "ServiceControl.h"
#include "ServiceInfo.h"
#include "ServiceManage.h"
#include "UsageMonitor.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// The application without its window: builds and owns the settings, the log files, the supervisor, the usage
// sampler and the service center with its API, and ends them in the reverse order. A window, or nothing, observes
// it through its signals and the supervisor's, and sends it commands; the API's actions reach it the same way. Lives
// on the thread of the application's event loop; its commands belong to that thread.
class AppCore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppCore)

public:
    // Port of the service center, or kNoServiceCenter to run without one.
    static constexpr int kNoServiceCenter = -1;
    static constexpr int kDefaultCenterPort = 7799;
    // How often the running services' usage is sampled.
    static constexpr int kUsageIntervalMs = 1000;

    struct Options {
        // Holds etc/; empty means the executable's folder.
        QString appDir;
        // Where the log files go unless etc/comm.conf says otherwise; empty means logs/ in appDir.
        QString logsDir;
        int centerPort = kDefaultCenterPort;
        // The services' lines on standard output as a journal takes them (JournalEcho), rather than as the
        // window's debug lines.
        bool journal = false;
    };

    // What a reload does with a service that runs and whose program, arguments, folder, environment or encoding
    // changed: it goes on until its next start, or it is restarted at once.
    enum class ChangedRuns { UntilNextStart, RestartNow };

    // What a reload found, and the line that tells of it.
    struct Reload {
        ServiceManage::ConfigChanges changes;
        QStringList restarted; // of changes.changed
        QString text;
    };

    // Reads comm.conf and service.conf and builds every part, but starts nothing: see start().
    explicit AppCore(const Options& options, QObject* parent = nullptr);
    // Stops serving, then ends every service and joins the supervisor, then writes the last log lines.
    ~AppCore() override;

    // Starts the service center and the services marked autostart; separate from construction so that observers
    // connect before the first signal.
    void start();

    QString appDir() const { return m_appDir; }
    const AppSettings& settings() const { return m_settings; }
    // Why nothing can be written in the logs folder, as found at construction; empty when it can be.
    const QString& logFolderProblem() const { return m_logFolderProblem; }
    // Whether etc/service.conf could be loaded at construction.
    bool configLoaded() const { return m_configLoaded; }
    ServiceManage& supervisor() { return m_supervisor; }
    const ServiceManage& supervisor() const { return m_supervisor; }
    LogWriter& logFiles() { return m_logFiles; }
    ServiceControl& control() { return *m_control; }
    // Null when the core runs without one.
    ServiceCenter* center() const { return m_center.get(); }
    // The newest lines for a viewer, kept up to capacity lines; made by the first call, which sets the capacity.
    LogFeed& logFeed(int capacity);

    // Commands: a service switched on, off, or both, as a click on its switch does.
    void startService(const QString& id);
    void stopService(const QString& id);
    void restartService(const QString& id);
    // Every service asked to stop at once, each given its own stop timeout.
    void stopAll();
    // Reads comm.conf and service.conf again; services that did not change are not touched.
    Reload reload(ChangedRuns changedRuns = ChangedRuns::UntilNextStart);
    // Why the record cannot be saved as it is: the services its dependsOn would make depend on each other in a
    // cycle, by name. Empty when it can.
    QString dependencyProblem(const ServiceInfo& record) const;
    // Refused, with nothing changed, when dependencyProblem() tells why; else the table changes either way, and
    // false tells that etc/service.conf could not be written.
    bool addService(const ServiceInfo& record);
    bool editService(const QString& id, const ServiceInfo& record);
    // Stops it first.
    bool deleteService(const QString& id);
    // Every service stopped, then the event loop left with 0.
    void quit();

signals:
    // A command turns a service on or off, before the supervisor is asked: its switch follows.
    void serviceWanted(const QString& id, bool on);
    void serviceAdded(const ServiceInfo& record);
    void serviceEdited(const QString& id, const ServiceInfo& record);
    void serviceRemoved(const QString& id);
    void reloaded(const AppCore::Reload& reload);
    // One pass of the sampler, by service id: the services that ran then and were measured.
    void usageSampled(const QHash<QString, ProcessUsage>& byService);

private:
    void reportProblems() const;
    void checkLogFolder();
    void carryOut(ServiceControl::Action action, const QString& id);
    // The API's change of a service: saved whole, or refused with nothing changed.
    ServiceControl::EditResult editFromApi(ServiceControl::Edit edit, const QString& id, const ServiceInfo& record);
    void sampleUsage();
    void takeUsage(const ProcessUsages& usages);
    QString describe(const Reload& reload, const ServiceMap& before) const;

    const QString m_appDir;
    AppSettings m_settings;
    // The log files, the feed and the control outlive the supervisor: its runners write and push until it has
    // joined them, and the writer's end writes what the last of them handed over.
    LogWriter m_logFiles;
    std::unique_ptr<LogFeed> m_feed;
    std::unique_ptr<ServiceControl> m_control;
    std::unique_ptr<JournalEcho> m_journal;
    ServiceManage m_supervisor;
    bool m_configLoaded = false;
    QString m_logFolderProblem;
    UsageMonitor m_usage;
    QTimer m_usageTimer;
    std::unique_ptr<ServiceCenter> m_center;
};

Q_DECLARE_METATYPE(AppCore::Reload)

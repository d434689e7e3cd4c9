#pragma once

#include "ConfigFile.h"
#include "LogSettings.h"
#include "OutputBlock.h"
#include "ProcessState.h"
#include "ServiceInfo.h"
#include "ServiceStatus.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class LogWriter;
class ProcessGuard;
class ProcessTree;

// Owns the table of services, keeps it and etc/service.conf in step, and runs every started service on a runner
// thread of its own: launch, read and decode the output, report the end, and launch again after a pause when its
// restart policy asks. A stop asks the program to end and kills its tree once the service's stop timeout has passed;
// a watchdog thread, there only while some stop waits, keeps those deadlines, as the runners are blocked reading.
// All operations belong to the GUI thread, but serviceMap(), serviceOrder(), status() and statuses(), which any thread
// may call.
// sigProcessStateEvent, sigConsoleOutput and sigOutput are emitted on runner threads, never with the lock held.
// The destructor stops every service as stopService does, all at once, and returns when the last has ended: within
// the longest stop timeout. Signals may still be emitted until it returns.
class ServiceManage final : public QObject
{
    Q_OBJECT
public:
    // The pause of a service that sets no restartDelay.
    static constexpr int kRestartPauseMs = ServiceSettings::kDefaultRestartDelayMs;
    // An unfinished line is handed on after this much quiet, so a prompt without a line end still shows.
    static constexpr int kQuietFlushMs = 50;

    // What reloadConfig() found, by id. Nothing changes when the file could not be loaded.
    struct ConfigChanges {
        bool loaded = false;
        QStringList added; // now in the table; those with autostart have been started
        QStringList removed; // stopped and gone from the table
        QStringList changed; // their new settings take effect at their next start
    };

    // appDir holds etc/service.conf and is where a bare program name is looked for; empty means the executable's.
    explicit ServiceManage(const QString& appDir = QString());
    ~ServiceManage() override;
    Q_DISABLE_COPY_MOVE(ServiceManage)

    bool loadConfig();
    // Reads etc/service.conf again, after a hand edit, and brings the table in line with it without touching a
    // service that did not change.
    ConfigChanges reloadConfig();
    // A copy taken under the lock; the run-time fields are a snapshot, and process must never be dereferenced.
    ServiceMap serviceMap() const;
    // The ids in the order of the file: as it was last loaded, then those added since, in the order they were added.
    QStringList serviceOrder() const;
    // The results tell whether etc/service.conf was written; the table changes either way.
    bool addService(const ServiceInfo& info);
    bool editService(const QString& id, const ServiceInfo& info);
    bool deleteService(const QString& id);
    // Where every output line and every start and exit text also go, and whether output lines are also debug lines;
    // files may be none, and must outlive the supervisor. Before the first start: the runners read both unlocked.
    void setLogging(const LogSettings& settings, LogWriter* files);
    void startService(const QString& id);
    void stopService(const QString& id);
    // True from the end of a run that will be followed by another until that one starts or the service is let go.
    bool isRestartPending(const QString& id) const;
    // True while a run goes on, and from the end of one that another follows until that one ends: what the service's
    // switch shows. Without a gap, so that an end reported late never turns off a service that already runs again.
    bool isSwitchedOn(const QString& id) const;
    // Thread-safe snapshots; an id not in the table reads as stopped.
    ServiceStatus status(const QString& id) const;
    QMap<QString, ServiceStatus> statuses() const;

signals:
    void sigProcessStateEvent(QString srv_name, ProcessState state);
    // Every line of output and every start, exit and give-up text, one signal a line, under the service's name. The
    // lines are decoded and sent only while something is connected to it.
    void sigConsoleOutput(QString srv_name, QString output);
    // The same lines and texts, one signal per read of the output with every line that read completed, in UTF-8 and
    // with the time it was read: the cheap way to take every line. Connected directly, a receiver runs on the
    // runner's thread and holds up its reading; it keeps the block's bytes without copying them.
    void sigOutput(const OutputBlock& block);
    // After every change of a service's status, from the thread that made it (a runner, or the GUI thread for a
    // stop), with the lock not held. One at a time and each taken as it is sent, so the last one a receiver gets,
    // queued or direct, holds the service's current status. Not sent for a service no longer in the table.
    void sigServiceStatusChanged(QString id, ServiceStatus status);

private:
    struct Runner;
    struct RunPlan;
    struct RunEnd;
    struct Tracked;

    void runService(const QString& id, Runner& runner);
    void runOnce(const QString& id, Runner& runner);
    bool takeRunPlan(const QString& id, Runner& runner, RunPlan& plan);
    void adopt(const QString& id, Runner& runner, ProcessTree& tree);
    void readOutput(ProcessTree& tree, const QString& id, Runner& runner, const QString& encode, QStringList& tail);
    QString endRun(const QString& id, Runner& runner, const RunEnd& end);
    bool nextRun(const QString& id, Runner& runner);
    QString currentName(const QString& id, Runner& runner);
    // The runner's side of the log and the signals: the lines of a read, the end of a read, a text of the
    // supervisor's own.
    void handOut(const OutputBlock& block);
    void handLines(const QString& id, qint64& counted);
    void logText(const QString& id, const QString& text);
    void tellText(const QString& id, Runner& runner, const QString& text);
    void reapFinishedRunners();

    // These expect m_mutex held.
    bool requestStop(const QString& id);
    void askToEnd(Runner& runner);
    Tracked* tracked(const QString& id);
    ServiceStatus statusLocked(const QString& id) const;
    void startWatchdog();

    void watchStops();
    void announce(const QString& id);

    const QString m_appDir;
    ConfigFile m_config;
    std::unique_ptr<ProcessGuard> m_guard;
    LogSettings m_logSettings;
    LogWriter* m_logFiles = nullptr;

    // Guards the table, the runners and their fields, the statuses and the watchdog; never held while a signal is
    // emitted or a thread is joined, but a watchdog that has let go of it for good. A standard mutex, not QMutex, so
    // that ThreadSanitizer sees every acquire and release.
    mutable std::mutex m_mutex;
    ServiceMap m_table;
    QStringList m_order; // the table's ids, as serviceOrder() gives them
    std::map<QString, std::unique_ptr<Runner>> m_runners;
    std::map<QString, Tracked> m_tracked;
    bool m_closing = false;
    std::thread m_watchdog;
    bool m_watchdogRuns = false;
    std::condition_variable m_watchdogWake; // a new deadline, or one that is no longer needed
    // Held from taking a status to sending it, so that statuses are sent in the order they were taken. Recursive,
    // for a receiver connected directly that stops a service.
    std::recursive_mutex m_announcing;
};

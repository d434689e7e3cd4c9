#pragma once

#include "ConfigFile.h"
#include "ConsoleLines.h"
#include "LogSettings.h"
#include "OutputBlock.h"
#include "ProbeRun.h"
#include "ProcessState.h"
#include "ProcessTree.h"
#include "ServiceInfo.h"
#include "ServiceMachine.h"
#include "ServiceStatus.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class LaunchPlan;
class LogBatch;
class LogWriter;
class ProcessGuard;

// Owns the table of services, keeps it and etc/service.conf in step, and supervises every started service: launch,
// read and decode the output, report the end, and launch again after a pause when its restart policy asks; a stop asks
// the program to end and kills its tree once the service's stop timeout has passed. One loop on a thread of its own
// does it all: it owns each service's ServiceMachine and waits on every run's output, every process end and every
// timer at once. The operations post their command to the loop and return once it has been carried out.
// All operations belong to the GUI thread, but serviceMap(), serviceOrder(), isRestartPending(), isSwitchedOn(),
// status() and statuses(), which any thread may call: they read what the loop publishes.
// sigProcessStateEvent, sigConsoleOutput, sigOutput and sigServiceStatusChanged are emitted on the loop's thread,
// never with the lock held; a receiver connected directly may call the operations, whose effect then follows once
// the event that emitted the signal has been handled.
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
    // A copy taken under the lock; the run-time fields are a snapshot of each service's state.
    ServiceMap serviceMap() const;
    // The ids in the order of the file: as it was last loaded, then those added since, in the order they were added.
    QStringList serviceOrder() const;
    // The results tell whether etc/service.conf was written; the table changes either way.
    bool addService(const ServiceInfo& info);
    bool editService(const QString& id, const ServiceInfo& info);
    bool deleteService(const QString& id);
    // Where every output line and every start and exit text also go, and whether output lines are also debug lines;
    // files may be none, and must outlive the supervisor. Before the first start: the loop reads both unlocked.
    void setLogging(const LogSettings& settings, LogWriter* files);
    void startService(const QString& id);
    void stopService(const QString& id);
    // A stop and a start: what depends on it is ended first, as by a stop, and what of that was switched on follows it
    // again once it is ready.
    void restartService(const QString& id);
    // True from the end of a run that will be followed by another until that one starts or the service is let go.
    bool isRestartPending(const QString& id) const;
    // Whether the service is wanted: what its switch shows. Off from a stop on; on through a pause and through a stop
    // that a start has taken over, so that an end reported late never turns off a service that already runs again.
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
    // loop's thread and holds up every service's reading; it keeps the block's bytes without copying them.
    void sigOutput(const OutputBlock& block);
    // A line without its end yet, as it stands once the output has paused (a prompt), for a viewer to show early: one
    // line, sent again with each pause while it grows. It is in no log file and no sigOutput until it is whole, when
    // its end comes or the run ends. Also from the loop's thread.
    void sigPartialLine(const OutputBlock& block);
    // After every change of a service's status, from the loop's thread, with the lock not held. One at a time and
    // each taken as it is sent, so the last one a receiver gets, queued or direct, holds the service's current
    // status. Not sent for a service no longer in the table.
    void sigServiceStatusChanged(QString id, ServiceStatus status);
    // Where a launch found its program and what it runs, as lines under the service's name, from the loop's thread.
    // While something is connected, they go there only: otherwise standard output gets the path found, the debug
    // log the rest.
    void sigLaunchDetails(const OutputBlock& block);

private:
    struct Loop;
    struct Run;
    struct Service;
    struct Published;

    // Runs f on the loop's thread and returns once it has run.
    template <typename F> void onLoop(F&& f);

    // The loop's side; all of these run on its thread.
    Service& serviceFor(const QString& id);
    Service* findService(const QString& id);
    void handle(Service& service, const ServiceMachine::Input& input);
    void runPartial(Service& service, ConsoleLines::Block&& line, qint64 readAtMsecs);
    void settle(const QString& id, bool wasActive);
    // A copy of the table, while it holds the service.
    std::optional<ServiceMap> tableHolding(const QString& id) const;
    // The service and, first, what it depends on and is not wanted yet.
    void switchOn(const ServiceMap& table, const QString& id);
    // The service and, first, what depends on it; gives those of them that were wanted, dependencies first.
    QStringList switchOff(const ServiceMap& table, const QString& id);
    void launch(Service& service);
    void tellLaunch(const ServiceInfo& record, const LaunchPlan& plan, const QString& resolvedIn);
    void beginRun(Service& service);
    void runLines(Service& service, ConsoleLines::Block&& lines, qint64 readAtMsecs);
    void runReadDone(Service& service);
    void runNotice(Service& service, const ProcessTree::Notice& notice);
    void runEnded(Service& service, bool launched);
    // The lines of a read to the log writer, never waiting for it: a service whose lines find no room is read no
    // more until they have gone, or been dropped once the writer has hung for its stall time.
    void giveLines(Service& service);
    // Whether the batch was left for want of room.
    bool offerLines(const QString& id, LogBatch& batch);
    void retryHeld();
    void watchStall();
    void setTimer(Service& service, const std::optional<ServiceMachine::Timer>& timer);
    void announce(Service& service);
    QString missingDependency(const Service& service) const;
    bool dependentRuns(const QString& id) const;
    void tellDependencies();
    void watchReady(Service& service);
    void watchHealth(Service& service);
    ProbeRun::Context probeContext(const Service& service, const ReadyProbe& probe) const;
    bool publish(Service& service);
    void updateRecord(const ServiceInfo& info);
    void checkClosed();
    // The loop's side of the log and the signals: the lines of a read, the end of a read, a text of the
    // supervisor's own.
    void handOut(const OutputBlock& block);
    void sayText(const QString& id, const QString& name, const QString& text);
    void logText(const QString& id, const QString& text, qint64 at);
    void tellText(const QString& id, const QString& name, const QString& text, qint64 at);

    // Expects m_mutex held.
    ServiceStatus statusLocked(const QString& id) const;

    const QString m_appDir;
    ConfigFile m_config;
    std::unique_ptr<ProcessGuard> m_guard;
    LogSettings m_logSettings;
    LogWriter* m_logFiles = nullptr;

    // Guards the table, the order and what the loop publishes; never held while a signal is emitted. A standard
    // mutex, not QMutex, so that ThreadSanitizer sees every acquire and release.
    mutable std::mutex m_mutex;
    ServiceMap m_table;
    QStringList m_order; // the table's ids, as serviceOrder() gives them
    std::map<QString, Published> m_published;

    // The loop's own, touched on its thread only.
    std::map<QString, std::unique_ptr<Service>> m_services;
    bool m_closing = false;
    int m_handling = 0; // inside a transition: a command that comes meanwhile waits for it to end
    bool m_dependencyCheckPosted = false;
    quint64 m_runs = 0;
    std::vector<QString> m_held; // services whose lines wait for room, in the order they came
    quint64 m_heldProgress = 0; // the writer's progress when the stall timer was last set
    bool m_roomAsked = false;
    std::promise<void> m_closed;
    bool m_closedSet = false;
    std::unique_ptr<Loop> m_loop;
};

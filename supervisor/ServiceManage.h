#pragma once

#include "ConfigFile.h"
#include "ProcessState.h"
#include "ServiceInfo.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class ProcessGuard;
class ProcessTree;

// Owns the table of services, keeps it and etc/service.conf in step, and runs every started service on a runner
// thread of its own: launch, read and decode the output, report the end, and launch again after a pause when asked.
// All operations belong to the GUI thread. Both signals are emitted on runner threads, never with the lock held.
// The destructor ends every child and joins every runner; signals may still be emitted until it returns.
class ServiceManage final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRestartPauseMs = 3000;
    // An unfinished line is handed on after this much quiet, so a prompt without a line end still shows.
    static constexpr int kQuietFlushMs = 50;

    // appDir holds etc/service.conf and is where a bare program name is looked for; empty means the executable's.
    explicit ServiceManage(const QString& appDir = QString());
    ~ServiceManage() override;
    Q_DISABLE_COPY_MOVE(ServiceManage)

    bool loadConfig();
    // A copy taken under the lock; the run-time fields are a snapshot, and process must never be dereferenced.
    ServiceMap serviceMap() const;
    // The results tell whether etc/service.conf was written; the table changes either way.
    bool addService(const ServiceInfo& info);
    bool editService(const QString& id, const ServiceInfo& info);
    bool deleteService(const QString& id);
    void startService(const QString& id);
    void stopService(const QString& id);
    // True from the end of a run that will be followed by another until that one starts or the service is let go.
    bool isRestartPending(const QString& id) const;

signals:
    void sigProcessStateEvent(QString srv_name, ProcessState state);
    void sigConsoleOutput(QString srv_name, QString output);

private:
    struct Runner;
    struct RunPlan;

    void runService(const QString& id, Runner& runner);
    void runOnce(const QString& id, Runner& runner);
    bool takeRunPlan(const QString& id, Runner& runner, RunPlan& plan);
    void readOutput(ProcessTree& tree, const QString& id, Runner& runner, const QString& encode);
    bool nextRun(const QString& id, Runner& runner);
    QString currentName(const QString& id, Runner& runner);
    void reapFinishedRunners();

    const QString m_appDir;
    ConfigFile m_config;
    std::unique_ptr<ProcessGuard> m_guard;

    // Guards the table, the runners and their fields; never held while a signal is emitted or a thread is joined.
    // A standard mutex, not QMutex, so that ThreadSanitizer sees every acquire and release.
    mutable std::mutex m_mutex;
    ServiceMap m_table;
    std::map<QString, std::unique_ptr<Runner>> m_runners;
    bool m_closing = false;
};

#pragma once

#include "LogTail.h"
#include "LogWriter.h"
#include "OutputTap.h"
#include "ProcessUsage.h"
#include "ServiceInfo.h"
#include "ServiceManage.h"
#include "ServiceStatus.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the service center's API may see of the supervisor and do with it. Reads are snapshots any thread may take;
// an action is carried out on the thread the object lives on, the supervisor's, as the window's own are. Made by
// the window, which stops the center before this goes, and lets it outlive the supervisor, as the log feed does, so
// that the runners have been joined before the connection to them goes.
class ServiceControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceControl)

public:
    enum class Action { Start, Stop, Restart };

    // What the process tree of a service takes, once someone measures it; unknown values stay unset.
    struct Usage {
        std::optional<double> cpuPercent;
        std::optional<double> cpuSeconds; // of every run measured since Tendwell started
        std::optional<qint64> residentBytes;
    };

    // One pass's figures for the program of a service's current run.
    struct Sample {
        qint64 program = 0;
        ProcessUsage usage;
    };

    struct Snapshot {
        QStringList order; // the rows' order
        ServiceMap services;
        QMap<QString, ServiceStatus> statuses;
        QMap<QString, Usage> usage;
    };

    // How an action is carried out; without one, the switch is requested and the supervisor called here.
    using Carrier = std::function<void(Action action, const QString& id)>;
    // How a reload is carried out; without one, the supervisor reloads the file.
    using Reloader = std::function<ServiceManage::ConfigChanges()>;

    enum class Edit { Add, Replace, Remove };
    struct EditResult {
        enum Outcome { Done, NotFound, Refused, Invalid };
        Outcome outcome = Refused;
        QString id; // Done: the service's
        QString reason; // Refused, Invalid: why, and nothing changed
    };
    // How a service is added, replaced or removed, etc/service.conf with it; without one, none is.
    using Editor = std::function<EditResult(Edit edit, const QString& id, const ServiceInfo& record)>;

    // files may be null: then no service has history.
    ServiceControl(ServiceManage& manage, LogWriter* files, QObject* parent = nullptr, Carrier carrier = nullptr,
                   Reloader reloader = nullptr, Editor editor = nullptr);
    ~ServiceControl() override;

    // Any thread.
    Snapshot snapshot() const;
    // The id the table holds for an id given with or without braces, or an empty text.
    QString findId(const QString& given) const;
    // Carries the action out on this object's thread and then calls done there, with false when the service is
    // not (or no longer) in the table.
    void act(Action action, const QString& id, std::function<void(bool found)> done);
    // Reads etc/service.conf again on this object's thread, then calls done there with what changed.
    void reload(std::function<void(const ServiceManage::ConfigChanges& changes)> done);
    // Adds a service (id is then ignored), replaces one's members or removes it, on this object's thread, then calls
    // done there.
    void edit(Edit edit, const QString& id, const ServiceInfo& record, std::function<void(const EditResult&)> done);
    // Makes a service's new members from its current ones on this object's thread, false with the reason when they
    // are not valid.
    using Merge = std::function<bool(const ServiceInfo& current, ServiceInfo* record, std::string* problem)>;
    // Replaces a service's members with what merge makes of them, then calls done there.
    void update(const QString& id, Merge merge, std::function<void(const EditResult&)> done);
    // The service's log files as they are once everything handed to the writer is written; no files without a writer.
    LogWriter::Tail openLog(const QString& id) const;
    // One pass of the usage sampler, by service id. A service in it shows its figures, its processor time that of
    // the runs before and the current run's so far; one not in it runs no more and shows none, its processor time
    // so far still counted. A service no longer in the table has no figures at all, even in a pass taken before it
    // left.
    void takeUsage(const QHash<QString, Sample>& byService);
    OutputTap& tap() { return *m_tap; }

signals:
    // Before the supervisor is asked to start (on) or stop (off) a service: the window turns the row's switch, so
    // that an action from outside looks and behaves as a click on it.
    void switchRequested(const QString& id, bool on);

private:
    // Queued for this object's thread.
    void post(std::function<void()> task);
    // Invoked by name, so that the queued call is made and read inside Qt: one whose slot object our code makes on
    // the center's thread and reads here looks to ThreadSanitizer like a race, Qt's queue being invisible to it.
    Q_INVOKABLE void carryOutPending();
    void carryOut(Action action, const QString& id);
    // Drops the figures of the services that have left the table, so that one added later, under any name or id,
    // starts with none.
    void forgetGone();
    // The same with the table read already and m_usageMutex held.
    void forgetGoneLocked(const QStringList& table);

    ServiceManage& m_manage;
    LogWriter* const m_files;
    const Carrier m_carrier;
    const Reloader m_reloader;
    const Editor m_editor;
    // Shared with the connection to the runners, which may be sending a line while this object goes.
    const std::shared_ptr<OutputTap> m_tap;
    // Actions and reloads on their way to this object's thread, handed over under a standard mutex, which
    // ThreadSanitizer sees as it cannot see Qt's event queue.
    std::mutex m_pendingMutex;
    std::vector<std::function<void()>> m_pending;
    // The processor time of a service's runs: the current one's as its sampler last saw it, and the ended ones'.
    struct RunTime {
        qint64 program = 0;
        double current = 0;
        double ended = 0;
    };

    mutable std::mutex m_usageMutex;
    QMap<QString, Usage> m_usage;
    QMap<QString, RunTime> m_runTimes;
};

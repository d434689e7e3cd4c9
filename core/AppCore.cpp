#include "AppCore.h"

#include "DependencyGraph.h"
#include "LogFolder.h"
#include "Product.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QUuid>

namespace
{

QString resolvedAppDir(const QString& appDir)
{
    return appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
}

// What makes a run: a change of anything else (the name, the restart policy, the stop timeout) needs no new one.
bool runsTheSame(const ServiceInfo& a, const ServiceInfo& b)
{
    return a.bin == b.bin && a.args == b.args && a.encode == b.encode && a.settings.workdir == b.settings.workdir
        && a.settings.argv == b.settings.argv && a.settings.env == b.settings.env;
}

QString resolvedLogsDir(const QString& appDir, const QString& logsDir)
{
    return logsDir.isEmpty() ? appDir + QStringLiteral("/logs") : logsDir;
}

} // namespace

AppCore::AppCore(const Options& options, QObject* parent)
    : QObject(parent)
    , m_appDir(resolvedAppDir(options.appDir))
    , m_settings(AppSettings::read(m_appDir, resolvedLogsDir(m_appDir, options.logsDir)))
    , m_logFiles(m_settings.log.dir, m_settings.log.limits)
    , m_supervisor(m_appDir)
{
    qRegisterMetaType<AppCore::Reload>();
    reportProblems();
    checkLogFolder();
    m_control = std::make_unique<ServiceControl>(
        m_supervisor, &m_logFiles, nullptr,
        [this](ServiceControl::Action action, const QString& id) { carryOut(action, id); },
        [this] { return reload(ChangedRuns::RestartNow).changes; },
        [this](ServiceControl::Edit edit, const QString& id, const ServiceInfo& record) {
            return editFromApi(edit, id, record);
        });
    LogSettings supervised = m_settings.log;
    if (options.journal) {
        if (supervised.echoServiceOutput)
            m_journal = std::make_unique<JournalEcho>(m_supervisor);
        supervised.echoServiceOutput = false;
    }
    m_supervisor.setLogging(supervised, &m_logFiles);
    m_configLoaded = m_supervisor.loadConfig();

    connect(&m_usage, &UsageMonitor::sampled, this, &AppCore::takeUsage);
    m_usageTimer.setInterval(kUsageIntervalMs);
    connect(&m_usageTimer, &QTimer::timeout, this, &AppCore::sampleUsage);
    if (options.centerPort != kNoServiceCenter)
        m_center = std::make_unique<ServiceCenter>(options.centerPort, m_appDir, m_control.get(), m_settings.center);
}

AppCore::~AppCore()
{
    // Nothing reaches the control once the center has stopped; the members then go in reverse: the sampler, the
    // supervisor (every service ended, its runners joined), the control, the feed and the log files.
    if (m_center)
        m_center->stop();
    disconnect(&m_usage, nullptr, this, nullptr);
}

void AppCore::start()
{
    if (m_center) {
        // Every client carries the built-in key and vector, so with them any client can read the passwords others
        // send.
        if (m_settings.center.cipher.usesBuiltInDefault())
            qDebug() << "login passwords are enciphered with the built-in cipherKey and cipherIv, which every client "
                        "has: set your own in etc/comm.conf";
        m_center->start();
    }
    m_usageTimer.start();
    const ServiceMap services = m_supervisor.serviceMap();
    for (const ServiceInfo& record : services) {
        if (record.autostart)
            m_supervisor.startService(record.id);
    }
}

void AppCore::reportProblems() const
{
    for (const QString& problem : m_settings.problems)
        qDebug().noquote() << "etc/comm.conf:" << problem;
}

// Once at start: the log names the folder the files go to, and says when it cannot be written, before any service
// has a line to lose.
void AppCore::checkLogFolder()
{
    const LogSettings& log = m_settings.log;
    const QString dir = QDir::toNativeSeparators(log.dir);
    const QString where = QStringLiteral("services' logs in %1%2")
                              .arg(dir, log.dirSet ? QStringLiteral(" (logDir of etc/comm.conf)") : QString());
    QString reason;
    if (!LogFolder::prepare(log.dir, &reason)) {
        qDebug().noquote() << where << "cannot be written:" << reason;
        m_logFolderProblem = reason;
        return;
    }
    qDebug().noquote() << where;
    // The default folder is Tendwell's own; one that logDir names is the operator's, mode and all.
    if (!log.dirSet && LogFolder::narrow(log.dir))
        qDebug().noquote() << "services' logs in" << dir << "were open to other users; now only to this one";
}

LogFeed& AppCore::logFeed(int capacity)
{
    if (!m_feed) {
        m_feed = std::make_unique<LogFeed>(capacity);
        // On the runner threads: the feed takes the lines of each read, undecoded, and hands the newest on.
        LogFeed* const feed = m_feed.get();
        connect(
            &m_supervisor, &ServiceManage::sigOutput, feed,
            [feed](const OutputBlock& block) {
                feed->pushLines(block.name, block.utf8, block.lines, block.readAtMsecs, block.colours);
            },
            Qt::DirectConnection);
        // A prompt shows before its line end comes; the whole line follows through sigOutput.
        connect(
            &m_supervisor, &ServiceManage::sigPartialLine, feed,
            [feed](const OutputBlock& block) {
                feed->pushLines(block.name, block.utf8, block.lines, 0, block.colours);
            },
            Qt::DirectConnection);
    }
    return *m_feed;
}

void AppCore::startService(const QString& id)
{
    carryOut(ServiceControl::Action::Start, id);
}

void AppCore::stopService(const QString& id)
{
    carryOut(ServiceControl::Action::Stop, id);
}

void AppCore::restartService(const QString& id)
{
    carryOut(ServiceControl::Action::Restart, id);
}

// A restart ends the current run within its stop timeout and starts the next as soon as it has; what depends on the
// service and ran follows it again.
void AppCore::carryOut(ServiceControl::Action action, const QString& id)
{
    switch (action) {
    case ServiceControl::Action::Start:
        emit serviceWanted(id, true);
        m_supervisor.startService(id);
        break;
    case ServiceControl::Action::Stop:
        emit serviceWanted(id, false);
        m_supervisor.stopService(id);
        break;
    case ServiceControl::Action::Restart:
        emit serviceWanted(id, false);
        emit serviceWanted(id, true);
        m_supervisor.restartService(id);
        break;
    }
}

// A stop only asks, so the services end side by side, the slowest within its own stop timeout.
void AppCore::stopAll()
{
    for (const QString& id : m_supervisor.serviceOrder())
        stopService(id);
}

void AppCore::quit()
{
    stopAll();
    QCoreApplication::exit(0);
}

AppCore::Reload AppCore::reload(ChangedRuns changedRuns)
{
    // What the running parts were built with stays; the rest of comm.conf applies at once.
    AppSettings reread = AppSettings::read(m_appDir, m_settings.log.dir);
    reread.log = m_settings.log;
    reread.center = m_settings.center;
    m_settings = std::move(reread);
    reportProblems();

    const ServiceMap before = m_supervisor.serviceMap();
    Reload reload;
    reload.changes = m_supervisor.reloadConfig();
    if (changedRuns == ChangedRuns::RestartNow) {
        const ServiceMap after = m_supervisor.serviceMap();
        for (const QString& id : reload.changes.changed) {
            if (m_supervisor.status(id).state == ServiceStatus::State::Running
                && !runsTheSame(before.value(id), after.value(id))) {
                restartService(id);
                reload.restarted << id;
            }
        }
    }
    reload.text = describe(reload, before);
    qDebug().noquote() << reload.text;
    emit reloaded(reload);
    return reload;
}

QString AppCore::describe(const Reload& reload, const ServiceMap& before) const
{
    const ServiceManage::ConfigChanges& changes = reload.changes;
    if (!changes.loaded)
        return QStringLiteral("重新加载配置失败：无法读取 %1，服务保持不变")
            .arg(QDir::toNativeSeparators(Product::etcFile(m_appDir, Product::kServiceConf)));
    const ServiceMap after = m_supervisor.serviceMap();
    const auto names = [](const QStringList& ids, const ServiceMap& services) {
        QStringList listed;
        for (const QString& id : ids)
            listed << services.value(id).name;
        return listed.join(QStringLiteral("、"));
    };
    QStringList later = changes.changed;
    for (const QString& id : reload.restarted)
        later.removeOne(id);
    QStringList parts;
    if (!changes.added.isEmpty())
        parts << QStringLiteral("新增 %1 个服务（%2）").arg(changes.added.size()).arg(names(changes.added, after));
    if (!changes.removed.isEmpty())
        parts << QStringLiteral("删除 %1 个服务（%2）").arg(changes.removed.size()).arg(names(changes.removed, before));
    if (!later.isEmpty())
        parts << QStringLiteral("修改 %1 个服务（%2，下次启动时生效）").arg(later.size()).arg(names(later, after));
    if (!reload.restarted.isEmpty())
        parts << QStringLiteral("修改并重启 %1 个服务（%2）")
                     .arg(reload.restarted.size())
                     .arg(names(reload.restarted, after));
    return QStringLiteral("重新加载配置：")
        + (parts.isEmpty() ? QStringLiteral("没有变化") : parts.join(QStringLiteral("，")));
}

QString AppCore::dependencyProblem(const ServiceInfo& record) const
{
    ServiceMap table = m_supervisor.serviceMap();
    table.insert(record.id, record);
    QStringList names;
    for (const QString& id : DependencyGraph::cycle(table))
        names.append(table.value(id).name);
    if (names.isEmpty())
        return {};
    return QStringLiteral("服务之间的依赖形成循环：%1").arg(DependencyGraph::describe(names));
}

bool AppCore::addService(const ServiceInfo& record)
{
    const QString problem = dependencyProblem(record);
    if (!problem.isEmpty()) {
        qDebug().noquote() << "service" << record.id << "not saved:" << problem;
        return false;
    }
    const bool saved = m_supervisor.addService(record);
    emit serviceAdded(record);
    return saved;
}

bool AppCore::editService(const QString& id, const ServiceInfo& record)
{
    ServiceInfo edited = record;
    edited.id = id;
    const QString problem = dependencyProblem(edited);
    if (!problem.isEmpty()) {
        qDebug().noquote() << "service" << id << "not saved:" << problem;
        return false;
    }
    const bool saved = m_supervisor.editService(id, record);
    emit serviceEdited(id, record);
    return saved;
}

bool AppCore::deleteService(const QString& id)
{
    m_supervisor.stopService(id);
    const bool saved = m_supervisor.deleteService(id);
    emit serviceRemoved(id);
    return saved;
}

// The window's save path; where it fails the table is put back as it was, since a client is told "refused" and must
// find nothing changed.
ServiceControl::EditResult AppCore::editFromApi(ServiceControl::Edit edit, const QString& id, const ServiceInfo& record)
{
    using Result = ServiceControl::EditResult;
    const QString notWritten = QStringLiteral("etc/service.conf was not written (it is missing, cannot be read or "
                                              "written, is not laid out as Tendwell writes it, or holds bytes that "
                                              "are not UTF-8)");
    ServiceInfo given = record;
    given.id = edit == ServiceControl::Edit::Add ? QUuid::createUuid().toString(QUuid::WithBraces) : id;
    const ServiceInfo before = m_supervisor.serviceMap().value(id);
    switch (edit) {
    case ServiceControl::Edit::Add:
        if (!m_supervisor.addService(given)) {
            m_supervisor.deleteService(given.id);
            return { Result::Refused, QString(), notWritten + QStringLiteral("; nothing changed") };
        }
        emit serviceAdded(given);
        break;
    case ServiceControl::Edit::Replace:
        if (!m_supervisor.editService(id, given)) {
            m_supervisor.editService(id, before);
            return { Result::Refused, QString(), notWritten + QStringLiteral("; nothing changed") };
        }
        emit serviceEdited(id, given);
        break;
    case ServiceControl::Edit::Remove:
        stopService(id);
        if (!m_supervisor.deleteService(id)) {
            m_supervisor.addService(before);
            return { Result::Refused, QString(), notWritten + QStringLiteral("; the service stays, stopped") };
        }
        emit serviceRemoved(id);
        break;
    }
    return { Result::Done, given.id, QString() };
}

void AppCore::sampleUsage()
{
    QVector<qint64> running;
    const QMap<QString, ServiceStatus> statuses = m_supervisor.statuses();
    for (const ServiceStatus& status : statuses) {
        if (status.pid > 0)
            running.append(status.pid);
    }
    // With nothing running there is nothing to measure, but the figures of what ran last must go.
    if (running.isEmpty())
        takeUsage({});
    else
        m_usage.request(running);
}

// Taken a moment ago: a service whose program has changed since gets none.
void AppCore::takeUsage(const ProcessUsages& usages)
{
    QHash<QString, ProcessUsage> byService;
    QHash<QString, ServiceControl::Sample> samples;
    const QMap<QString, ServiceStatus> statuses = m_supervisor.statuses();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        const auto found = it->pid > 0 ? usages.constFind(it->pid) : usages.constEnd();
        if (found == usages.constEnd())
            continue;
        byService.insert(it.key(), *found);
        samples.insert(it.key(), { found.key(), *found });
    }
    m_control->takeUsage(samples);
    emit usageSampled(byService);
}

#include "ServiceControl.h"

#include "LogWriter.h"
#include "ServiceManage.h"

namespace
{

QString withoutBraces(const QString& id)
{
    if (id.size() >= 2 && id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')))
        return id.mid(1, id.size() - 2);
    return id;
}

} // namespace

ServiceControl::ServiceControl(ServiceManage& manage, LogWriter* files, QObject* parent, Carrier carrier,
                               Reloader reloader, Editor editor)
    : QObject(parent)
    , m_manage(manage)
    , m_files(files)
    , m_carrier(std::move(carrier))
    , m_reloader(std::move(reloader))
    , m_editor(std::move(editor))
    , m_tap(std::make_shared<OutputTap>())
{
    // On the runner threads, as the lines are handed to the log writer, which numbers them as the files' readers see
    // them; without a writer, as they are sent. The tap costs nothing while nobody follows; the writer and the
    // connection hold it, so that a runner's line never meets a tap that has gone.
    if (m_files) {
        m_files->setObserver(m_tap);
        return;
    }
    connect(
        &m_manage, &ServiceManage::sigOutput, this, [tap = m_tap](const OutputBlock& block) { tap->take(block); },
        Qt::DirectConnection);
}

// The supervisor has gone first, and with it the connection to the runners.
ServiceControl::~ServiceControl() = default;

ServiceControl::Snapshot ServiceControl::snapshot() const
{
    Snapshot snapshot;
    snapshot.order = m_manage.serviceOrder();
    snapshot.services = m_manage.serviceMap();
    snapshot.statuses = m_manage.statuses();
    const std::lock_guard<std::mutex> lock(m_usageMutex);
    snapshot.usage = m_usage;
    return snapshot;
}

QString ServiceControl::findId(const QString& given) const
{
    const QString wanted = withoutBraces(given);
    if (wanted.isEmpty())
        return QString();
    const QStringList ids = m_manage.serviceOrder();
    for (const QString& id : ids) {
        if (withoutBraces(id) == wanted)
            return id;
    }
    // Ids are written in lower case, but one typed by hand may not be.
    for (const QString& id : ids) {
        if (withoutBraces(id).compare(wanted, Qt::CaseInsensitive) == 0)
            return id;
    }
    return QString();
}

void ServiceControl::act(Action action, const QString& id, std::function<void(bool found)> done)
{
    post([this, action, id, done = std::move(done)] {
        const bool found = m_manage.serviceMap().contains(id);
        if (found && m_carrier)
            m_carrier(action, id);
        else if (found)
            carryOut(action, id);
        done(found);
    });
}

void ServiceControl::reload(std::function<void(const ServiceManage::ConfigChanges& changes)> done)
{
    post([this, done = std::move(done)] {
        const ServiceManage::ConfigChanges changes = m_reloader ? m_reloader() : m_manage.reloadConfig();
        forgetGone();
        done(changes);
    });
}

void ServiceControl::edit(Edit edit, const QString& id, const ServiceInfo& record,
                          std::function<void(const EditResult&)> done)
{
    post([this, edit, id, record, done = std::move(done)] {
        if (!m_editor) {
            done({ EditResult::Refused, QString(), QStringLiteral("services cannot be changed here") });
            return;
        }
        if (edit != Edit::Add && !m_manage.serviceMap().contains(id)) {
            done({ EditResult::NotFound, QString(), QString() });
            return;
        }
        const EditResult result = m_editor(edit, id, record);
        forgetGone();
        done(result);
    });
}

void ServiceControl::update(const QString& id, Merge merge, std::function<void(const EditResult&)> done)
{
    post([this, id, merge = std::move(merge), done = std::move(done)] {
        const ServiceMap services = m_manage.serviceMap();
        const auto current = services.constFind(id);
        if (!m_editor || current == services.constEnd()) {
            done({ m_editor ? EditResult::NotFound : EditResult::Refused, QString(),
                   m_editor ? QString() : QStringLiteral("services cannot be changed here") });
            return;
        }
        ServiceInfo record;
        std::string problem;
        if (!merge(*current, &record, &problem)) {
            done({ EditResult::Invalid, QString(), QString::fromStdString(problem) });
            return;
        }
        done(m_editor(Edit::Replace, id, record));
    });
}

void ServiceControl::post(std::function<void()> task)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(m_pendingMutex);
        first = m_pending.empty();
        m_pending.push_back(std::move(task));
    }
    // One call takes every task handed over until it runs.
    if (first)
        QMetaObject::invokeMethod(this, "carryOutPending", Qt::QueuedConnection);
}

void ServiceControl::carryOutPending()
{
    std::vector<std::function<void()>> taken;
    {
        const std::lock_guard<std::mutex> lock(m_pendingMutex);
        taken.swap(m_pending);
    }
    for (const std::function<void()>& task : taken)
        task();
}

// As the row's switch: turned on or off, then the supervisor asked. A restart is both, and the supervisor's own
// restart, so that what depends on the service and ran follows it again.
void ServiceControl::carryOut(Action action, const QString& id)
{
    switch (action) {
    case Action::Start:
        emit switchRequested(id, true);
        m_manage.startService(id);
        break;
    case Action::Stop:
        emit switchRequested(id, false);
        m_manage.stopService(id);
        break;
    case Action::Restart:
        emit switchRequested(id, false);
        emit switchRequested(id, true);
        m_manage.restartService(id);
        break;
    }
}

LogWriter::Tail ServiceControl::openLog(const QString& id) const
{
    if (!m_files)
        return {};
    return m_files->openTail(id);
}

void ServiceControl::forgetGone()
{
    const QStringList table = m_manage.serviceOrder();
    const std::lock_guard<std::mutex> lock(m_usageMutex);
    forgetGoneLocked(table);
}

void ServiceControl::forgetGoneLocked(const QStringList& table)
{
    for (auto it = m_usage.begin(); it != m_usage.end();)
        it = table.contains(it.key()) ? std::next(it) : m_usage.erase(it);
    for (auto it = m_runTimes.begin(); it != m_runTimes.end();)
        it = table.contains(it.key()) ? std::next(it) : m_runTimes.erase(it);
}

void ServiceControl::takeUsage(const QHash<QString, Sample>& byService)
{
    // Read before the lock is taken: the table's own lock is never held inside this one.
    const QStringList table = m_manage.serviceOrder();
    const std::lock_guard<std::mutex> lock(m_usageMutex);
    forgetGoneLocked(table);
    for (auto it = m_usage.begin(); it != m_usage.end(); ++it) {
        if (!byService.contains(it.key())) {
            it->cpuPercent.reset();
            it->residentBytes.reset();
        }
    }
    for (auto it = byService.cbegin(); it != byService.cend(); ++it) {
        if (!table.contains(it.key()))
            continue;
        const ProcessUsage& measured = it->usage;
        Usage& usage = m_usage[it.key()];
        usage.residentBytes = measured.residentBytes;
        if (measured.cpuPercent < 0)
            usage.cpuPercent.reset(); // the first pass over the program: no share yet
        else
            usage.cpuPercent = measured.cpuPercent;
        // Another program, or less time than a run's sampler ever gives back, is another run: the one before
        // ended with what it was last seen to have taken.
        RunTime& time = m_runTimes[it.key()];
        if (time.program != it->program || measured.cpuSeconds < time.current) {
            time.ended += time.current;
            time.program = it->program;
        }
        time.current = measured.cpuSeconds;
        usage.cpuSeconds = time.ended + time.current;
    }
}

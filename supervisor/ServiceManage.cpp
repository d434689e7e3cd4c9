#include "ServiceManage.h"

#include "ConsoleLines.h"
#include "DependencyGraph.h"
#include "EscapeSequences.h"
#include "HealthWatch.h"
#include "LaunchPlan.h"
#include "LineBlock.h"
#include "LogBatch.h"
#include "LogWriter.h"
#include "OutputLog.h"
#include "ProcessGuard.h"
#include "ProcessTree.h"
#include "Product.h"
#include "ReadyWatch.h"
#include "RunWatch.h"
#include "StopSignal.h"
#include "ThreadLocal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMetaMethod>
#include <QProcessEnvironment>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

using Clock = std::chrono::steady_clock;
using State = ServiceStatus::State;
using Event = ServiceMachine::Event;
using std::chrono::milliseconds;

namespace
{

// The last output lines of a run, for its status: the blocks that hold them are kept, shared, and only those lines
// are decoded, once the run has ended.
class LineTail final
{
public:
    void keep(const QByteArray& block)
    {
        m_blocks[m_next] = block;
        m_next = (m_next + 1) % kSize;
    }
    QStringList lines() const
    {
        QStringList newestFirst;
        for (int back = 1; back <= kSize && newestFirst.size() < kSize; ++back) {
            QStringList ofBlock;
            LineBlock::forEachLine(m_blocks[(m_next - back + kSize) % kSize], [&ofBlock](const char* line, int size) {
                ofBlock.append(LineBlock::decode(line, size));
            });
            while (!ofBlock.isEmpty() && newestFirst.size() < kSize)
                newestFirst.append(ofBlock.takeLast());
        }
        std::reverse(newestFirst.begin(), newestFirst.end());
        return newestFirst;
    }

private:
    // A block holds a line at least.
    static constexpr int kSize = 3;
    std::array<QByteArray, kSize> m_blocks;
    int m_next = 0;
};

// Calls f(const QString&) for each line of a block. Lines up to kReusedLineLimit are made in one reused string: a
// receiver that only reads a line costs no allocation, and one that keeps it shares the string, while the next line
// gets one of its own. Longer ones get a string each, so that no runner keeps a big buffer.
template <typename F> void forEachDecodedLine(const QByteArray& utf8, QString& reused, F&& f)
{
    constexpr int kReusedLineLimit = 1024;
    const QString text = LineBlock::decode(utf8.constData(), utf8.size());
    int begin = 0;
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), begin)) {
        const int length = end - begin;
        if (length > kReusedLineLimit) {
            f(QString(text.constData() + begin, length));
        } else {
            reused.setUnicode(text.constData() + begin, length);
            f(reused);
        }
        begin = end + 1;
    }
}

// The lines of the current read on their way to the log files: the loop's own.
const ThreadLocal<LogBatch> t_logLines;

QTextCodec* codecFor(const QString& encode, bool& warned)
{
    if (QTextCodec* codec = QTextCodec::codecForName(encode.toUtf8()))
        return codec;
    if (!warned) {
        qDebug() << "unknown encode" << encode << "- reading the output as UTF-8";
        warned = true;
    }
    return QTextCodec::codecForName("UTF-8");
}

// The second part of a run's exit text. The process object's error text reads "unknown error" when nothing failed:
// the outcome is named instead, a stop we asked for as such whatever signal it took.
QString endOutcome(const ProcessTree& tree, bool launched, bool requested)
{
    if (launched && requested)
        return QStringLiteral("已停止");
    if (launched && tree.process().exitStatus() == QProcess::NormalExit)
        return QStringLiteral("正常退出");
    return tree.errorString();
}

// What the file keeps of a service; the run-time fields are the loop's.
void assignStoredFields(ServiceInfo& record, const ServiceInfo& info)
{
    record.name = info.name;
    record.bin = info.bin;
    record.args = info.args;
    record.encode = info.encode;
    record.autostart = info.autostart;
    record.autorestart = info.autorestart;
    record.settings = info.settings;
}

bool sameStoredFields(const ServiceInfo& a, const ServiceInfo& b)
{
    return a.name == b.name && a.bin == b.bin && a.args == b.args && a.encode == b.encode && a.autostart == b.autostart
        && a.autorestart == b.autorestart && a.settings == b.settings;
}

QProcessEnvironment environmentFor(const ServiceSettings::Environment& changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            environment.insert(it.key(), *it.value());
        else
            environment.remove(it.key());
    }
    return environment;
}

QString giveUpText(const ServiceSettings& settings)
{
    const int ends = settings.giveUpAfter.value_or(0);
    if (!settings.giveUpWindow)
        return QStringLiteral("已放弃重启：连续退出了 %1 次").arg(ends);
    const QString seconds = QString::number(*settings.giveUpWindow / 1000.0);
    return QStringLiteral("已放弃重启：%1 秒内退出了 %2 次").arg(seconds).arg(ends);
}

ServiceMachine::Input input(Event event, qint64 pid = 0)
{
    ServiceMachine::Input in;
    in.event = event;
    in.pid = pid;
    return in;
}

ServiceMachine::Policy policyOf(const ServiceInfo& info)
{
    return { info.autorestart, info.settings };
}

void printCandidate(const QString& candidate)
{
    std::fprintf(stdout, "%s\n", candidate.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

// A launch holds the thread that makes it until the launcher has been executed, which under load takes long enough
// that hundreds of services restarting together would wait on each other: the loop hands launches to a few threads.
constexpr int kLaunchThreads = 4;

// Lets the log writer's thread wake the loop when its queue has room, for as long as the loop is there.
struct RoomWaker {
    std::mutex mutex;
    std::function<void()> post;
};

struct ServiceManage::Loop {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work { io.get_executor() };
    std::thread thread;
    boost::asio::thread_pool launches { kLaunchThreads };
    boost::asio::steady_timer stall { io }; // while lines are held: has the writer written anything since?
    std::shared_ptr<RoomWaker> waker = std::make_shared<RoomWaker>();
};

// One run: its processes, its output on the way to lines, and the last of them for its status.
struct ServiceManage::Run {
    Run(const ProcessGuard& guard, quint64 number)
        : tree(guard)
        , serial(number)
    {
    }

    ProcessTree tree;
    const quint64 serial;
    bool started = false; // the launch has been made: the tree may be asked to end
    bool killWanted = false; // a kill that came before
    std::unique_ptr<ConsoleLines> lines;
    std::unique_ptr<RunWatch> watch;
    ServiceSettings settings; // as the run was launched
    OutputBlock block; // the current read's, with the service's id and name
    LineTail last;
    qint64 counted = 0; // lines read and not yet counted in the status
    std::unique_ptr<ReadyWatch> ready; // while the run is to be found ready
    std::unique_ptr<HealthWatch> health; // while it runs, ready, with a health check
    QString folder; // where the program runs; empty: ours
    LogBatch held; // lines the writer had no room for; the output is not read while there are any
    EscapeSequences::TextStyle style; // the colour the program's output has reached
};

// A service as the loop knows it: its record as last given, its state machine, its timer and its current run. Lives
// from its first start until it has been removed and nothing of it runs any more.
struct ServiceManage::Service final : ServiceMachine::Host, RunWatch::Owner {
    Service(ServiceManage& owner, const ServiceInfo& info, boost::asio::io_context& io)
        : manage(owner)
        , record(info)
        , machine(*this, policyOf(info))
        , timer(io)
    {
    }

    Clock::time_point now() const override { return Clock::now(); }
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }
    void launch() override { manage.launch(*this); }
    bool askToEnd() override { return run && run->started && run->tree.terminate(); }
    void kill() override
    {
        if (run && run->started)
            run->tree.kill();
        else if (run)
            run->killWanted = true;
    }
    void setTimer(const std::optional<ServiceMachine::Timer>& next) override { manage.setTimer(*this, next); }
    void announce() override { manage.announce(*this); }
    QString blockedBy() const override { return manage.missingDependency(*this); }
    bool holdsStop() const override { return manage.dependentRuns(record.id); }
    void watchReady() override { manage.watchReady(*this); }

    void launched(qint64 programId) override { manage.handle(*this, input(Event::Launched, programId)); }
    void lines(ConsoleLines::Block&& block, qint64 readAtMsecs) override
    {
        manage.runLines(*this, std::move(block), readAtMsecs);
    }
    void partial(ConsoleLines::Block&& block, qint64 readAtMsecs) override
    {
        manage.runPartial(*this, std::move(block), readAtMsecs);
    }
    void readDone() override { manage.runReadDone(*this); }
    void notice(const ProcessTree::Notice& notice) override { manage.runNotice(*this, notice); }
    void ended(bool launched) override { manage.runEnded(*this, launched); }

    ServiceManage& manage;
    ServiceInfo record;
    ServiceMachine machine;
    boost::asio::steady_timer timer;
    quint64 timerSerial = 0; // a wait that finds another serial was for a timer since replaced
    std::unique_ptr<Run> run;
    bool codecWarned = false;
};

// What the loop last published of a service, with the times its figures count from on the supervisor's clock.
struct ServiceManage::Published {
    ServiceStatus status;
    Clock::time_point startedAt;
    Clock::time_point restartAt;
    bool wanted = false;
};

ServiceManage::ServiceManage(const QString& appDir)
    : m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
    , m_guard(std::make_unique<ProcessGuard>())
    , m_loop(std::make_unique<Loop>())
{
    qRegisterMetaType<ProcessState>("ProcessState");
    qRegisterMetaType<ServiceStatus>("ServiceStatus");
    qRegisterMetaType<OutputBlock>();
    m_loop->waker->post = [this] { boost::asio::post(m_loop->io, [this] { retryHeld(); }); };
    m_loop->thread = std::thread([this] { m_loop->io.run(); });
}

ServiceManage::~ServiceManage()
{
    std::future<void> closed = m_closed.get_future();
    // Every program is asked at once, so that together they take no longer than the slowest.
    onLoop([this] {
        m_closing = true;
        for (const auto& entry : m_services) {
            const bool active = !entry.second->machine.atRest();
            handle(*entry.second, input(Event::SwitchedOff));
            settle(entry.first, active);
        }
        checkClosed();
    });
    closed.wait();
    {
        const std::lock_guard<std::mutex> lock(m_loop->waker->mutex);
        m_loop->waker->post = nullptr;
    }
    // The loop returns once the last handler has run: the services' timers go before the loop does.
    onLoop([this] {
        m_loop->stall.cancel();
        m_services.clear();
        m_loop->work.reset();
    });
    m_loop->thread.join();
}

// f owns what it uses: from inside a transition it runs later.
template <typename F> void ServiceManage::onLoop(F&& f)
{
    if (std::this_thread::get_id() == m_loop->thread.get_id()) {
        // A receiver connected directly, called from inside a transition: the command follows it.
        if (m_handling > 0)
            boost::asio::post(m_loop->io, std::forward<F>(f));
        else
            f();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    boost::asio::post(m_loop->io, [&f, &done] {
        f();
        done.set_value();
    });
    ran.wait();
}

bool ServiceManage::loadConfig()
{
    ServiceMap loaded;
    QStringList order;
    const bool ok = m_config.LoadConf(Product::etcFile(m_appDir, Product::kServiceConf), loaded, &order);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_table.swap(loaded);
        m_order.swap(order);
        for (auto it = m_published.begin(); it != m_published.end();)
            it = m_table.contains(it->first) ? std::next(it) : m_published.erase(it);
        // Deep, as the table's nodes are written on this thread while the loop reads the copy.
        loaded = m_table;
        loaded.detach();
    }
    // The services the loop knows follow the file as it is now: what follows their runs is decided by it.
    onLoop([this, loaded] {
        std::vector<QString> known;
        for (const auto& entry : m_services)
            known.push_back(entry.first);
        for (const QString& id : known) {
            if (loaded.contains(id)) {
                updateRecord(loaded.value(id));
                continue;
            }
            Service& service = *findService(id);
            const bool active = !service.machine.atRest();
            handle(service, input(Event::Removed));
            settle(id, active);
        }
    });
    return ok;
}

ServiceManage::ConfigChanges ServiceManage::reloadConfig()
{
    ConfigChanges changes;
    ServiceMap loaded;
    QStringList order;
    // A file that cannot be read says nothing about the services, so none is stopped for it.
    if (!m_config.LoadConf(Product::etcFile(m_appDir, Product::kServiceConf), loaded, &order))
        return changes;
    changes.loaded = true;
    QList<ServiceInfo> changedRecords;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_order.swap(order);
        for (auto it = m_table.cbegin(); it != m_table.cend(); ++it) {
            if (!loaded.contains(it.key()))
                changes.removed.append(it.key());
        }
        for (const QString& id : qAsConst(changes.removed)) {
            m_table.remove(id);
            m_published.erase(id);
        }
        for (const ServiceInfo& info : qAsConst(loaded)) {
            const auto record = m_table.find(info.id);
            if (record == m_table.end()) {
                m_table.insert(info.id, info);
                changes.added.append(info.id);
            } else if (!sameStoredFields(*record, info)) {
                assignStoredFields(*record, info);
                changes.changed.append(info.id);
                changedRecords.append(*record);
            }
        }
    }
    onLoop([this, removed = changes.removed, changedRecords] {
        for (const QString& id : removed) {
            if (Service* const service = findService(id)) {
                const bool active = !service->machine.atRest();
                handle(*service, input(Event::SwitchedOff));
                handle(*service, input(Event::Removed));
                settle(id, active);
            }
        }
        for (const ServiceInfo& info : changedRecords)
            updateRecord(info);
    });
    for (const QString& id : qAsConst(changes.added)) {
        if (loaded.value(id).autostart)
            startService(id);
    }
    return changes;
}

ServiceMap ServiceManage::serviceMap() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ServiceMap copy = m_table;
    copy.detach();
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        const auto published = m_published.find(it.key());
        if (published == m_published.end())
            continue;
        it->running = published->second.status.hasRun();
        it->restartPending = published->second.status.isPaused();
    }
    return copy;
}

QStringList ServiceManage::serviceOrder() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_order;
}

bool ServiceManage::addService(const ServiceInfo& info)
{
    ServiceInfo record;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_table.contains(info.id))
            m_order.append(info.id);
        ServiceInfo& stored = m_table[info.id];
        stored.id = info.id;
        assignStoredFields(stored, info);
        record = stored;
    }
    onLoop([this, record] { updateRecord(record); });
    return m_config.AddService(info);
}

bool ServiceManage::editService(const QString& id, const ServiceInfo& info)
{
    std::optional<ServiceInfo> record;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto stored = m_table.find(id);
        if (stored != m_table.end()) {
            assignStoredFields(*stored, info);
            record = *stored;
        }
    }
    if (record)
        onLoop([this, record = *record] { updateRecord(record); });
    return m_config.EditService(id, info);
}

bool ServiceManage::deleteService(const QString& id)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_table.remove(id);
        m_order.removeOne(id);
        m_published.erase(id);
    }
    // Its run, if any, goes on; nothing follows it.
    onLoop([this, id] {
        if (Service* const service = findService(id)) {
            const bool active = !service->machine.atRest();
            handle(*service, input(Event::Removed));
            settle(id, active);
        }
    });
    return m_config.RemoveService(id);
}

void ServiceManage::startService(const QString& id)
{
    qDebug() << "Start Service:" << id;
    onLoop([this, id] {
        if (m_closing)
            return;
        const std::optional<ServiceMap> table = tableHolding(id);
        if (!table) {
            qDebug() << "no app found:" << id;
            return;
        }
        switchOn(*table, id);
    });
}

void ServiceManage::stopService(const QString& id)
{
    qDebug() << "Stop Service:" << id;
    // Also reaches a service deleted while it still runs.
    onLoop([this, id] {
        ServiceMap table;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            table = m_table;
        }
        switchOff(table, id);
    });
}

void ServiceManage::restartService(const QString& id)
{
    qDebug() << "Restart Service:" << id;
    onLoop([this, id] {
        if (m_closing)
            return;
        const std::optional<ServiceMap> table = tableHolding(id);
        if (!table)
            return;
        const QStringList again = switchOff(*table, id);
        switchOn(*table, id);
        // Dependencies first: each waits, blocked, until what it depends on is ready again.
        for (const QString& each : again)
            handle(serviceFor(each), input(Event::SwitchedOn));
    });
}

std::optional<ServiceMap> ServiceManage::tableHolding(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_table.contains(id))
        return std::nullopt;
    return m_table;
}

void ServiceManage::switchOn(const ServiceMap& table, const QString& id)
{
    // What it depends on is switched on first; a dependency already wanted is left as it is, in a pause too.
    for (const QString& each : DependencyGraph::dependenciesFirst(table, id)) {
        Service& service = serviceFor(each);
        if (each == id || !service.machine.wanted())
            handle(service, input(Event::SwitchedOn));
    }
}

QStringList ServiceManage::switchOff(const ServiceMap& table, const QString& id)
{
    // What depends on it is switched off first; its own end waits for theirs.
    QStringList wantedDependents;
    for (const QString& each : DependencyGraph::dependentsFirst(table, id)) {
        if (Service* const service = findService(each)) {
            if (each != id && service->machine.wanted())
                wantedDependents.prepend(each);
            const bool active = !service->machine.atRest();
            handle(*service, input(Event::SwitchedOff));
            settle(each, active);
        }
    }
    return wantedDependents;
}

QString ServiceManage::missingDependency(const Service& service) const
{
    for (const QString& id : service.record.settings.dependsOn) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_table.contains(id))
                continue;
        }
        const auto found = m_services.find(id);
        if (found == m_services.end() || found->second->machine.state() != State::Running)
            return id;
    }
    return {};
}

bool ServiceManage::dependentRuns(const QString& id) const
{
    for (const auto& entry : m_services) {
        const Service& other = *entry.second;
        if (other.machine.hasRun() && other.record.settings.dependsOn.contains(id))
            return true;
    }
    return false;
}

// Once the transition that changed a state has been announced, those that wait on another service look again.
void ServiceManage::tellDependencies()
{
    if (m_dependencyCheckPosted)
        return;
    m_dependencyCheckPosted = true;
    boost::asio::post(m_loop->io, [this] {
        m_dependencyCheckPosted = false;
        std::vector<QString> waiting;
        for (const auto& entry : m_services) {
            const State state = entry.second->machine.state();
            if (state == State::Blocked || state == State::Stopping)
                waiting.push_back(entry.first);
        }
        for (const QString& id : waiting) {
            if (Service* const service = findService(id)) {
                const bool active = !service->machine.atRest();
                handle(*service, input(Event::DependencyChanged));
                settle(id, active);
            }
        }
    });
}

ServiceManage::Service& ServiceManage::serviceFor(const QString& id)
{
    if (Service* const found = findService(id))
        return *found;
    ServiceInfo record;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        record = m_table.value(id);
    }
    auto made = std::make_unique<Service>(*this, record, m_loop->io);
    Service& service = *made;
    m_services.emplace(id, std::move(made));
    return service;
}

ServiceManage::Service* ServiceManage::findService(const QString& id)
{
    const auto found = m_services.find(id);
    return found == m_services.end() ? nullptr : found->second.get();
}

void ServiceManage::updateRecord(const ServiceInfo& info)
{
    Service* const service = findService(info.id);
    if (!service)
        return;
    const bool active = !service->machine.atRest();
    service->record = info;
    ++m_handling;
    service->machine.reload(policyOf(info));
    --m_handling;
    publish(*service);
    settle(info.id, active);
}

void ServiceManage::handle(Service& service, const ServiceMachine::Input& input)
{
    ++m_handling;
    const State before = service.machine.state();
    const bool handled = service.machine.handle(input);
    --m_handling;
    if (service.run && service.run->ready && service.machine.state() != State::Readying)
        service.run->ready.reset();
    if (service.run && service.run->health && service.machine.state() != State::Running)
        service.run->health.reset();
    else if (service.run && !service.run->health && service.machine.state() == State::Running)
        watchHealth(service);
    if (!handled)
        qDebug() << "service" << service.record.id << "in state" << ServiceMachine::stateName(before) << "takes no"
                 << ServiceMachine::eventName(input.event);
    // What the switch follows changes without a new state, too.
    publish(service);
}

// After an event: a service that has come to rest is done with, and one that has also left the table is forgotten.
void ServiceManage::settle(const QString& id, bool wasActive)
{
    Service* const service = findService(id);
    if (!service)
        return;
    const bool active = !service->machine.atRest();
    if (wasActive && !active)
        qDebug() << "process exit";
    if (!active && service->machine.removed() && !service->run)
        m_services.erase(id);
    checkClosed();
}

void ServiceManage::checkClosed()
{
    if (!m_closing || m_closedSet)
        return;
    for (const auto& entry : m_services) {
        if (entry.second->run)
            return;
    }
    m_closedSet = true;
    m_closed.set_value();
}

void ServiceManage::launch(Service& service)
{
    const ServiceInfo& record = service.record;
    LaunchPlan plan = LaunchPlan::resolve(m_appDir, record.bin, record.args);
    const QString resolvedIn = plan.workingDirectory;
    plan.apply(m_appDir, record.settings);
    tellLaunch(record, plan, resolvedIn);

    auto run = std::make_unique<Run>(*m_guard, ++m_runs);
    run->settings = record.settings;
    run->folder = plan.workingDirectory;
    run->block.id = record.id;
    run->block.name = record.name;
    if (!record.settings.env.isEmpty())
        run->tree.process().setProcessEnvironment(environmentFor(record.settings.env));
    run->tree.setTerminal(record.settings.tty);
    run->tree.setOptions(
        { record.settings.stopSignal, record.settings.stopTimeout, record.settings.daemon, record.settings.pidFile });
    run->lines = std::make_unique<ConsoleLines>(codecFor(record.encode, service.codecWarned));
    run->watch = std::make_unique<RunWatch>(m_loop->io, run->tree, *run->lines, service, kQuietFlushMs);
    // The run lives until its end has been reported, which comes only after this launch.
    ProcessTree& tree = run->tree;
    boost::asio::post(m_loop->launches, [this, &tree, plan, id = record.id, serial = run->serial] {
        tree.start(plan.executable, plan.arguments, plan.workingDirectory);
        boost::asio::post(m_loop->io, [this, id, serial] {
            Service* const launched = findService(id);
            if (launched && launched->run && launched->run->serial == serial)
                beginRun(*launched);
        });
    });
    service.run = std::move(run);
}

// resolvedIn: the folder the program was looked for in, before the service's own workdir applied.
void ServiceManage::tellLaunch(const ServiceInfo& record, const LaunchPlan& plan, const QString& resolvedIn)
{
    static const QMetaMethod launchDetails = QMetaMethod::fromSignal(&ServiceManage::sigLaunchDetails);
    const bool ownFolder = !record.settings.workdir.isEmpty();
    if (!isSignalConnected(launchDetails)) {
        printCandidate(plan.candidate);
        if (plan.found == LaunchPlan::Found::AsGiven)
            qDebug() << resolvedIn << "=== " << record.bin;
        else if (plan.found == LaunchPlan::Found::InAppDir)
            qDebug() << resolvedIn << "+++ " << record.bin;
        qDebug() << "exe path=" << plan.program;
        if (ownFolder)
            qDebug() << "workdir=" << plan.workingDirectory;
        return;
    }
    LogBatch lines;
    QStringList texts { plan.candidate };
    if (plan.found == LaunchPlan::Found::AsGiven)
        texts << QStringLiteral("%1 === %2").arg(resolvedIn, record.bin);
    else if (plan.found == LaunchPlan::Found::InAppDir)
        texts << QStringLiteral("%1 +++ %2").arg(resolvedIn, record.bin);
    texts << QStringLiteral("exe path= %1").arg(plan.program);
    if (ownFolder)
        texts << QStringLiteral("workdir= %1").arg(plan.workingDirectory);
    OutputBlock block;
    block.id = record.id;
    block.name = record.name;
    block.readAtMsecs = LogBatch::now();
    block.kind = OutputBlock::Kind::Notice;
    for (const QString& text : qAsConst(texts))
        block.utf8 += text.toUtf8().replace('\n', ' ') + '\n';
    block.lines = texts.size();
    emit sigLaunchDetails(block);
}

void ServiceManage::beginRun(Service& service)
{
    const QString& id = service.record.id;
    service.run->started = true;
    if (service.run->killWanted)
        service.run->tree.kill();
    if (m_logFiles)
        m_logFiles->setLimits(
            id, m_logSettings.limitsFor(service.run->settings.logMaxBytes, service.run->settings.logKeep));
    sayText(id, service.record.name, QStringLiteral("程序启动"));
    emit sigProcessStateEvent(id, ProcessStarted);
    service.run->watch->start();
}

void ServiceManage::watchReady(Service& service)
{
    const std::optional<ReadyProbe>& probe = service.record.settings.ready;
    if (!service.run || !probe)
        return;
    // Reported by a handler of its own, so that a probe that succeeds while a line is handed out waits for it.
    auto ready = [this, id = service.record.id, serial = service.run->serial] {
        boost::asio::post(m_loop->io, [this, id, serial] {
            Service* const found = findService(id);
            if (found && found->run && found->run->serial == serial)
                handle(*found, input(Event::Ready));
        });
    };
    service.run->ready = std::make_unique<ReadyWatch>(m_loop->io, *probe, probeContext(service, *probe),
                                                      service.run->settings.readyTimeout, std::move(ready));
}

void ServiceManage::watchHealth(Service& service)
{
    const std::optional<HealthCheck>& check = service.run->settings.health;
    if (!check)
        return;
    // Reported by a handler of its own, as the ready probe is.
    auto probed = [this, id = service.record.id, serial = service.run->serial](const ProbeRun::Result& result) {
        boost::asio::post(m_loop->io, [this, id, serial, result] {
            Service* const found = findService(id);
            if (!found || !found->run || found->run->serial != serial)
                return;
            ServiceMachine::Input in = input(Event::HealthProbed);
            in.healthOk = result.ok;
            in.probeText = result.text;
            handle(*found, in);
        });
    };
    service.run->health
        = std::make_unique<HealthWatch>(m_loop->io, *check, probeContext(service, check->probe), std::move(probed));
}

// An exec probe runs in the service's folder with its environment; a program named with a path is taken from that
// folder, a bare name is looked for as the service's own program is.
ProbeRun::Context ServiceManage::probeContext(const Service& service, const ReadyProbe& probe) const
{
    ProbeRun::Context context;
    context.folder = service.run->folder;
    if (!service.run->settings.env.isEmpty())
        context.environment = environmentFor(service.run->settings.env).toStringList();
    if (probe.kind != ReadyProbe::Kind::Exec || probe.argv.isEmpty())
        return context;
    const QString& program = probe.argv.first();
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')))
        context.program
            = QDir(context.folder.isEmpty() ? QDir::currentPath() : context.folder).absoluteFilePath(program);
    else
        context.program = LaunchPlan::resolve(m_appDir, program, QString()).executable;
    return context;
}

void ServiceManage::runLines(Service& service, ConsoleLines::Block&& lines, qint64 readAtMsecs)
{
    Run& run = *service.run;
    if (!run.block.colours.isEmpty())
        run.block.colours.clear();
    // A colour left set goes on colouring the lines that follow, as on the program's terminal.
    if (EscapeSequences::contains(lines.utf8) || !run.style.isPlain()) {
        lines.utf8 = EscapeSequences::stripped(lines.utf8, lines.lines, run.style, run.block.colours);
        if (lines.lines == 0)
            return;
    }
    if (run.ready && run.ready->wantsLines()) {
        static const ThreadLocal<QString> reused;
        forEachDecodedLine(lines.utf8, *reused, [&run](const QString& line) { run.ready->line(line); });
    }
    run.block.name = service.record.name;
    run.block.readAtMsecs = readAtMsecs;
    run.block.utf8 = std::move(lines.utf8);
    run.block.lines = lines.lines;
    run.counted += lines.lines;
    run.last.keep(run.block.utf8);
    handOut(run.block);
}

void ServiceManage::runPartial(Service& service, ConsoleLines::Block&& line, qint64 readAtMsecs)
{
    OutputBlock block;
    // The line comes again whole, so its colours leave the run's as they are.
    EscapeSequences::TextStyle style = service.run->style;
    if (EscapeSequences::contains(line.utf8) || !style.isPlain())
        line.utf8 = EscapeSequences::stripped(line.utf8, line.lines, style, block.colours);
    if (line.lines == 0)
        return;
    block.id = service.record.id;
    block.name = service.record.name;
    block.readAtMsecs = readAtMsecs;
    block.utf8 = std::move(line.utf8);
    block.lines = line.lines;
    emit sigPartialLine(block);
}

// Once per read, so that counting the lines costs a lock per read rather than per line.
void ServiceManage::runReadDone(Service& service)
{
    Run& run = *service.run;
    if (m_logFiles)
        giveLines(service);
    if (run.counted == 0)
        return;
    service.machine.countOutputLines(run.counted);
    run.counted = 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto published = m_published.find(service.record.id);
    if (published != m_published.end())
        published->second.status.outputLines = service.machine.status().outputLines;
}

void ServiceManage::runNotice(Service& service, const ProcessTree::Notice& notice)
{
    const QString& id = service.record.id;
    QStringList pids;
    for (const qint64 pid : notice.pids)
        pids.append(QString::number(pid));
    QString text;
    if (notice.kind == ProcessTree::Notice::Kind::Daemon) {
        text = QStringLiteral("程序已转入后台，其守护进程 PID %1 作为本服务的程序受监管")
                   .arg(pids.join(QLatin1Char(' ')));
        handle(service, input(Event::Adopted, notice.pids.first()));
    } else {
        text = QStringLiteral("程序已离开前台，它启动的进程仍在运行（PID %1），现以 %2 结束它们；请让程序在前台运行"
                              "（或将服务设为 daemon）")
                   .arg(pids.join(QLatin1Char(' ')), StopSignal::effectiveName(service.run->settings.stopSignal));
    }
    qDebug().noquote() << service.record.name << text;
    sayText(id, service.record.name, text);
}

void ServiceManage::giveLines(Service& service)
{
    Run& run = *service.run;
    // Only the run's end reads while lines are held: the rest of its output follows them.
    if (!run.held.isEmpty()) {
        run.held.append(*t_logLines);
        return;
    }
    if (!offerLines(service.record.id, *t_logLines))
        return;
    run.held.append(*t_logLines);
    run.watch->holdOutput();
    if (m_held.empty()) {
        m_heldProgress = m_logFiles->progress();
        watchStall();
    }
    m_held.push_back(service.record.id);
}

// One wake-up asked of the writer at a time, however many services wait: it retries them all.
bool ServiceManage::offerLines(const QString& id, LogBatch& batch)
{
    std::function<void()> onRoom;
    if (!m_roomAsked) {
        onRoom = [waker = m_loop->waker] {
            const std::lock_guard<std::mutex> lock(waker->mutex);
            if (waker->post)
                waker->post();
        };
    }
    const bool left = m_logFiles->offer(id, batch, std::move(onRoom)) == LogWriter::Offer::Full;
    m_roomAsked = m_roomAsked || left;
    return left;
}

void ServiceManage::retryHeld()
{
    m_roomAsked = false;
    std::vector<QString> held;
    held.swap(m_held);
    for (const QString& id : held) {
        Service* const service = findService(id);
        if (!service || !service->run || service->run->held.isEmpty())
            continue;
        Run& run = *service->run;
        if (offerLines(id, run.held)) {
            m_held.push_back(id);
            continue;
        }
        run.held = LogBatch();
        run.watch->resumeOutput();
    }
    if (m_held.empty())
        m_loop->stall.cancel();
}

void ServiceManage::watchStall()
{
    m_loop->stall.expires_after(m_logFiles->stallTime());
    m_loop->stall.async_wait([this](const boost::system::error_code& error) {
        if (error || m_held.empty())
            return;
        const quint64 progress = m_logFiles->progress();
        if (progress == m_heldProgress) {
            // Written nothing all this time: a dead disk, whose lines go, counted, rather than hold the services.
            m_logFiles->markStalled(progress);
            retryHeld();
        }
        m_heldProgress = progress;
        if (!m_held.empty())
            watchStall();
    });
}

void ServiceManage::runEnded(Service& service, bool launched)
{
    // The run's objects are on the stack that reports its end: they go once it has unwound.
    std::shared_ptr<Run> run(std::move(service.run));
    boost::asio::post(m_loop->io, [run] {});
    const QString id = service.record.id;
    const QString name = service.record.name;
    const ProcessTree& tree = run->tree;
    ServiceMachine::Input end;
    end.event = launched ? ServiceMachine::Event::Ended : ServiceMachine::Event::LaunchFailed;
    end.exitCode = tree.exitCode();
    end.crashed = launched && run->tree.process().exitStatus() == QProcess::CrashExit;
    end.lastLines = run->last.lines();
    if (!launched)
        end.failure = tree.launchFailure();
    const ServiceSettings settings = service.record.settings;
    // What waits for room goes before the exit text, at once: nothing of the run is read any more.
    if (!run->held.isEmpty()) {
        m_held.erase(std::remove(m_held.begin(), m_held.end(), id), m_held.end());
        m_logFiles->hand(id, run->held, LogWriter::Urgency::AtOnce);
    }
    // Decided before the end is reported, so that a receiver of ProcessExited finds what follows it.
    handle(service, end);
    const QString outcome = endOutcome(tree, launched, service.machine.status().lastExitRequested);
    qDebug() << outcome;
    const QString exitText = QStringLiteral("程序退出，退出代码:%1 %2").arg(end.exitCode).arg(outcome);
    const bool gaveUp = service.machine.state() == State::GaveUp;
    sayText(id, name, exitText);
    emit sigProcessStateEvent(id, ProcessExited);
    if (gaveUp)
        tellText(id, name, giveUpText(settings), LogBatch::now());
    settle(id, true);
}

void ServiceManage::setTimer(Service& service, const std::optional<ServiceMachine::Timer>& timer)
{
    const quint64 serial = ++service.timerSerial;
    service.timer.cancel();
    if (!timer)
        return;
    service.timer.expires_at(timer->at);
    service.timer.async_wait([this, id = service.record.id, serial,
                              event = timer->event](const boost::system::error_code& error) {
        Service* const due = error ? nullptr : findService(id);
        if (!due || due->timerSerial != serial)
            return;
        if (event == Event::StopTimeout && due->run)
            qDebug() << "stop timeout of" << due->run->settings.stopTimeout << "ms passed, killing" << due->record.name;
        if (event == Event::ReadyTimeout)
            qDebug() << due->record.name << "not ready within" << due->record.settings.readyTimeout << "ms, killing it";
        const bool active = !due->machine.atRest();
        handle(*due, input(event));
        settle(id, active);
    });
}

bool ServiceManage::publish(Service& service)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QString& id = service.record.id;
    if (!m_table.contains(id))
        return false;
    Published& published = m_published[id];
    published.status = service.machine.status();
    published.startedAt = service.machine.startedAt();
    if (const auto& timer = service.machine.timer())
        published.restartAt = timer->at;
    published.wanted = service.machine.wanted();
    return true;
}

void ServiceManage::announce(Service& service)
{
    tellDependencies();
    if (!publish(service))
        return;
    emit sigServiceStatusChanged(service.record.id, service.machine.status());
}

bool ServiceManage::isRestartPending(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto published = m_published.find(id);
    return published != m_published.end() && published->second.status.isPaused();
}

bool ServiceManage::isSwitchedOn(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto published = m_published.find(id);
    return published != m_published.end() && published->second.wanted;
}

ServiceStatus ServiceManage::status(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return statusLocked(id);
}

QMap<QString, ServiceStatus> ServiceManage::statuses() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QMap<QString, ServiceStatus> all;
    for (auto it = m_table.cbegin(); it != m_table.cend(); ++it)
        all.insert(it.key(), statusLocked(it.key()));
    return all;
}

ServiceStatus ServiceManage::statusLocked(const QString& id) const
{
    const auto found = m_published.find(id);
    if (found == m_published.end())
        return {};
    const Published& published = found->second;
    ServiceStatus status = published.status;
    const Clock::time_point now = Clock::now();
    if (status.hasRun())
        status.uptimeMs = std::chrono::duration_cast<milliseconds>(now - published.startedAt).count();
    else if (status.isPaused())
        status.restartInMs
            = std::max<qint64>(0, std::chrono::duration_cast<milliseconds>(published.restartAt - now).count());
    return status;
}

void ServiceManage::setLogging(const LogSettings& settings, LogWriter* files)
{
    m_logSettings = settings;
    m_logFiles = files;
}

void ServiceManage::handOut(const OutputBlock& block)
{
    if (m_logFiles) {
        t_logLines->setTime(block.readAtMsecs);
        t_logLines->addLines(block.utf8, block.lines);
    }
    emit sigOutput(block);
    static const QMetaMethod consoleOutput = QMetaMethod::fromSignal(&ServiceManage::sigConsoleOutput);
    const bool perLine = isSignalConnected(consoleOutput);
    if (!perLine && !m_logSettings.echoServiceOutput)
        return;
    if (m_logSettings.echoServiceOutput)
        OutputLog::debugLines(block.utf8);
    if (!perLine)
        return;
    static const ThreadLocal<QString> reused;
    forEachDecodedLine(block.utf8, *reused, [&](const QString& line) { emit sigConsoleOutput(block.name, line); });
}

// One time for the file and the page, so that both show the text at the same moment.
void ServiceManage::sayText(const QString& id, const QString& name, const QString& text)
{
    const qint64 at = LogBatch::now();
    logText(id, text, at);
    tellText(id, name, text, at);
}

void ServiceManage::logText(const QString& id, const QString& text, qint64 at)
{
    if (!m_logFiles)
        return;
    t_logLines->setTime(at);
    t_logLines->add(text);
    // At once: the end of a run, a crash's last lines with it, is on disk without waiting for company.
    m_logFiles->hand(id, *t_logLines, LogWriter::Urgency::AtOnce);
}

void ServiceManage::tellText(const QString& id, const QString& name, const QString& text, qint64 at)
{
    OutputBlock block;
    block.id = id;
    block.name = name;
    block.readAtMsecs = at;
    block.kind = OutputBlock::Kind::Notice;
    block.utf8 = text.toUtf8().replace('\n', ' ') + '\n';
    block.lines = 1;
    emit sigOutput(block);
    emit sigConsoleOutput(block.name, text);
}

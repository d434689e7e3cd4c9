#include "ServiceManage.h"

#include "ConsoleLines.h"
#include "LaunchPlan.h"
#include "LineBlock.h"
#include "LogBatch.h"
#include "LogWriter.h"
#include "OutputLog.h"
#include "ProcessGuard.h"
#include "ProcessTree.h"
#include "Product.h"
#include "RestartSchedule.h"
#include "ThreadLocal.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QProcessEnvironment>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using Clock = std::chrono::steady_clock;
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

// The lines of a runner's current read on their way to the log files: one batch per runner thread.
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

// What the file keeps of a service; the run-time fields stay the supervisor's own.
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

// What a runner takes from the program at once, whatever it has sent: a line without an end that fills the pipe
// again and again costs a chunk's worth at a time.
constexpr qint64 kReadChunkBytes = 64 * 1024;
// Reads this close together, each bringing less than this, are a program printing small pieces without a pause; the
// next read waits for company this long.
constexpr qint64 kSmallReadBytes = 4096;
constexpr auto kBusyReadGap = std::chrono::microseconds(1000);
constexpr auto kGatherPause = std::chrono::microseconds(200);

void printCandidate(const QString& candidate)
{
    std::fprintf(stdout, "%s\n", candidate.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

// One per accepted start; lives in m_runners until it has finished and been joined. All fields but the thread and
// codecWarned are guarded by m_mutex.
struct ServiceManage::Runner {
    std::thread thread;
    std::condition_variable wake; // ends the pause early: stop, start, edit, delete or destruction
    ProcessTree* tree = nullptr; // the current run's processes, while there are any
    QString lastName; // still names the service in the signals once it has been deleted
    bool stopRequested = false;
    bool startRequested = false;
    bool finished = false; // the loop has ended and nothing more will be emitted
    bool codecWarned = false;
    int stopTimeoutMs = ServiceSettings::kDefaultStopTimeoutMs; // the current run's
    // The current run is to end: a start that takes a stop over starts the next run, it does not save this one.
    bool endWanted = false;
    bool endAsked = false; // the current run has been asked to end, or killed
    std::optional<Clock::time_point> killAt; // when the watchdog kills the current run's tree
    RestartSchedule schedule;
    int launches = 0; // since the service was switched on
    Clock::time_point pauseEnd;
};

struct ServiceManage::RunPlan {
    QString bin;
    QString args;
    QString encode;
    ServiceSettings settings;
};

struct ServiceManage::RunEnd {
    Clock::time_point startedAt;
    Clock::time_point endedAt;
    bool launched = false;
    int exitCode = 0;
    bool crashed = false;
    QStringList lastLines;
};

// A service's status as it last changed, with the times it counts from on the supervisor's own clock.
struct ServiceManage::Tracked {
    ServiceStatus status;
    Clock::time_point startedAt;
    Clock::time_point restartAt;
};

ServiceManage::ServiceManage(const QString& appDir)
    : m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
    , m_guard(std::make_unique<ProcessGuard>())
{
    qRegisterMetaType<ProcessState>("ProcessState");
    qRegisterMetaType<ServiceStatus>("ServiceStatus");
    qRegisterMetaType<OutputBlock>();
}

ServiceManage::~ServiceManage()
{
    {
        // Every program is asked at once, so that together they take no longer than the slowest.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        for (const auto& entry : m_runners)
            requestStop(entry.first);
    }
    for (const auto& entry : m_runners)
        entry.second->thread.join();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_watchdogWake.notify_all();
    }
    if (m_watchdog.joinable())
        m_watchdog.join();
}

bool ServiceManage::loadConfig()
{
    ServiceMap loaded;
    QStringList order;
    const bool ok = m_config.LoadConf(Product::etcFile(m_appDir, Product::kServiceConf), loaded, &order);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_table.swap(loaded);
    m_order.swap(order);
    for (auto it = m_tracked.begin(); it != m_tracked.end();)
        it = m_table.contains(it->first) ? std::next(it) : m_tracked.erase(it);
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
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_order.swap(order);
        for (auto it = m_table.cbegin(); it != m_table.cend(); ++it) {
            if (!loaded.contains(it.key()))
                changes.removed.append(it.key());
        }
        for (const QString& id : qAsConst(changes.removed)) {
            requestStop(id);
            m_table.remove(id);
            m_tracked.erase(id);
        }
        for (const ServiceInfo& info : qAsConst(loaded)) {
            const auto record = m_table.find(info.id);
            if (record == m_table.end()) {
                m_table.insert(info.id, info);
                changes.added.append(info.id);
            } else if (!sameStoredFields(*record, info)) {
                assignStoredFields(*record, info);
                changes.changed.append(info.id);
                const auto runner = m_runners.find(info.id);
                if (runner != m_runners.end())
                    runner->second->wake.notify_all();
            }
        }
    }
    for (const QString& id : qAsConst(changes.added)) {
        if (loaded.value(id).autostart)
            startService(id);
    }
    return changes;
}

ServiceMap ServiceManage::serviceMap() const
{
    // A deep copy: a shallow one would share nodes that runners write, and QMap's check for sharing is a relaxed
    // load that orders nothing.
    const std::lock_guard<std::mutex> lock(m_mutex);
    ServiceMap copy = m_table;
    copy.detach();
    return copy;
}

QStringList ServiceManage::serviceOrder() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_order;
}

bool ServiceManage::addService(const ServiceInfo& info)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_table.contains(info.id))
            m_order.append(info.id);
        ServiceInfo& record = m_table[info.id];
        record.id = info.id;
        assignStoredFields(record, info);
    }
    return m_config.AddService(info);
}

bool ServiceManage::editService(const QString& id, const ServiceInfo& info)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto record = m_table.find(id);
        if (record != m_table.end())
            assignStoredFields(*record, info);
        const auto runner = m_runners.find(id);
        if (runner != m_runners.end())
            runner->second->wake.notify_all();
    }
    return m_config.EditService(id, info);
}

bool ServiceManage::deleteService(const QString& id)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_table.remove(id);
        m_order.removeOne(id);
        m_tracked.erase(id);
        const auto runner = m_runners.find(id);
        if (runner != m_runners.end())
            runner->second->wake.notify_all();
    }
    return m_config.RemoveService(id);
}

void ServiceManage::startService(const QString& id)
{
    qDebug() << "Start Service:" << id;
    std::unique_ptr<Runner> ended;
    Runner* started = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto record = m_table.find(id);
        if (record == m_table.end()) {
            qDebug() << "no app found:" << id;
            return;
        }
        const auto found = m_runners.find(id);
        if (found != m_runners.end() && !found->second->finished) {
            // One runner per service: a live one takes the start over, whether it pauses, has not begun yet or is
            // being stopped.
            Runner& runner = *found->second;
            if (record->running && !runner.stopRequested)
                return;
            // Switched off and on again, rather than cutting a pause short: its restarts are counted afresh.
            if (runner.stopRequested || !record->restartPending) {
                runner.schedule = RestartSchedule();
                runner.launches = 0;
            }
            record->stopRequested = false;
            runner.stopRequested = false;
            runner.startRequested = true;
            runner.wake.notify_all();
            return;
        }
        if (found != m_runners.end()) {
            ended = std::move(found->second);
            m_runners.erase(found);
        }

        record->stopRequested = false;
        auto runner = std::make_unique<Runner>();
        runner->lastName = record->name;
        started = runner.get();
        m_runners.emplace(id, std::move(runner));
    }
    // Made once the lock is let go, as a thread takes long to make while many start, and the runners need the lock;
    // a runner's thread is this thread's alone. Its blocking waits need no event loop, so a plain thread will do.
    if (started) {
        started->thread = std::thread([this, id, started] {
            runService(id, *started);
            qDebug() << "process exit";
        });
    }
    if (ended)
        ended->thread.join();
    reapFinishedRunners();
}

void ServiceManage::stopService(const QString& id)
{
    qDebug() << "Stop Service:" << id;
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        stopping = requestStop(id);
    }
    if (stopping)
        announce(id);
}

bool ServiceManage::requestStop(const QString& id)
{
    const auto record = m_table.find(id);
    if (record != m_table.end())
        record->stopRequested = true;
    // Also reaches a service deleted while it still runs.
    const auto found = m_runners.find(id);
    if (found == m_runners.end() || found->second->finished)
        return false;
    Runner& runner = *found->second;
    runner.stopRequested = true;
    runner.startRequested = false;
    runner.endWanted = true;
    if (runner.tree && !runner.endAsked)
        askToEnd(runner);
    runner.wake.notify_all();
    Tracked* const entry = tracked(id);
    if (!entry || entry->status.state != ServiceStatus::State::Running)
        return false;
    entry->status.state = ServiceStatus::State::Stopping;
    return true;
}

void ServiceManage::askToEnd(Runner& runner)
{
    if (runner.stopTimeoutMs <= 0) {
        runner.tree->kill();
        runner.endAsked = true;
        return;
    }
    // Until the launcher has told of the program there is no one to ask; the launch asks again once there is.
    if (!runner.tree->terminate())
        return;
    runner.endAsked = true;
    runner.killAt = Clock::now() + milliseconds(runner.stopTimeoutMs);
    startWatchdog();
    m_watchdogWake.notify_all();
}

void ServiceManage::startWatchdog()
{
    if (m_watchdogRuns)
        return;
    // One that has ended has let go of the lock for good, so joining it here cannot wait on us.
    if (m_watchdog.joinable())
        m_watchdog.join();
    m_watchdogRuns = true;
    m_watchdog = std::thread([this] { watchStops(); });
}

// Kills each tree whose stop timeout has passed, and ends once no stop is waiting.
void ServiceManage::watchStops()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (const auto& entry : m_runners) {
            Runner& runner = *entry.second;
            if (!runner.killAt)
                continue;
            if (*runner.killAt <= now) {
                qDebug() << "stop timeout of" << runner.stopTimeoutMs << "ms passed, killing" << runner.lastName;
                if (runner.tree)
                    runner.tree->kill();
                runner.killAt.reset();
            } else if (!next || *runner.killAt < *next) {
                next = runner.killAt;
            }
        }
        if (!next)
            break;
        m_watchdogWake.wait_until(lock, *next);
    }
    m_watchdogRuns = false;
}

void ServiceManage::runService(const QString& id, Runner& runner)
{
    do {
        runOnce(id, runner);
    } while (nextRun(id, runner));
}

bool ServiceManage::takeRunPlan(const QString& id, Runner& runner, RunPlan& plan)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.find(id);
    if (m_closing || runner.stopRequested || record == m_table.end())
        return false;
    record->running = true;
    record->restartPending = false;
    runner.startRequested = false;
    runner.lastName = record->name;
    plan.bin = record->bin;
    plan.args = record->args;
    plan.encode = record->encode;
    plan.settings = record->settings;
    runner.stopTimeoutMs = record->settings.stopTimeout;
    runner.endWanted = false;
    runner.endAsked = false;
    Tracked& entry = *tracked(id);
    entry.startedAt = Clock::now();
    entry.status.state = ServiceStatus::State::Running;
    entry.status.pid = 0;
    entry.status.startedAt = QDateTime::currentDateTimeUtc();
    entry.status.restarts = runner.launches++;
    return true;
}

void ServiceManage::adopt(const QString& id, Runner& runner, ProcessTree& tree)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    runner.tree = &tree;
    const auto record = m_table.find(id);
    if (record != m_table.end())
        record->process = &tree;
    if (Tracked* const entry = tracked(id))
        entry->status.pid = tree.programId();
    // A stop that came while the tree could not be reached, or its program not be asked yet.
    if (runner.endWanted && !runner.endAsked)
        askToEnd(runner);
}

void ServiceManage::runOnce(const QString& id, Runner& runner)
{
    RunPlan plan;
    if (!takeRunPlan(id, runner, plan))
        return;
    announce(id);

    LaunchPlan launch = LaunchPlan::resolve(m_appDir, plan.bin, plan.args);
    printCandidate(launch.candidate);
    if (launch.found == LaunchPlan::Found::AsGiven)
        qDebug() << launch.workingDirectory << "=== " << plan.bin;
    else if (launch.found == LaunchPlan::Found::InAppDir)
        qDebug() << launch.workingDirectory << "+++ " << plan.bin;
    qDebug() << "exe path=" << launch.program;
    launch.apply(m_appDir, plan.settings);
    if (!plan.settings.workdir.isEmpty())
        qDebug() << "workdir=" << launch.workingDirectory;

    RunEnd end;
    end.startedAt = Clock::now();
    ProcessTree tree(*m_guard);
    ChildProcess& process = tree.process();
    if (!plan.settings.env.isEmpty())
        process.setProcessEnvironment(environmentFor(plan.settings.env));
    tree.start(launch.executable, launch.arguments, launch.workingDirectory);
    adopt(id, runner, tree);

    if (m_logFiles)
        m_logFiles->setLimits(id, m_logSettings.limitsFor(plan.settings.logMaxBytes, plan.settings.logKeep));
    logText(id, QStringLiteral("程序启动"));
    tellText(id, runner, QStringLiteral("程序启动"));
    emit sigProcessStateEvent(id, ProcessStarted);

    QString errorText;
    end.launched = tree.waitForStarted();
    if (end.launched) {
        adopt(id, runner, tree);
        announce(id);
        errorText = tree.errorString();
        readOutput(tree, id, runner, plan.encode, end.lastLines);
        // The quiet flush times out on purpose; such a timeout is no error of the run.
        if (process.error() != QProcess::Timedout)
            errorText = tree.errorString();
    } else {
        errorText = tree.errorString();
    }
    // The run ends with its leader; whatever it left behind goes too.
    tree.finish();
    qDebug() << errorText;
    end.exitCode = tree.exitCode();
    end.crashed = end.launched && process.exitStatus() == QProcess::CrashExit;
    end.endedAt = Clock::now();
    const QString exitText = QStringLiteral("程序退出，退出代码:%1 %2").arg(end.exitCode).arg(errorText);
    const QString gaveUp = endRun(id, runner, end);
    logText(id, exitText);
    tellText(id, runner, exitText);
    emit sigProcessStateEvent(id, ProcessExited);
    if (!gaveUp.isEmpty())
        tellText(id, runner, gaveUp);
    announce(id);
}

// Decides what follows the run and records its end; returns the give-up text when giving up is what follows.
QString ServiceManage::endRun(const QString& id, Runner& runner, const RunEnd& end)
{
    // Cleared before the end is reported, so that a start answering ProcessExited is not taken for a repeat.
    const std::lock_guard<std::mutex> lock(m_mutex);
    runner.tree = nullptr;
    if (runner.killAt) {
        runner.killAt.reset();
        m_watchdogWake.notify_all();
    }
    const auto record = m_table.find(id);
    if (record == m_table.end())
        return {};
    record->process = nullptr;
    record->running = false;
    const bool requested = runner.stopRequested || runner.endWanted || m_closing;
    RestartSchedule::Decision decision;
    if (!requested && record->autorestart) {
        const bool failed = !end.launched || end.crashed || end.exitCode != 0;
        const auto uptime = std::chrono::duration_cast<milliseconds>(end.endedAt - end.startedAt);
        decision = runner.schedule.afterRun(record->settings, uptime, failed, end.endedAt);
    }
    // Still wanted: its switch stays on through the pause, and when a start has taken the stop over.
    record->restartPending = decision.next == RestartSchedule::Next::Restart || runner.startRequested;
    runner.pauseEnd = end.endedAt + decision.pause;

    Tracked& entry = *tracked(id);
    ServiceStatus& status = entry.status;
    status.pid = 0;
    status.startedAt = QDateTime();
    status.hasExited = true;
    status.lastExitCode = end.exitCode;
    status.lastExitCrashed = end.crashed;
    status.lastExitRequested = requested;
    status.lastLines = end.lastLines;
    switch (decision.next) {
    case RestartSchedule::Next::Restart:
        status.state = ServiceStatus::State::Waiting;
        entry.restartAt = runner.pauseEnd;
        break;
    case RestartSchedule::Next::GiveUp:
        status.state = ServiceStatus::State::GaveUp;
        return giveUpText(record->settings);
    case RestartSchedule::Next::Stop:
        status.state = end.launched || requested ? ServiceStatus::State::Stopped : ServiceStatus::State::Failed;
        break;
    }
    return {};
}

void ServiceManage::readOutput(ProcessTree& tree, const QString& id, Runner& runner, const QString& encode,
                               QStringList& tail)
{
    ChildProcess& process = tree.process();
    ConsoleLines lines(codecFor(encode, runner.codecWarned));
    OutputBlock block;
    block.id = id;
    block.name = currentName(id, runner);
    LineTail last;
    qint64 counted = 0;
    const auto send = [this, &block, &last, &counted](ConsoleLines::Block&& completed) {
        if (completed.lines == 0)
            return;
        block.utf8 = std::move(completed.utf8);
        block.lines = completed.lines;
        counted += completed.lines;
        last.keep(block.utf8);
        handOut(block);
    };
    // Straight from the process's buffer into the reader's; the lines of a read were read now, as their time says.
    const auto read = [&process, &lines, &block, &send] {
        const int size = int(std::min(process.bytesAvailable(), kReadChunkBytes));
        block.readAtMsecs = LogBatch::now();
        const qint64 got = std::max<qint64>(process.read(lines.reserve(size), size), 0);
        send(lines.commit(int(got)));
        return got;
    };
    // The launcher's report may have come with the first output.
    if (process.bytesAvailable() > 0)
        read();
    handLines(id, counted);
    Clock::time_point lastReadAt;
    int smallReads = 0; // in a row, each soon after the one before
    for (;;) {
        const bool holding = lines.hasPending();
        // What a read left behind is taken before waiting for more, which only new output would end.
        if (process.bytesAvailable() == 0 && !process.waitForReadyRead(holding ? kQuietFlushMs : -1)) {
            if (process.state() != QProcess::Running)
                break;
            if (holding) {
                block.readAtMsecs = LogBatch::now();
                send(lines.flush());
                handLines(id, counted);
                continue;
            }
            // The program closed its output but still runs.
            process.waitForFinished(-1);
            break;
        }
        block.name = currentName(id, runner);
        const Clock::time_point readAt = Clock::now();
        const qint64 got = read();
        handLines(id, counted);
        // A program printing a line at a time, quickly, would wake the runner for each line: a short pause lets
        // the next ones gather in the pipe, and costs a line that much delay at most. A read of more than a little
        // means the program writes in bigger pieces (one small read is often the rest of a big one), and a slow
        // program is never held up.
        smallReads = got < kSmallReadBytes && readAt - lastReadAt < kBusyReadGap ? smallReads + 1 : 0;
        if (smallReads >= 2)
            std::this_thread::sleep_for(kGatherPause);
        lastReadAt = readAt;
    }
    // Output read together with the end of the program.
    while (process.bytesAvailable() > 0)
        read();
    block.readAtMsecs = LogBatch::now();
    send(lines.flush());
    handLines(id, counted);
    tail = last.lines();
}

bool ServiceManage::nextRun(const QString& id, Runner& runner)
{
    bool stoppedWaiting = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An interruptible pause: whatever changes the service's fate wakes it.
        for (;;) {
            const auto record = m_table.constFind(id);
            if (m_closing || runner.stopRequested || record == m_table.cend())
                break;
            if (runner.startRequested)
                return true;
            if (!record->autorestart || !record->restartPending)
                break;
            if (Clock::now() >= runner.pauseEnd)
                return true;
            runner.wake.wait_until(lock, runner.pauseEnd);
        }
        const auto record = m_table.find(id);
        if (record != m_table.end())
            record->restartPending = false;
        Tracked* const entry = tracked(id);
        if (entry && entry->status.state == ServiceStatus::State::Waiting) {
            entry->status.state = ServiceStatus::State::Stopped;
            stoppedWaiting = true;
        }
        runner.finished = true;
    }
    if (stoppedWaiting)
        announce(id);
    return false;
}

bool ServiceManage::isRestartPending(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.constFind(id);
    return record != m_table.cend() && record->restartPending;
}

bool ServiceManage::isSwitchedOn(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.constFind(id);
    return record != m_table.cend() && (record->running || record->restartPending);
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
    const auto found = m_tracked.find(id);
    if (found == m_tracked.end())
        return {};
    const Tracked& entry = found->second;
    ServiceStatus status = entry.status;
    const Clock::time_point now = Clock::now();
    if (status.state == ServiceStatus::State::Running || status.state == ServiceStatus::State::Stopping)
        status.uptimeMs = std::chrono::duration_cast<milliseconds>(now - entry.startedAt).count();
    else if (status.state == ServiceStatus::State::Waiting)
        status.restartInMs
            = std::max<qint64>(0, std::chrono::duration_cast<milliseconds>(entry.restartAt - now).count());
    return status;
}

ServiceManage::Tracked* ServiceManage::tracked(const QString& id)
{
    return m_table.contains(id) ? &m_tracked[id] : nullptr;
}

void ServiceManage::announce(const QString& id)
{
    const std::lock_guard<std::recursive_mutex> order(m_announcing);
    ServiceStatus current;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_table.contains(id))
            return;
        current = statusLocked(id);
    }
    emit sigServiceStatusChanged(id, current);
}

QString ServiceManage::currentName(const QString& id, Runner& runner)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.constFind(id);
    if (record != m_table.cend())
        runner.lastName = record->name;
    return runner.lastName;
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
    static const ThreadLocal<QString> reused;
    forEachDecodedLine(block.utf8, *reused, [&](const QString& line) {
        if (m_logSettings.echoServiceOutput)
            OutputLog::debugLine(line);
        if (perLine)
            emit sigConsoleOutput(block.name, line);
    });
}

// Once per read, so that counting the lines costs a lock per read rather than per line.
void ServiceManage::handLines(const QString& id, qint64& counted)
{
    if (m_logFiles)
        m_logFiles->hand(id, *t_logLines);
    if (counted == 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Tracked* const entry = tracked(id))
        entry->status.outputLines += counted;
    counted = 0;
}

void ServiceManage::logText(const QString& id, const QString& text)
{
    if (!m_logFiles)
        return;
    t_logLines->setTime(LogBatch::now());
    t_logLines->add(text);
    // At once: the end of a run, a crash's last lines with it, is on disk without waiting for company.
    m_logFiles->hand(id, *t_logLines, LogWriter::Urgency::AtOnce);
}

void ServiceManage::tellText(const QString& id, Runner& runner, const QString& text)
{
    OutputBlock block;
    block.id = id;
    block.name = currentName(id, runner);
    block.readAtMsecs = LogBatch::now();
    block.kind = OutputBlock::Kind::Notice;
    block.utf8 = text.toUtf8().replace('\n', ' ') + '\n';
    block.lines = 1;
    emit sigOutput(block);
    emit sigConsoleOutput(block.name, text);
}

void ServiceManage::reapFinishedRunners()
{
    std::vector<std::unique_ptr<Runner>> finished;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_runners.begin(); it != m_runners.end();) {
            if (it->second->finished) {
                finished.push_back(std::move(it->second));
                it = m_runners.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& runner : finished)
        runner->thread.join();
}

#include "ServiceManage.h"

#include "ConsoleLines.h"
#include "LaunchPlan.h"
#include "OutputLog.h"
#include "ProcessGuard.h"
#include "ProcessTree.h"
#include "Product.h"

#include <QCoreApplication>
#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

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
}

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
};

struct ServiceManage::RunPlan {
    QString bin;
    QString args;
    QString encode;
};

ServiceManage::ServiceManage(const QString& appDir)
    : m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
    , m_guard(std::make_unique<ProcessGuard>())
{
    qRegisterMetaType<ProcessState>("ProcessState");
}

ServiceManage::~ServiceManage()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        for (const auto& entry : m_runners) {
            Runner& runner = *entry.second;
            runner.stopRequested = true;
            if (runner.tree)
                runner.tree->kill();
            runner.wake.notify_all();
        }
    }
    for (const auto& entry : m_runners)
        entry.second->thread.join();
}

bool ServiceManage::loadConfig()
{
    ServiceMap loaded;
    const bool ok = m_config.LoadConf(Product::etcFile(m_appDir, Product::kServiceConf), loaded);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_table.swap(loaded);
    return ok;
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

bool ServiceManage::addService(const ServiceInfo& info)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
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
        Runner* const state = runner.get();
        // QProcess needs no event loop for its blocking waits, so a plain thread will do.
        runner->thread = std::thread([this, id, state] {
            runService(id, *state);
            qDebug() << "process exit";
        });
        m_runners.emplace(id, std::move(runner));
    }
    if (ended)
        ended->thread.join();
    reapFinishedRunners();
}

void ServiceManage::stopService(const QString& id)
{
    qDebug() << "Stop Service:" << id;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.find(id);
    if (record != m_table.end())
        record->stopRequested = true;
    // Also reaches a service deleted while it still runs.
    const auto found = m_runners.find(id);
    if (found == m_runners.end() || found->second->finished)
        return;
    Runner& runner = *found->second;
    runner.stopRequested = true;
    runner.startRequested = false;
    if (runner.tree)
        runner.tree->kill();
    runner.wake.notify_all();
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
    return true;
}

void ServiceManage::runOnce(const QString& id, Runner& runner)
{
    RunPlan plan;
    if (!takeRunPlan(id, runner, plan))
        return;

    const LaunchPlan launch = LaunchPlan::resolve(m_appDir, plan.bin, plan.args);
    printCandidate(launch.candidate);
    if (launch.found == LaunchPlan::Found::AsGiven)
        qDebug() << launch.workingDirectory << "=== " << plan.bin;
    else if (launch.found == LaunchPlan::Found::InAppDir)
        qDebug() << launch.workingDirectory << "+++ " << plan.bin;
    qDebug() << "exe path=" << launch.program;

    ProcessTree tree(*m_guard);
    QProcess& process = tree.process();
    tree.start(launch.executable, launch.arguments, launch.workingDirectory);
    const auto adopt = [&] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        runner.tree = &tree;
        const auto record = m_table.find(id);
        if (record != m_table.end())
            record->process = &process;
        // A stop that came while the tree could not be reached yet.
        if (runner.stopRequested || m_closing)
            tree.kill();
    };
    adopt();

    emit sigConsoleOutput(currentName(id, runner), QStringLiteral("程序启动"));
    emit sigProcessStateEvent(id, ProcessStarted);

    QString errorText;
    if (tree.waitForStarted()) {
        adopt();
        errorText = tree.errorString();
        readOutput(tree, id, runner, plan.encode);
        // The quiet flush times out on purpose; such a timeout is no error of the run.
        if (process.error() != QProcess::Timedout)
            errorText = tree.errorString();
    } else {
        errorText = tree.errorString();
    }
    // The run ends with its leader; whatever it left behind goes too.
    tree.finish();
    qDebug() << errorText;
    const QString exitText = QStringLiteral("程序退出，退出代码:%1 %2").arg(tree.exitCode()).arg(errorText);
    {
        // Cleared before the end is reported, so that a start answering ProcessExited is not taken for a repeat.
        const std::lock_guard<std::mutex> lock(m_mutex);
        runner.tree = nullptr;
        const auto record = m_table.find(id);
        if (record != m_table.end()) {
            record->process = nullptr;
            record->running = false;
            // Still wanted: its switch stays on through the pause.
            record->restartPending = record->autorestart && !runner.stopRequested && !m_closing;
        }
    }
    emit sigConsoleOutput(currentName(id, runner), exitText);
    emit sigProcessStateEvent(id, ProcessExited);
}

void ServiceManage::readOutput(ProcessTree& tree, const QString& id, Runner& runner, const QString& encode)
{
    QProcess& process = tree.process();
    ConsoleLines lines(codecFor(encode, runner.codecWarned));
    QString name = currentName(id, runner);
    const auto send = [this, &name](const QString& line) {
        OutputLog::debugLine(line);
        emit sigConsoleOutput(name, line);
    };
    // The launcher's report may have come with the first output.
    if (process.bytesAvailable() > 0)
        lines.feed(process.readAll(), send);
    for (;;) {
        const bool holding = lines.hasPending();
        if (!process.waitForReadyRead(holding ? kQuietFlushMs : -1)) {
            if (process.state() != QProcess::Running)
                break;
            if (holding) {
                lines.flush(send);
                continue;
            }
            // The program closed its output but still runs.
            process.waitForFinished(-1);
            break;
        }
        name = currentName(id, runner);
        lines.feed(process.readAll(), send);
    }
    // Output read together with the end of the program.
    lines.feed(process.readAll(), send);
    lines.flush(send);
}

bool ServiceManage::nextRun(const QString& id, Runner& runner)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An interruptible pause: whatever changes the service's fate wakes it.
    const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartPauseMs);
    for (;;) {
        const auto record = m_table.constFind(id);
        if (m_closing || runner.stopRequested || record == m_table.cend())
            break;
        if (runner.startRequested)
            return true;
        if (!record->autorestart)
            break;
        if (std::chrono::steady_clock::now() >= pauseEnd)
            return true;
        runner.wake.wait_until(lock, pauseEnd);
    }
    const auto record = m_table.find(id);
    if (record != m_table.end())
        record->restartPending = false;
    runner.finished = true;
    return false;
}

bool ServiceManage::isRestartPending(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.constFind(id);
    return record != m_table.cend() && record->restartPending;
}

QString ServiceManage::currentName(const QString& id, Runner& runner)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto record = m_table.constFind(id);
    if (record != m_table.cend())
        runner.lastName = record->name;
    return runner.lastName;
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

// Supervisor timing and scale:
// - restart: the interval between successive runs of 1, 100 and 300 services that exit at once, against the 3000 ms
//   pause;
// - start latency: startService to the child's first line;
// - 200 sleeping services: time to start and to stop them all, resident memory and threads of the supervisor;
// - the main window's start-up with 200 rows against one row.
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "Hostdesk.h"
#include "MessageHandler.h"
#include "ServiceManage.h"
#include "support/ProcStatus.h"

#include <QApplication>
#include <QListWidget>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{

const char* const kBench = "supervisor";
// The figure names and the give-up messages spell out 200, so they have to change together with
// this number.
constexpr int kScaleServices = 200;

// Waits on the GUI thread for what the runners report through direct connections; bounded, so a bench never hangs.
class Waiter
{
public:
    // Called from the runners' threads as well as the GUI thread. The change runs under the mutex,
    // so a waiting predicate sees it whole or not at all. It must not call back into the same
    // Waiter, because the mutex is not recursive.
    template <typename Update> void update(Update&& change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }

    // The predicate runs with the mutex held, so it can read the shared state directly. It is
    // tested once before any sleep, so a change made before this call is not missed.
    template <typename Done> void waitUntil(Done&& done, const char* what)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The 120 seconds bound the whole wait and do not start again with each notification.
        if (!m_changed.wait_for(lock, std::chrono::seconds(120), done)) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            std::exit(1);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

QString qid(int number)
{
    return QString::fromStdString(bench::AppFolder::id(number));
}

// What one run measured, in milliseconds. The mean keeps its sign, so early and late starts cancel
// out in it; the two worst values are absolute, so they show what the mean hides.
struct Deviations {
    double mean = 0; // of each start to the next, less the pause
    double worst = 0;
    double worstPause = 0; // of each reported end to the next start, less the pause
    std::size_t intervals = 0;
};

// Services that exit at once and restart with the default pause, all started together. A start to the next has the
// launch, the run and the exit of the child in it; the end of a run (as the supervisor reports it) to the next start
// is the pause alone.
Deviations restartDeviations(int serviceCount)
{
    // Six starts give five intervals for each service: 100 services make 500 intervals a run.
    // Reaching them takes five pauses, at least 15 s, which has to stay well within the Waiter's
    // limit.
    constexpr int kStarts = 6;
    std::vector<bench::AppFolder::Service> services;
    for (int i = 1; i <= serviceCount; ++i)
        services.push_back({ bench::AppFolder::id(i), "restart " + std::to_string(i), "--exit 0", true });
    const bench::AppFolder folder(services);
    ServiceManage manage(folder.path());
    manage.loadConfig();

    Waiter waiter;
    std::map<QString, std::vector<bench::Clock::time_point>> starts;
    std::map<QString, std::vector<bench::Clock::time_point>> ends;
    // Declared after the waiter and the maps that the lambda captures, so it is destroyed before
    // them and takes the connection with it.
    QObject receiver;
    QObject::connect(
        &manage, &ServiceManage::sigProcessStateEvent, &receiver,
        [&](const QString& id, ProcessState state) {
            // Read before taking the mutex: with 300 services reporting at once, the wait for the
            // lock would otherwise count as restart delay.
            const auto now = bench::Clock::now();
            // Whatever is not a start is filed as an end. The pairing further down relies on this:
            // entry n of a service's ends belongs to the run that entry n of its starts began.
            waiter.update([&] { (state == ProcessStarted ? starts : ends)[id].push_back(now); });
        },
        Qt::DirectConnection);
    for (int i = 1; i <= serviceCount; ++i)
        manage.startService(qid(i));
    // A service enters the map with its first start, so the size is compared too; without that, an
    // empty map or one with a few quick services would already satisfy all_of.
    waiter.waitUntil(
        [&] {
            return int(starts.size()) == serviceCount
                && std::all_of(starts.begin(), starts.end(), [](const auto& s) { return s.second.size() >= kStarts; });
        },
        "the restarts");
    for (int i = 1; i <= serviceCount; ++i)
        manage.stopService(qid(i));

    Deviations result;
    // Computed inside update() to hold the mutex, since a runner may still be adding a late event
    // to these maps.
    waiter.update([&] {
        // Turns a span into its distance from the pause: 3012 ms becomes 12, and 2990 ms becomes
        // -10.
        const auto ms = [](bench::Clock::duration span) {
            return std::chrono::duration<double, std::milli>(span).count() - ServiceManage::kRestartPauseMs;
        };
        double sum = 0;
        for (const auto& [id, times] : starts) {
            // Stops at kStarts although a quick service may have started more often while the
            // others caught up, so that every service has the same weight.
            for (int run = 1; run < kStarts; ++run) {
                const double deviation = ms(times[run] - times[run - 1]);
                sum += deviation;
                result.worst = std::max(result.worst, std::abs(deviation));
                // The end of the previous run against this start. With an end at 5 ms and the next
                // start at 3009 ms the pause is off by 4 ms, while the interval from a start at 0
                // is off by 9.
                result.worstPause = std::max(result.worstPause, std::abs(ms(times[run] - ends[id][run - 1])));
                ++result.intervals;
            }
        }
        result.mean = sum / double(result.intervals);
    });
    return result;
}

// The sizes take turns, a run of each at a time.
void restartTiming()
{
    const std::vector<int> sizes { 1, 100, 300 };
    std::map<int, std::vector<Deviations>> measured;
    // A round of the three sizes takes 45 s or more, as each waits through five pauses.
    for (int run = 0; run < bench::runs(3); ++run) {
        for (const int size : sizes)
            measured[size].push_back(restartDeviations(size));
    }
    for (const int size : sizes) {
        const std::vector<Deviations>& runs = measured[size];
        // Takes the median of one field across the runs, so a worst value reported here is the
        // median of the runs' worst values, not the worst of them all.
        const auto medianOf = [&](double Deviations::*field) {
            std::vector<double> values;
            for (const Deviations& deviations : runs)
                values.push_back(deviations.*field);
            return bench::median(values);
        };
        const std::string what = "restart interval, "
            + (size == 1 ? std::string("1 service") : std::to_string(size) + " services restarting at once");
        const std::string over = " (" + std::to_string(runs.front().intervals) + " intervals a run)";
        bench::figure(kBench, what + ", mean deviation from 3000 ms" + over, medianOf(&Deviations::mean), "ms",
                      std::nullopt, "value <= 20");
        bench::figure(kBench, what + ", worst deviation from 3000 ms" + over, medianOf(&Deviations::worst), "ms",
                      std::nullopt, "value <= 20");
        bench::figure(kBench, what + ", worst deviation of the pause alone, from each end" + over,
                      medianOf(&Deviations::worstPause), "ms", std::nullopt, "value <= 20");
    }
}

void startLatency()
{
    constexpr int kStarts = 200;
    const bench::AppFolder folder({ { bench::AppFolder::id(1), "first line", "--out first\\n" } });
    ServiceManage manage(folder.path());
    manage.loadConfig();
    const QString id = qid(1);

    Waiter waiter;
    bench::Clock::time_point firstLine;
    bool seen = false;
    bool exited = false;
    QObject receiver;
    QObject::connect(
        &manage, &ServiceManage::sigConsoleOutput, &receiver,
        [&](const QString&, const QString& line) {
            if (line == QLatin1String("first")) {
                // Taken on the thread that delivers the line, before the lock, so that neither the
                // mutex nor the GUI thread's waking up adds to the latency.
                const auto now = bench::Clock::now();
                waiter.update([&] {
                    firstLine = now;
                    seen = true;
                });
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &manage, &ServiceManage::sigProcessStateEvent, &receiver,
        [&](const QString&, ProcessState state) {
            if (state == ProcessExited)
                waiter.update([&] { exited = true; });
        },
        Qt::DirectConnection);

    std::vector<double> latencies;
    for (int run = 0; run < kStarts; ++run) {
        // Cleared before the start: cleared afterwards, it could wipe out the events of a child
        // that had already printed and exited, and the wait would run into its limit.
        waiter.update([&] { seen = exited = false; });
        const auto start = bench::Clock::now();
        manage.startService(id);
        // Waiting for the exit as well keeps the next startService from meeting a service that is
        // still running, and it does not matter which of the two is reported first.
        waiter.waitUntil([&] { return seen && exited; }, "the first line");
        waiter.update(
            [&] { latencies.push_back(std::chrono::duration<double, std::milli>(firstLine - start).count()); });
    }
    const std::string over = ", " + std::to_string(kStarts) + " starts";
    bench::figure(kBench, "start latency, startService to first line, median" + over, bench::median(latencies), "ms");
    bench::figure(kBench, "start latency, startService to first line, p99" + over, bench::percentile(latencies, 99),
                  "ms");
}

// One start and stop of the whole set. The idle values come from the same supervisor before its
// first start, so the difference is what the running services add.
struct ScaleRun {
    double startMs = 0;
    double stopMs = 0;
    double rssMiB = 0;
    double idleRssMiB = 0;
    double threads = 0;
    double idleThreads = 0;
};

// QThread::wait() returns before the thread itself has ended (Qt's threads are detached): a destroyed supervisor's
// runners linger a moment, and would count as the next run's idle threads.
void settleThreads(int quiet)
{
    const auto start = bench::Clock::now();
    while (threadCount() > quiet && bench::msSince(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ScaleRun scaleRun(const bench::AppFolder& folder, int quietThreads)
{
    settleThreads(quietThreads);
    ServiceManage manage(folder.path());
    manage.loadConfig();
    Waiter waiter;
    // Counts lines, not services. The comparison with kScaleServices holds because each child
    // prints "up" once and then sleeps.
    int up = 0;
    int exited = 0;
    QObject receiver;
    QObject::connect(
        &manage, &ServiceManage::sigConsoleOutput, &receiver,
        [&](const QString&, const QString& line) {
            if (line == QLatin1String("up"))
                waiter.update([&] { ++up; });
        },
        Qt::DirectConnection);
    QObject::connect(
        &manage, &ServiceManage::sigProcessStateEvent, &receiver,
        [&](const QString&, ProcessState state) {
            if (state == ProcessExited)
                waiter.update([&] { ++exited; });
        },
        Qt::DirectConnection);

    ScaleRun run;
    // Read with the configuration loaded and the signals connected but nothing started, so that
    // the cost of those is not put down to the services.
    run.idleRssMiB = double(statusValue("VmRSS")) / 1024;
    run.idleThreads = threadCount();
    const auto start = bench::Clock::now();
    for (int i = 1; i <= kScaleServices; ++i)
        manage.startService(qid(i));
    waiter.waitUntil([&] { return up == kScaleServices; }, "200 services");
    run.startMs = bench::msSince(start);
    // Memory and threads are read between the two waits, while the services are all up and none
    // has been told to stop.
    run.rssMiB = double(statusValue("VmRSS")) / 1024;
    run.threads = threadCount();

    const auto stop = bench::Clock::now();
    for (int i = 1; i <= kScaleServices; ++i)
        manage.stopService(qid(i));
    waiter.waitUntil([&] { return exited == kScaleServices; }, "200 stops");
    run.stopMs = bench::msSince(stop);
    return run;
}

void scale()
{
    std::vector<bench::AppFolder::Service> services;
    for (int i = 1; i <= kScaleServices; ++i)
        services.push_back({ bench::AppFolder::id(i), "sleeper " + std::to_string(i), "--out up\\n --sleep -1" });
    const bench::AppFolder folder(services);

    std::vector<ScaleRun> runs;
    // Read before the first run creates its supervisor; every run then waits to get back to this
    // count.
    const int quietThreads = threadCount();
    for (int run = 0; run < bench::runs(3); ++run)
        runs.push_back(scaleRun(folder, quietThreads));
    const auto medianOf = [&](double ScaleRun::*field) {
        std::vector<double> values;
        for (const ScaleRun& run : runs)
            values.push_back(run.*field);
        return bench::median(values);
    };
    bench::figure(kBench, "start 200 sleeping services, until each printed its first line",
                  medianOf(&ScaleRun::startMs), "ms");
    bench::figure(kBench, "stop 200 services, until each reported its end", medianOf(&ScaleRun::stopMs), "ms");
    bench::figure(kBench, "supervisor RSS, 200 services running (ref: none running)", medianOf(&ScaleRun::rssMiB),
                  "MiB", medianOf(&ScaleRun::idleRssMiB));
    bench::figure(kBench, "supervisor threads, 200 services running (ref: none running)", medianOf(&ScaleRun::threads),
                  "threads", medianOf(&ScaleRun::idleThreads));
}

// Construction, show and the first painted pass of the event loop.
double windowStartupMs(int rows)
{
    std::vector<bench::AppFolder::Service> services;
    for (int i = 1; i <= rows; ++i)
        services.push_back({ bench::AppFolder::id(i), "服务 " + std::to_string(i), "--sleep -1" });
    const bench::AppFolder folder(services);
    // The clock starts once the folder and its configuration are written, and it is read before
    // the window is destroyed, so neither setting up nor closing down is in the figure.
    const auto start = bench::Clock::now();
    bench::WindowOnCore program(folder.path());
    Hostdesk& window = program.window;
    window.show();
    QApplication::processEvents();
    const double ms = bench::msSince(start);
    // Checked after the time is taken. A window that failed to load its services would start
    // quickly and give a flattering figure.
    if (window.findChild<QListWidget*>(QStringLiteral("listview_service"))->count() != rows) {
        std::fprintf(stderr, "the window shows the wrong number of rows\n");
        std::exit(1);
    }
    return ms;
}

void windowStartup()
{
    std::vector<double> full;
    std::vector<double> single;
    // One row and 200 rows alternate, so that a slow drift of the machine affects both medians
    // alike.
    for (int run = 0; run < bench::runs(5); ++run) {
        single.push_back(windowStartupMs(1));
        full.push_back(windowStartupMs(kScaleServices));
    }
    bench::figure(kBench, "window start-up with 200 rows (ref: 1 row)", bench::median(full), "ms",
                  bench::median(single));
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the arguments are read and before any window is made.
    bench::WindowApplication app(argc, argv);
    // --restart: the restart intervals and the start latency alone.
    if (QCoreApplication::arguments().contains(QStringLiteral("--restart"))) {
        startLatency();
        restartTiming();
        return 0;
    }
    startLatency();
    scale();
    windowStartup();
    restartTiming();
    return 0;
}

// The service rows with many services:
// - the cost of sampling the process trees of 1,000 running services, one pass a second, as a share of one core,
//   and the window's own once-a-second work for them (statuses, the rows' texts);
// - 1,000 auto-started services, from the window's construction until every row shows its service running.
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "CAppItemWidget.h"
#include "Hostdesk.h"
#include "ProcessUsage.h"
#include "ServiceManage.h"
#include "support/ProcStatus.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <thread>

namespace
{

const char* const kBench = "rows";
constexpr int kServices = 1000;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::vector<bench::AppFolder::Service> sleepers()
{
    std::vector<bench::AppFolder::Service> services;
    for (int i = 1; i <= kServices; ++i)
        services.push_back({ bench::AppFolder::id(i), "服务 " + std::to_string(i), "--sleep -1" });
    return services;
}

void startAutomatically(const bench::AppFolder& folder)
{
    const QString file = folder.path() + QStringLiteral("/etc/service.conf");
    QByteArray text = readFile(file);
    if (!writeFile(file, text.replace("\"autostart\": false", "\"autostart\": true")))
        std::exit(1);
}

template <typename Done> void waitFor(Done&& done, const char* what)
{
    const auto start = bench::Clock::now();
    while (!done()) {
        if (bench::secondsSince(start) > 300) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            std::exit(1);
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool everyRowRuns(const QListWidget* list)
{
    for (int i = 0; i < list->count(); ++i) {
        const auto* row = qobject_cast<const CAppItemWidget*>(list->itemWidget(list->item(i)));
        if (!row || row->status().state != ServiceStatus::State::Running || row->status().pid == 0)
            return false;
    }
    return list->count() == kServices;
}

void sampling()
{
    const bench::AppFolder folder(sleepers());
    ServiceManage manage(folder.path());
    manage.loadConfig();
    const QStringList ids = manage.serviceOrder();
    for (const QString& id : ids)
        manage.startService(id);
    QVector<qint64> programs;
    waitFor(
        [&] {
            programs.clear();
            for (const ServiceStatus& status : manage.statuses()) {
                if (status.pid > 0)
                    programs.append(status.pid);
            }
            return programs.size() == kServices;
        },
        "1,000 running services");

    // Untimed: the programs settle after their start, and one round of the sampler's cycle fills its cache.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    constexpr int kCycle = 10; // passes from one listing of the machine's processes to the next
    ProcessUsageSampler sampler;
    for (int pass = 0; pass < kCycle; ++pass)
        sampler.sample(programs);
    std::vector<double> cpu;
    std::vector<double> wall;
    int processes = 0;
    // Whole rounds of the sampler's cycle, whose first pass also lists the machine's processes anew.
    for (int pass = 0; pass < bench::runs(3) * kCycle; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double before = threadCpuMs();
        const auto start = bench::Clock::now();
        const ProcessUsages usages = sampler.sample(programs);
        wall.push_back(bench::msSince(start));
        cpu.push_back(threadCpuMs() - before);
        if (usages.size() != kServices) {
            std::fprintf(stderr, "sampled %d of the services\n", int(usages.size()));
            std::exit(1);
        }
        processes = 0;
        for (const ProcessUsage& usage : usages)
            processes += usage.processes;
    }
    // One pass a second: its processor time in ms is a tenth of the per cent of one core.
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double value : values)
            sum += value;
        return sum / double(values.size());
    };
    bench::figure(kBench, "status sampling, 1,000 running services, one pass a second (mean)", mean(cpu) / 10,
                  "% of a core", std::nullopt, "value < 1");
    bench::figure(kBench, "status sampling, a pass, wall time (mean)", mean(wall), "ms");
    bench::figure(kBench, "status sampling, a pass, wall time (longest: one that lists every process)",
                  *std::max_element(wall.begin(), wall.end()), "ms");
    bench::figure(kBench, "status sampling, the services' processes found in a pass", processes, "processes");
}

// The supervisor alone, as the window starts them: every service, then until each has its program's pid.
double startWithoutWindowMs(const bench::AppFolder& folder)
{
    const auto start = bench::Clock::now();
    ServiceManage manage(folder.path());
    manage.loadConfig();
    for (const QString& id : manage.serviceOrder())
        manage.startService(id);
    waitFor(
        [&] {
            // A pace that leaves the supervisor's lock to the runners: every call takes it for all the statuses.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const QMap<QString, ServiceStatus> statuses = manage.statuses();
            return std::all_of(statuses.cbegin(), statuses.cend(), [](const ServiceStatus& s) { return s.pid > 0; });
        },
        "1,000 services without the window");
    return bench::msSince(start);
}

void startAndShow()
{
    const bench::AppFolder folder(sleepers());
    startAutomatically(folder);
    std::vector<double> alone;
    std::vector<double> shown;
    qint64 idleRss = 0;
    std::unique_ptr<bench::WindowOnCore> program;
    // The two take turns; the last window stays for the figures that follow.
    for (int run = 0; run < bench::runs(3); ++run) {
        program.reset();
        alone.push_back(startWithoutWindowMs(folder));
        if (run == 0)
            idleRss = statusValue("VmRSS");
        const auto start = bench::Clock::now();
        program = std::make_unique<bench::WindowOnCore>(folder.path());
        program->window.show();
        auto* list = program->window.findChild<QListWidget*>(QStringLiteral("listview_service"));
        waitFor([&] { return everyRowRuns(list); }, "every row to show its service running");
        QApplication::processEvents();
        shown.push_back(bench::msSince(start));
    }
    bench::figure(kBench,
                  "start 1,000 auto-started services, until every row shows its service running (ref: the supervisor "
                  "alone, until each has its pid)",
                  bench::median(shown), "ms", bench::median(alone), "value < 2000");
    bench::figure(kBench, "resident memory with 1,000 services running (ref: before the window)",
                  double(statusValue("VmRSS")) / 1024, "MiB", double(idleRss) / 1024);
    bench::figure(kBench, "threads with 1,000 services running", threadCount(), "threads");

    // The window's own once-a-second work for them, on its thread: the statuses, the uptimes and the usage on the
    // rows, and drawing the rows in view. The event loop sleeps in between.
    const double before = threadCpuMs();
    const auto idle = bench::Clock::now();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    bench::figure(kBench, "the window's thread, 1,000 services running, nothing else happening",
                  (threadCpuMs() - before) / bench::msSince(idle) * 100, "% of a core");
    program.reset();
}

} // namespace

int main(int argc, char** argv)
{
    bench::WindowApplication app(argc, argv);
    sampling();
    startAndShow();
    return 0;
}

// The whole main window (offscreen, log page shown) with a real child flooding a service:
// - the capture rate against the same flood through a bare ServiceManage, in the same run;
// - the longest event-loop stall, seen by a timer that records its own lateness;
// - the peak resident memory growth during the flood, each flood in a fresh process (this program, re-run with
//   --memory N), for two N.
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "CAppItemWidget.h"
#include "Hostdesk.h"
#include "LogFeed.h"
#include "LogViewPanel.h"
#include "MessageHandler.h"
#include "SupervisedFlood.h"
#include "support/ProcStatus.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <atomic>
#include <thread>

namespace
{

const char* const kBench = "window";
// Long enough that the last hand-over (at most one drain interval) and drawing the last batch, which the window
// run includes and the bare run has not, stay a small part of the time.
constexpr long kRateLines = 10000000;
constexpr long kWarmUpLines = 2000000;
constexpr int kTickMs = 5;

struct WindowRun {
    double linesPerSecond = 0;
    double lastLineAfterExitMs = 0;
    double longestStallMs = 0;
    double peakGrowthMiB = 0;
};

// From the row's start signal until the supervisor reports the exit, as the run without a window is timed; then
// until the exit text is on the page.
WindowRun floodThroughWindow(long lines)
{
    const bench::AppFolder folder({ { bench::AppFolder::id(1), "flood", "--flood " + std::to_string(lines) } });
    const QString id = QString::fromStdString(bench::AppFolder::id(1));
    bench::WindowOnCore program(folder.path());
    Hostdesk& window = program.window;
    window.show();
    bench::showLogPage(window);
    auto* log = window.findChild<QListWidget*>(QStringLiteral("listview_log"));
    CAppItemWidget* row = window.findServiceRow(id);

    QEventLoop loop;
    QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (log->item(log->count() - 1)->text().contains(QStringLiteral("程序退出")))
            loop.quit();
    });
    WindowRun run;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    auto lastTick = bench::Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const auto now = bench::Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - lastTick).count() - kTickMs;
        run.longestStallMs = std::max(run.longestStallMs, late);
        lastTick = now;
    });

    resetPeakRss();
    const qint64 baselineKiB = statusValue("VmRSS");
    ticker.start();
    lastTick = bench::Clock::now();
    const auto start = bench::Clock::now();
    std::atomic<double> exitSeconds { 0 };
    QObject::connect(
        &window.supervisor(), &ServiceManage::sigProcessStateEvent, &loop,
        [&](const QString&, ProcessState state) {
            if (state == ProcessExited)
                exitSeconds = bench::secondsSince(start);
        },
        Qt::DirectConnection);
    emit row->sigStartService(id);
    loop.exec();
    const double seconds = bench::secondsSince(start);
    ticker.stop();
    // The exit text is sent just before the exit is reported: the page may show it first.
    while (exitSeconds == 0)
        std::this_thread::yield();
    run.peakGrowthMiB = double(statusValue("VmHWM") - baselineKiB) / 1024;
    run.linesPerSecond = double(lines) / exitSeconds;
    run.lastLineAfterExitMs = std::max(0.0, seconds - exitSeconds) * 1000;

    // The page must end as if every line had been appended.
    const QString lastLine = log->item(log->count() - 2)->text();
    if (!lastLine.endsWith(QStringLiteral("line %1").arg(lines)) || log->count() != LogViewPanel::kMaxRows) {
        std::fprintf(stderr, "the page ends with \"%s\" after %d rows\n", qPrintable(lastLine), log->count());
        std::exit(1);
    }
    return run;
}

// The window's feed alone, drained by the event loop into a receiver that drops each batch: what the hand-over to
// the GUI thread costs the runner, without any widget.
double floodThroughFeed(long lines)
{
    const bench::AppFolder folder({ { bench::AppFolder::id(1), "flood", "--flood " + std::to_string(lines) } });
    ServiceManage manage(folder.path());
    manage.loadConfig();
    LogFeed feed(LogViewPanel::kMaxRows);
    QEventLoop loop;
    long drained = 0;
    QObject::connect(&feed, &LogFeed::linesReady, &loop,
                     [&](const QVector<LogViewPanel::Line>& batch) { drained += batch.size(); });
    QObject::connect(
        &manage, &ServiceManage::sigConsoleOutput, &loop,
        [&](const QString& name, const QString& line) { feed.push(name, line); }, Qt::DirectConnection);
    QObject::connect(
        &manage, &ServiceManage::sigProcessStateEvent, &loop,
        [&](const QString&, ProcessState state) {
            if (state == ProcessExited)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    const auto start = bench::Clock::now();
    manage.startService(QString::fromStdString(bench::AppFolder::id(1)));
    loop.exec();
    const double seconds = bench::secondsSince(start);
    if (drained == 0)
        std::exit(1);
    return double(lines) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    bench::WindowApplication app(argc, argv);

    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--memory")) {
        const WindowRun run = floodThroughWindow(arguments.at(2).toLong());
        bench::writeResultLine(std::to_string(run.peakGrowthMiB));
        return 0;
    }

    std::vector<double> withWindow;
    std::vector<double> without;
    std::vector<double> stalls;
    std::vector<double> lastLineLatencies;
    std::vector<double> feedOnly;
    // Untimed: the first floods of a process pay for growing its heaps, and measured first, either kind of run
    // looked slower by up to a tenth.
    floodThroughWindow(kWarmUpLines);
    bench::floodThroughSupervisor("--flood", kWarmUpLines);
    for (int run = 0; run < bench::runs(5); ++run) {
        const auto windowRun = [&] {
            const WindowRun windowed = floodThroughWindow(kRateLines);
            withWindow.push_back(windowed.linesPerSecond);
            stalls.push_back(windowed.longestStallMs);
            lastLineLatencies.push_back(windowed.lastLineAfterExitMs);
        };
        const auto bareRuns = [&] {
            without.push_back(bench::floodThroughSupervisor("--flood", kRateLines));
            feedOnly.push_back(floodThroughFeed(kRateLines));
        };
        // Alternating, so that neither kind always follows the other.
        if (run % 2 == 0) {
            windowRun();
            bareRuns();
        } else {
            bareRuns();
            windowRun();
        }
        std::fprintf(stderr, "window: %.0f lines/s with, %.0f without, %.0f feed only, stall %.1f ms\n",
                     withWindow.back(), without.back(), feedOnly.back(), stalls.back());
    }
    bench::figure(kBench, "capture with the window shown, 10M lines (ref: no window)", bench::median(withWindow),
                  "lines/s", bench::median(without), "ratio >= 0.9");
    bench::figure(kBench, "capture into the feed alone, no widgets, 10M lines (ref: no window)",
                  bench::median(feedOnly), "lines/s", bench::median(without));
    bench::figure(kBench, "longest event-loop stall during the flood (worst run)",
                  *std::max_element(stalls.begin(), stalls.end()), "ms", std::nullopt, "value <= 50");
    bench::figure(kBench, "the exit text on the page after the exit is reported", bench::median(lastLineLatencies),
                  "ms");

    for (const long lines : { 2500000L, 10000000L }) {
        std::vector<double> growth;
        for (int run = 0; run < bench::runs(3); ++run) {
            growth.push_back(bench::memoryGrowthInFreshProcess(QString::number(lines)));
            std::fprintf(stderr, "window: %ld lines, peak RSS growth %.1f MiB\n", lines, growth.back());
        }
        const std::string millions = QString::number(double(lines) / 1e6).toStdString();
        bench::figure(kBench, "peak RSS growth, " + millions + "M lines into the window", bench::median(growth), "MiB",
                      std::nullopt, "value < 64");
    }
    return 0;
}

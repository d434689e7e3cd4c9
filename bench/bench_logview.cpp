// The log page of the shown main window (offscreen): lines per second appended in batches to a full page, the
// event loop painting between batches as it does between two drains of the window's feed.
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "Hostdesk.h"
#include "LogViewPanel.h"

#include <QApplication>
#include <QListWidget>

namespace
{

const char* const kBench = "log page";
constexpr int kPageLines = LogViewPanel::kMaxRows;
constexpr int kBatchesPerRun = 100;

QString sampleText(int i)
{
    static const QString shortLine = QStringLiteral("worker 3 handled request /api/v1/items?page=%1 in 12 ms");
    static const QString longLine = QStringLiteral("数据同步完成, 共处理记录 %1 条; ")
                                        .repeated(6)
                                        .append(QStringLiteral("status=ok retry=0 elapsed=1534ms"));
    return (i % 10 == 9 ? longLine : shortLine).arg(i);
}

QVector<LogViewPanel::Line> batchOf(int size, int first)
{
    QVector<LogViewPanel::Line> lines;
    lines.reserve(size);
    for (int i = 0; i < size; ++i)
        lines.append({ QStringLiteral("示例服务"), sampleText(first + i) });
    return lines;
}

double appendRate(LogViewPanel& panel, int batchSize)
{
    panel.appendLines(batchOf(kPageLines, 0));
    QApplication::processEvents();
    // Made beforehand: the feed hands the page finished lines, so building them is not the page's time.
    std::vector<QVector<LogViewPanel::Line>> batches;
    for (int done = 0; done < kBatchesPerRun * batchSize; done += batchSize)
        batches.push_back(batchOf(batchSize, done));
    const auto start = bench::Clock::now();
    for (const auto& batch : batches) {
        panel.appendLines(batch);
        QApplication::processEvents();
    }
    return double(batches.size()) * batchSize / bench::secondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    bench::WindowApplication app(argc, argv);
    const bench::AppFolder folder({});
    bench::WindowOnCore program(folder.path());
    Hostdesk& window = program.window;
    window.show();
    bench::showLogPage(window);
    auto* panel = window.findChild<LogViewPanel*>();

    // Under a flood the feed hands over a whole page at most once per drain interval, and that is when the
    // page's rate counts; a smaller batch means the service prints slower than that, and its figure mostly shows
    // the cost of painting the page once per batch.
    for (const int batchSize : { 100, 500, kPageLines }) {
        std::vector<double> rates;
        for (int run = 0; run < bench::runs(5); ++run)
            rates.push_back(appendRate(*panel, batchSize));
        const bool flood = batchSize == kPageLines;
        bench::figure(kBench,
                      "appendLines to a full page, batch " + std::to_string(batchSize) + (flood ? " (a flood)" : ""),
                      bench::median(rates), "lines/s", std::nullopt, flood ? "value >= 100000" : "");
    }
    return 0;
}

// Appending speed of the log page with the window shown: run as
//   QT_QPA_PLATFORM=offscreen build/bench/bench_logview
#include "LogFeed.h"
#include "LogViewPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>

namespace
{

constexpr int kHistory = 2049;

QString sampleText(int i)
{
    static const QString shortLine = QStringLiteral("worker 3 handled request /api/v1/items?page=%1 in 12 ms");
    static const QString longLine = QStringLiteral("数据同步完成, 共处理记录 %1 条; ")
                                        .repeated(6)
                                        .append(QStringLiteral("status=ok retry=0 elapsed=1534ms"));
    return (i % 10 == 9 ? longLine : shortLine).arg(i);
}

// The log page as the main window sets it up.
struct LogPage {
    QWidget window;
    QListWidget* list = nullptr;
    LogViewPanel* panel = nullptr;

    LogPage()
    {
        auto* layout = new QVBoxLayout(&window);
        list = new QListWidget(&window);
        list->setObjectName(QStringLiteral("listview_log"));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setMovement(QListView::Static);
        list->setWrapping(false);
        list->setViewMode(QListView::ListMode);
        list->setResizeMode(QListView::Adjust);
        list->setWordWrap(true);
        layout->addWidget(list);
        layout->addWidget(new QPushButton(QStringLiteral("清空日志"), &window));
        panel = new LogViewPanel(list);
        window.resize(900, 640);
        window.show();
        QApplication::processEvents();
    }

    void fill()
    {
        list->clear();
        QVector<LogViewPanel::Line> lines;
        for (int i = 0; i < kHistory; ++i)
            lines.append({ QStringLiteral("Svc"), sampleText(i) });
        panel->appendLines(lines);
        QApplication::processEvents();
    }
};

void report(const char* what, int lines, qint64 nanos)
{
    const double seconds = double(nanos) / 1e9;
    std::printf("%-46s %8d lines %9.1f ms %12.0f lines/s\n", what, lines, seconds * 1e3, lines / seconds);
}

void benchSingleLines(LogPage& page, bool fullList)
{
    const int total = fullList ? 2000 : 1000;
    if (fullList)
        page.fill();
    else
        page.list->clear();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < total; ++i) {
        page.panel->appendLine(QStringLiteral("Svc"), sampleText(i));
        if (i % 100 == 99)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    report(fullList ? "appendLine, list full" : "appendLine, list filling from empty", total, clock.nsecsElapsed());
}

void benchBatches(LogPage& page, int batchSize)
{
    page.fill();
    const int total = batchSize < 100 ? 20000 : 200000;
    QVector<LogViewPanel::Line> batch(batchSize);
    QElapsedTimer clock;
    qint64 appending = 0;
    qint64 eventLoop = 0;
    for (int done = 0; done < total; done += batchSize) {
        for (int i = 0; i < batchSize; ++i)
            batch[i] = { QStringLiteral("Svc"), sampleText(done + i) };
        clock.start();
        page.panel->appendLines(batch);
        appending += clock.nsecsElapsed();
        clock.start();
        QApplication::processEvents(); // paint between batches, as the event loop would
        eventLoop += clock.nsecsElapsed();
    }
    const QByteArray what = "appendLines, list full, batch " + QByteArray::number(batchSize);
    report(what.constData(), total, appending + eventLoop);
    std::printf("    of which appendLines %.1f ms, event loop and painting %.1f ms\n", appending / 1e6,
                eventLoop / 1e6);
}

class Emitter final : public QObject
{
    Q_OBJECT

public:
    void run(int lines)
    {
        for (int i = 0; i < lines; ++i)
            emit sigConsoleOutput(QStringLiteral("Svc"), sampleText(i));
    }

signals:
    void sigConsoleOutput(const QString& name, const QString& output);
};

// A runner thread flooding output signals: queued one by one into appendLine, or pushed
// directly into the window's feed, which hands the GUI thread one batch per event-loop pass.
void benchFlood(LogPage& page, bool queued)
{
    constexpr int total = 200000;
    page.fill();
    QThread thread;
    Emitter emitter;
    emitter.moveToThread(&thread);
    std::atomic<int> received { 0 };
    QObject receiver;
    LogFeed feed(kHistory);
    QObject::connect(&feed, &LogFeed::linesReady, page.panel, &LogViewPanel::appendLines);
    if (queued) {
        QObject::connect(&emitter, &Emitter::sigConsoleOutput, &receiver,
            [&](const QString& name, const QString& output) {
                ++received;
                feed.push(name, output);
            },
            Qt::DirectConnection);
    } else {
        QObject::connect(&emitter, &Emitter::sigConsoleOutput, &receiver,
            [&](const QString& name, const QString& output) {
                ++received;
                page.panel->appendLine(name, output);
            });
    }
    const int lines = queued ? total : 5000;
    QElapsedTimer clock;
    clock.start();
    thread.start();
    QMetaObject::invokeMethod(&emitter, [&] { emitter.run(lines); });
    while (received < lines)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    report(queued ? "flood of signals -> LogFeed" : "flood of signals -> appendLine", lines, clock.nsecsElapsed());
    thread.quit();
    thread.wait();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFile style(QStringLiteral(":/Hostdesk/Resources/style.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    LogPage page;
    std::printf("platform %s, history %d rows\n", qPrintable(QApplication::platformName()), kHistory);
    benchSingleLines(page, false);
    benchSingleLines(page, true);
    for (const int batchSize : { 10, 100, 1000, 5000 })
        benchBatches(page, batchSize);
    benchFlood(page, false);
    benchFlood(page, true);
    return 0;
}

#include "bench_logview.moc"

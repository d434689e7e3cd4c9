// The whole program against supervisord, each capturing one child's output into a log file, taking turns in one run:
// - Tendwell: the main window shown (offscreen) with its log page in front, log files on (not rotated, so that the
//   whole flood can be checked), echoServiceOutput off and on, its standard output to a file;
// - supervisord (Debian's supervisor package): a private instance with its own configuration in a temporary folder,
//   started and stopped by its pid, logging the same child to one file.
// The child writes N lines of 40 bytes, with full buffering or with one write per line. It waits at a gate until the
// supervisor has started it, and the time runs from opening the gate until the whole flood is in the log file. Each
// file is checked afterwards: every line exactly once and in order; and the window's page must show the newest lines.
// With --memory ARGS (the child's actions), one Tendwell run in this fresh process: its peak resident growth.
// With --echo, only the runs with the echo on.
#include "BenchSupport.h"
#include "BenchWindow.h"
#include "Hostdesk.h"
#include "LogTimestamp.h"
#include "ServiceLogFile.h"
#include "support/ProcStatus.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>

namespace
{

const char* const kBench = "logcapture";
constexpr int kLineBytes = 40;
constexpr int kPollMs = 2;
constexpr int kGiveUpSeconds = 300;

struct Mode {
    const char* action;
    long lines;
    const char* name;
};

const Mode kModes[] = {
    { "--flood", 5000000, "full buffering, 5M lines" },
    { "--flood-lines", 1000000, "one write per line, 1M lines" },
};

std::string childArgs(const QString& pidFile, const QString& gate, const std::string& actions)
{
    return "--line-width " + std::to_string(kLineBytes) + " --pid-file " + pidFile.toStdString() + " --wait-file "
        + gate.toStdString() + " " + actions;
}

// Runs the event loop until done() holds, looking every few milliseconds; a run that never ends fails the bench.
void waitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    const auto start = bench::Clock::now();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
        if (bench::secondsSince(start) > kGiveUpSeconds) {
            std::fprintf(stderr, "logcapture: a run did not end within %d s\n", kGiveUpSeconds);
            std::exit(1);
        }
    });
    poll.start(kPollMs);
    if (!done())
        loop.exec();
}

QByteArray tailOf(const QString& path, int bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(qMax<qint64>(0, file.size() - bytes));
    return file.readAll();
}

// Every line of the flood exactly once and in order, each after `skip` bytes (the time stamp), between the lines
// before and after it that `extra` allows.
bool holdsTheFloodInOrder(const QString& path, long lines, int skip)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    long next = 1;
    QByteArray pending;
    std::string expected;
    while (!file.atEnd()) {
        pending += file.read(4 * 1024 * 1024);
        int begin = 0;
        for (int end = pending.indexOf('\n', begin); end >= 0; end = pending.indexOf('\n', begin)) {
            const char* line = pending.constData() + begin + skip;
            const int size = end - begin - skip;
            begin = end + 1;
            if (size >= 6 && std::memcmp(line, "line ", 5) != 0)
                continue; // the supervisor's start and exit texts
            expected = "line " + std::to_string(next);
            expected.append(std::size_t(kLineBytes - 1) - expected.size(), '.');
            if (size != int(expected.size()) || std::memcmp(line, expected.data(), expected.size()) != 0)
                return false;
            ++next;
        }
        pending.remove(0, begin);
    }
    return next == lines + 1;
}

struct TendwellRun {
    double linesPerSecond = 0;
    double peakGrowthMiB = 0;
};

TendwellRun throughTendwell(const std::string& actions, long lines, bool check, bool echo)
{
    QTemporaryDir scratch;
    const QString pidFile = scratch.filePath(QStringLiteral("child.pid"));
    const QString gate = scratch.filePath(QStringLiteral("gate"));
    const std::string id = bench::AppFolder::id(1);
    const bench::AppFolder folder({ { id, "flood", childArgs(pidFile, gate, actions) } });
    const QByteArray echoMember = echo ? "true" : "false";
    const QByteArray commConf = R"({"echoServiceOutput": )" + echoMember + (check ? R"(, "logMaxBytes": 0})" : "}");
    if (!writeFile(folder.path() + QStringLiteral("/etc/comm.conf"), commConf))
        std::exit(1);
    const QString logPath = ServiceLogFile::path(folder.path() + QStringLiteral("/logs"), QString::fromStdString(id));

    TendwellRun run;
    {
        bench::WindowOnCore program(folder.path());
        Hostdesk& window = program.window;
        window.show();
        bench::showLogPage(window);
        window.onStartService(QString::fromStdString(id));
        waitUntil([&] { return QFileInfo::exists(pidFile); });
        resetPeakRss();
        const qint64 before = statusValue("VmHWM");
        const auto start = bench::Clock::now();
        if (!writeFile(gate, "go"))
            std::exit(1);
        waitUntil([&] { return tailOf(logPath, 256).contains("程序退出"); });
        run.linesPerSecond = double(lines) / bench::secondsSince(start);
        run.peakGrowthMiB = double(statusValue("VmHWM") - before) / 1024;
        // The page shows the newest lines: the exit text after the flood's last line (a note of the writer's may
        // follow it).
        const auto* log = window.findChild<QListWidget*>(QStringLiteral("listview_log"));
        int exitRow = -1;
        waitUntil([&] {
            for (int row = log->count() - 1; row >= qMax(1, log->count() - 3) && exitRow < 0; --row) {
                if (log->item(row)->text().contains(QStringLiteral("程序退出")))
                    exitRow = row;
            }
            return exitRow >= 0;
        });
        // The row starts with the time the line was read.
        const QString lastRow = log->item(exitRow - 1)->text();
        if (check && !lastRow.midRef(LogTimestamp::kLength).startsWith(QStringLiteral("[flood] line %1.").arg(lines))) {
            std::fprintf(stderr, "the page does not end with the flood's last line: %s\n", qPrintable(lastRow));
            std::exit(1);
        }
    }
    if (check && !holdsTheFloodInOrder(logPath, lines, LogTimestamp::kLength)) {
        std::fprintf(stderr, "Tendwell's log file does not hold every line once and in order\n");
        std::exit(1);
    }
    return run;
}

double throughSupervisord(const QString& supervisord, const std::string& actions, long lines)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    const QString gate = dir.filePath(QStringLiteral("gate"));
    const QString logPath = dir.filePath(QStringLiteral("flood.log"));
    const std::string here = dir.path().toStdString();
    const std::string conf = "[supervisord]\nnodaemon=true\nloglevel=warn\nlogfile=" + here
        + "/supervisord.log\npidfile=" + here + "/supervisord.pid\nchildlogdir=" + here
        + "\n\n[program:flood]\ncommand=" TENDWELL_CHILD_PATH " " + childArgs(pidFile, gate, actions)
        + "\nautostart=true\nautorestart=false\nstartsecs=0\nredirect_stderr=true\nstdout_logfile="
        + logPath.toStdString() + "\nstdout_logfile_maxbytes=0\nstdout_logfile_backups=0\n";
    const QString confPath = dir.filePath(QStringLiteral("supervisord.conf"));
    if (!writeFile(confPath, QByteArray::fromStdString(conf)))
        std::exit(1);

    QProcess peer;
    peer.setStandardOutputFile(QProcess::nullDevice());
    peer.setStandardErrorFile(dir.filePath(QStringLiteral("supervisord.err")));
    peer.start(supervisord, { QStringLiteral("-c"), confPath });
    if (!peer.waitForStarted()) {
        std::fprintf(stderr, "supervisord did not start\n");
        std::exit(1);
    }
    waitUntil([&] { return QFileInfo::exists(pidFile) || peer.state() == QProcess::NotRunning; });
    const auto start = bench::Clock::now();
    if (!writeFile(gate, "go"))
        std::exit(1);
    const qint64 whole = qint64(lines) * kLineBytes;
    waitUntil([&] { return QFileInfo(logPath).size() >= whole || peer.state() == QProcess::NotRunning; });
    const double rate = double(lines) / bench::secondsSince(start);
    ::kill(pid_t(peer.processId()), SIGTERM);
    peer.waitForFinished(10000);
    if (!holdsTheFloodInOrder(logPath, lines, 0)) {
        std::fprintf(stderr, "supervisord's log file does not hold every line once and in order\n");
        std::exit(1);
    }
    return rate;
}

// One mode with the echo on or off, Tendwell and supervisord taking turns.
void captureBoth(const QString& supervisord, const Mode& mode, bool echo)
{
    const std::string actions = std::string(mode.action) + " " + std::to_string(mode.lines);
    std::vector<double> ours;
    std::vector<double> theirs;
    // Untimed first: the first flood of a process pays for growing its heaps.
    throughTendwell(actions, mode.lines, false, echo);
    for (int run = 0; run < bench::runs(5); ++run) {
        const auto tendwell = [&] { ours.push_back(throughTendwell(actions, mode.lines, true, echo).linesPerSecond); };
        const auto peer = [&] { theirs.push_back(throughSupervisord(supervisord, actions, mode.lines)); };
        if (run % 2 == 0) {
            tendwell();
            peer();
        } else {
            peer();
            tendwell();
        }
        std::fprintf(stderr, "logcapture, %s%s: Tendwell %.0f lines/s, supervisord %.0f\n", echo ? "echo, " : "",
                     mode.name, ours.back(), theirs.back());
    }
    const std::string echoed = echo ? "echo to standard output on, " : "";
    bench::figure(kBench, std::string("whole program into its log file, ") + echoed + mode.name + " (ref: supervisord)",
                  bench::median(ours), "lines/s", bench::median(theirs), "ratio >= 1.0");
}

} // namespace

int main(int argc, char** argv)
{
    bench::WindowApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--memory")) {
        const TendwellRun run = throughTendwell(arguments.at(2).toStdString(), 1, false, false);
        bench::writeResultLine(std::to_string(run.peakGrowthMiB));
        return 0;
    }
    // Its own standard output to a file, as the program's would be when it is kept.
    QTemporaryDir outputDir;
    const QByteArray output = QFile::encodeName(outputDir.filePath(QStringLiteral("stdout.txt")));
    if (!std::freopen(output.constData(), "w", stdout))
        return 1;

    const QString supervisord = QStandardPaths::findExecutable(QStringLiteral("supervisord"));
    if (supervisord.isEmpty()) {
        std::fprintf(stderr, "no supervisord: install Debian's supervisor package\n");
        return 1;
    }
    // --echo: only the runs with the echo on, and no memory runs.
    const bool echoOnly = arguments.size() == 2 && arguments.at(1) == QLatin1String("--echo");
    for (const bool echo : { false, true }) {
        if (echoOnly && !echo)
            continue;
        for (const Mode& mode : kModes)
            captureBoth(supervisord, mode, echo);
    }
    if (echoOnly)
        return 0;

    const struct {
        const char* actions;
        const char* name;
    } memoryRuns[] = {
        { "--flood 100000000", "a 100M-line flood" },
        { "--fill 268435456", "one 256 MiB line without a line end" },
        { "--fill 2147483648", "one 2 GiB line without a line end" },
    };
    for (const auto& memory : memoryRuns) {
        std::vector<double> growth;
        for (int run = 0; run < bench::runs(1); ++run) {
            growth.push_back(bench::memoryGrowthInFreshProcess(QString::fromLatin1(memory.actions)));
            std::fprintf(stderr, "logcapture, %s: peak RSS growth %.1f MiB\n", memory.name, growth.back());
        }
        bench::figure(kBench, std::string("peak RSS growth, whole program with log files, ") + memory.name,
                      bench::median(growth), "MiB", std::nullopt, "value < 64");
    }
    return 0;
}

// 10,000 kept-alive connections sit idle on the service center: a new client's wait for its first reply, and what
// the idle ones cost the center's process in memory and threads. The idle clients live in a second process, this
// program started with --hold, so that the figures and the open-file limit are the center's alone.
#include "BenchOutput.h"
#include "FreePort.h"
#include "RawConnection.h"
#include "ServiceCenter.h"
#include "support/ProcStatus.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{

constexpr char Bench[] = "service center";
constexpr int IdleConnections = 10000;

void raiseDescriptorLimit()
{
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// The holder: on "open" it opens the connections, each making one request and then staying open as a browser or a
// polling client leaves it, and answers "open N" with the number answered; on "check", "closed N" with the number
// the server has closed since; on "close" it closes them all and answers "done".
int hold(int port)
{
    raiseDescriptorLimit();
    std::vector<std::unique_ptr<RawConnection>> idle;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "open") {
            int answered = 0;
            for (int i = 0; i < IdleConnections; ++i) {
                idle.push_back(std::make_unique<RawConnection>(port));
                idle.back()->send(KeepAliveRequest);
            }
            for (auto& connection : idle)
                answered += connection->readReply(std::chrono::seconds(2)) == 200 ? 1 : 0;
            std::cout << "open " << answered << std::endl;
        } else if (command == "check") {
            const auto closed = std::count_if(idle.begin(), idle.end(),
                                              [](const auto& connection) { return connection->isClosedByServer(); });
            std::cout << "closed " << closed << std::endl;
        } else if (command == "close") {
            idle.clear();
            std::cout << "done" << std::endl;
        }
    }
    return 0;
}

// Sends a command to the holder and returns its answer, or an empty text when none came in time.
QByteArray ask(QProcess& holder, const char* command)
{
    holder.write(command);
    holder.write("\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holder.canReadLine() && std::chrono::steady_clock::now() < deadline)
        holder.waitForReadyRead(1000);
    return holder.canReadLine() ? holder.readLine().trimmed() : QByteArray();
}

struct Probe {
    bool answered = false;
    double milliseconds = 0;
    int idleAnswered = 0;
    int idleClosed = 0;
    double residentGrowthMiB = 0;
    int threads = 0;
};

// The connections are all opened well within the idle timeout, which would close them otherwise.
Probe probeWithIdleClients(QProcess& holder, int port)
{
    Probe probe;
    // What the last round freed goes back to the system, so that this round's connections show in full.
    malloc_trim(0);
    const qint64 residentBefore = statusValue("VmRSS");
    probe.idleAnswered = ask(holder, "open").mid(5).toInt();
    probe.threads = threadCount();
    probe.residentGrowthMiB = double(statusValue("VmRSS") - residentBefore) / 1024;

    const auto start = std::chrono::steady_clock::now();
    RawConnection client(port);
    probe.answered = client.send(ClosingRequest) && client.readReply(std::chrono::seconds(10)) == 200;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    probe.milliseconds = elapsed.count();
    probe.idleClosed = ask(holder, "check").mid(7).toInt();
    ask(holder, "close");
    return probe;
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return hold(std::atoi(argv[2]));
    QCoreApplication app(argc, argv);
    int runs = bench::runs(5);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    qInstallMessageHandler(dropMessage);

    QTemporaryDir dir;
    const int port = freePort();
    ServiceCenter center(port, dir.path());
    center.start();
    for (int attempt = 0; attempt < 500 && !RawConnection(port).isConnected(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(IdleConnections + 1024)) {
        std::fprintf(stderr, "the open-file limit, %llu, is too low for %d connections\n",
                     static_cast<unsigned long long>(files.rlim_cur), IdleConnections);
        return 1;
    }

    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold"), QString::number(port) });
    if (!holder.waitForStarted()) {
        std::fprintf(stderr, "the holder of the idle connections did not start\n");
        return 1;
    }

    // One untimed round first: the allocator's arenas and the server's first connections are paid for once.
    probeWithIdleClients(holder, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int threadsAtRest = threadCount();
    std::vector<double> waits;
    std::vector<double> growths;
    std::vector<double> threads;
    for (int run = 0; run < runs; ++run) {
        const Probe probe = probeWithIdleClients(holder, port);
        std::fprintf(stderr,
                     "center: %d of %d idle connections answered, %d of them closed by the server, new "
                     "client %s after %.3f ms, resident memory +%.1f MiB, %d threads (%d at rest)\n",
                     probe.idleAnswered, IdleConnections, probe.idleClosed,
                     probe.answered ? "answered" : "NOT answered", probe.milliseconds, probe.residentGrowthMiB,
                     probe.threads, threadsAtRest);
        if (!probe.answered || probe.idleAnswered != IdleConnections)
            return 1;
        waits.push_back(probe.milliseconds);
        growths.push_back(probe.residentGrowthMiB);
        threads.push_back(probe.threads);
        // The closed connections' sessions end before the next round opens as many again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    holder.closeWriteChannel();
    holder.waitForFinished();
    center.stop();

    bench::figure(Bench, "first reply with 10,000 idle kept-alive connections", bench::median(waits), "ms",
                  std::nullopt, "value < 10");
    bench::figure(Bench, "resident memory growth, 10,000 idle kept-alive connections", bench::median(growths), "MiB",
                  std::nullopt, "value < 64");
    bench::figure(Bench, "process threads with 10,000 idle kept-alive connections (ref: none)", bench::median(threads),
                  "threads", double(threadsAtRest), "ratio <= 1");
    return 0;
}

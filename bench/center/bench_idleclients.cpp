// A new client's wait for its first reply while 100 kept-alive connections sit idle on the server.
#include "BareServer.h"
#include "BenchOutput.h"
#include "FreePort.h"
#include "RawConnection.h"
#include "ServiceCenter.h"
#include "support/ProcStatus.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

constexpr char Bench[] = "service center";
constexpr int IdleConnections = 100;

struct Probe {
    bool answered = false;
    double milliseconds = 0;
    int idleAnswered = 0;
    int threads = 0;
};

// Each idle connection makes one request and then stays open, as a browser or a polling client leaves it.
Probe probeWithIdleClients(int port, std::chrono::milliseconds timeout)
{
    Probe probe;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < IdleConnections; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        idle.back()->send(KeepAliveRequest);
    }
    // Replies the server gives at once are collected, so that those connections are idle rather than pending.
    const auto collectUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto& connection : idle) {
        const auto left = std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(collectUntil - std::chrono::steady_clock::now()));
        if (connection->readReply(left) == 200)
            ++probe.idleAnswered;
    }
    probe.threads = threadCount();

    const auto start = std::chrono::steady_clock::now();
    RawConnection client(port);
    probe.answered = client.send(ClosingRequest) && client.readReply(timeout) == 200;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    probe.milliseconds = elapsed.count();
    return probe;
}

std::string answer(const Probe& probe)
{
    return probe.answered ? "answered after " + std::to_string(probe.milliseconds) + " ms" : "not answered";
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    bool withReference = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-reference") == 0)
            withReference = false;
    }
    qInstallMessageHandler(dropMessage);

    QTemporaryDir dir;
    const int port = freePort();
    ServiceCenter center(port, dir.path());
    center.start();
    for (int attempt = 0; attempt < 500 && !RawConnection(port).isConnected(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<double> waits;
    std::vector<double> threads;
    const int threadsAtRest = threadCount();
    for (int run = 0; run < runs; ++run) {
        // Each run starts from the resting pool, so that it pays for growing it.
        for (int wait = 0; wait < 300 && threadCount() > threadsAtRest; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Probe probe = probeWithIdleClients(port, std::chrono::seconds(60));
        std::fprintf(stderr, "center: %d idle connections answered, new client %s, %d threads\n", probe.idleAnswered,
                     answer(probe).c_str(), probe.threads);
        if (!probe.answered)
            return 1;
        waits.push_back(probe.milliseconds);
        threads.push_back(probe.threads);
    }
    center.stop();

    std::optional<double> reference;
    if (withReference) {
        // Library defaults: one pool thread per connection until its keep-alive timeout ends. Slow, so run once.
        const BareServer bare;
        const Probe probe = probeWithIdleClients(bare.port(), std::chrono::seconds(120));
        std::fprintf(stderr, "bare httplib: %d idle connections answered, new client %s\n", probe.idleAnswered,
                     answer(probe).c_str());
        if (probe.answered)
            reference = probe.milliseconds;
    }
    bench::figure(Bench, "first reply with 100 idle kept-alive connections", bench::median(waits), "ms", reference,
                  "value < 1000");
    bench::figure(Bench, "process threads with 100 idle kept-alive connections", bench::median(threads), "threads");
    return 0;
}

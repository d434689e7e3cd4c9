// The API's figures: GET /api/v1/services with 1,000 services, and what one client following a flood's stream costs
// the capture, against the same flood with nobody following, taking turns.
#include "AccountStore.h"
#include "BenchOutput.h"
#include "FreePort.h"
#include "LogSettings.h"
#include "LogWriter.h"
#include "RawConnection.h"
#include "ServiceCenter.h"
#include "ServiceControl.h"
#include "ServiceManage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

const std::string Bench = "bench_api";
constexpr int Services = 1000;
constexpr int Requests = 2000;
constexpr int FloodLines = 3000000;

struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<LogWriter> files;
    std::unique_ptr<ServiceManage> manage;
    std::unique_ptr<ServiceControl> control;
    std::unique_ptr<ServiceCenter> center;
    std::string token;
    int port = 0;

    void start(const nlohmann::json& services)
    {
        QDir(dir.path()).mkpath(QStringLiteral("etc"));
        QFile file(dir.filePath(QStringLiteral("etc/service.conf")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(nlohmann::json { { "service", services } }.dump(4)));
        file.close();
        QString error;
        token = AccountStore(dir.filePath(QStringLiteral("etc/accounts.json")))
                    .createToken(QStringLiteral("bench"), &error)
                    .toStdString();
        LogSettings settings;
        settings.dir = dir.filePath(QStringLiteral("logs"));
        settings.echoServiceOutput = false;
        files = std::make_unique<LogWriter>(settings.dir, settings.limits);
        manage = std::make_unique<ServiceManage>(dir.path());
        manage->setLogging(settings, files.get());
        manage->loadConfig();
        control = std::make_unique<ServiceControl>(*manage, files.get());
        port = freePort();
        center = std::make_unique<ServiceCenter>(port, dir.path(), control.get());
        center->start();
        while (center->state().kind == ServiceCenter::State::Starting)
            QThread::msleep(10);
    }
    ~Setup()
    {
        if (center)
            center->stop();
        center.reset();
        manage.reset();
    }
};

nlohmann::json service(int n, const std::string& args)
{
    char id[64];
    std::snprintf(id, sizeof id, "{%08x-0000-4000-8000-000000000000}", n);
    return { { "args", args },
             { "autorestart", false },
             { "autostart", false },
             { "bin", TENDWELL_CHILD_PATH },
             { "encode", "UTF-8" },
             { "id", id },
             { "name", "service " + std::to_string(n) } };
}

void listLatency()
{
    nlohmann::json services = nlohmann::json::array();
    for (int n = 0; n < Services; ++n)
        services.push_back(service(n, "--sleep -1"));
    Setup setup;
    setup.start(services);
    httplib::Client http("127.0.0.1", setup.port);
    http.set_keep_alive(true);
    const httplib::Headers auth { { "Authorization", "Bearer " + setup.token } };
    std::vector<double> latencies;
    std::size_t bytes = 0;
    for (int i = 0; i < Requests + 100; ++i) {
        const auto start = bench::Clock::now();
        const httplib::Result result = http.Get("/api/v1/services", auth);
        const double ms = bench::msSince(start);
        if (!result || result->status != 200)
            return;
        bytes = result->body.size();
        if (i >= 100)
            latencies.push_back(ms);
    }
    bench::figure(Bench,
                  "GET /api/v1/services with 1,000 services, p99 latency (" + std::to_string(bytes / 1024) + " KiB)",
                  bench::percentile(latencies, 99), "ms", std::nullopt, "value < 5");
    bench::figure(Bench, "GET /api/v1/services with 1,000 services, median latency", bench::median(latencies), "ms");
}

// Lines per second the supervisor read from one flood, with or without one client following it; received is the
// share of the lines that reached the client, which a client dropped for falling behind would not get.
double floodRate(bool followed, double* received = nullptr)
{
    Setup setup;
    setup.start(nlohmann::json::array({ service(1, "--flood-lines " + std::to_string(FloodLines)) }));
    const QString id = setup.control->snapshot().order.value(0);
    std::atomic<bool> done { false };
    std::atomic<long long> lineEnds { 0 };
    std::thread reader;
    std::unique_ptr<RawConnection> connection;
    if (followed) {
        connection = std::make_unique<RawConnection>(setup.port);
        const std::string bare = id.mid(1, id.size() - 2).toStdString();
        connection->send("GET /api/v1/services/" + bare + "/log/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                         + setup.token + "\r\n\r\n");
        reader = std::thread([&] {
            char buffer[1 << 16];
            while (!done) {
                pollfd event { connection->fd(), POLLIN, 0 };
                if (poll(&event, 1, 50) <= 0)
                    continue;
                const ssize_t n = recv(connection->fd(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                lineEnds += std::count(buffer, buffer + n, '\n');
            }
        });
        QThread::msleep(200);
    }
    const auto start = bench::Clock::now();
    setup.manage->startService(id);
    while (setup.manage->status(id).outputLines < FloodLines)
        QThread::msleep(1);
    const double seconds = bench::secondsSince(start);
    // What is still on its way to the client is waited for, but not counted in the rate.
    for (int wait = 0; followed && wait < 100 && lineEnds < 2LL * FloodLines; ++wait)
        QThread::msleep(50);
    done = true;
    if (reader.joinable())
        reader.join();
    // Each event ends with an empty line; the start and exit texts come beside the flood.
    if (received)
        *received = double(lineEnds / 2 - 2) / FloodLines;
    return FloodLines / seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    bench::sendProgramOutputToNull();
    QCoreApplication app(argc, argv);
    listLatency();
    std::vector<double> plain;
    std::vector<double> followed;
    std::vector<double> received;
    for (int run = 0; run < bench::runs(3); ++run) {
        plain.push_back(floodRate(false));
        double share = 0;
        followed.push_back(floodRate(true, &share));
        received.push_back(share);
    }
    bench::figure(Bench, "capture of a 3M-line flood, one write per line, one client following its stream (ref: none)",
                  bench::median(followed), "lines/s", bench::median(plain), "ratio >= 0.9");
    bench::figure(Bench, "share of the flood's lines the following client received (worst run)",
                  *std::min_element(received.begin(), received.end()), "", std::nullopt, "value >= 1");
    return 0;
}

// Throughput and tail latency of the service center under wrk, against bare cpp-httplib in the same run, and the
// latency of GET /appinfo while a crowd of clients logs in.
#include "AccountStore.h"
#include "BareServer.h"
#include "BenchOutput.h"
#include "EncipheredSecret.h"
#include "FreePort.h"
#include "ServiceCenter.h"
#include "WrkRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace
{

constexpr char Bench[] = "service center";

// The defaults of a run without arguments. The login flood and its probe take only the seconds
// from here; their threads and connections are fixed in main.
struct Options {
    int runs = 5;
    int seconds = 3;
    int threads = 4;
    int connections = 64;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    // Arguments are read as name and value pairs, hence the step of two. A last name without a
    // value is ignored: for "--runs 3 --seconds", argc is 4 and the loop ends before i = 3. An
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0)
            options.runs = value;
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = value;
        else if (std::strcmp(argv[i], "--connections") == 0)
            options.connections = value;
    }
    return options;
}

bool waitUntilServing(int port)
{
    httplib::Client client("127.0.0.1", port);
    // Up to 500 attempts with 10 ms between them, so about 5 s of sleep at most. Any HTTP reply
    // ends the wait, whatever its status, because the result is false only when no response came.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (client.Get("/appinfo"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The login line of every request would otherwise flood stderr; the product writes it through its own handler.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

QString writeLoginScript(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("login.lua"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // wrk runs this Lua text and sends the same body with each request. The cipher text goes in
    // unescaped, so it must hold no character that a Lua string or form encoding treats specially.
    file.write("wrk.method = \"POST\"\n"
               "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
               "wrk.body = \"username=bench&password=");
    file.write(SecretCipherHex.c_str());
    file.write("\"\n");
    return path;
}

// One entry per successful run in both vectors, pushed together, so the same index means the same
// run. The medians are taken from each vector separately.
struct Series {
    std::vector<double> rate;
    std::vector<double> p99;
};

// CPU time summed over all threads of this process, in seconds, not wall time. This is how
// waitUntilServersIdle notices work that no client is waiting for any more.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Requests queued by one run are still being served after wrk has gone; the next run must not inherit them.
void waitUntilServersIdle()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Idle means less than 25 ms of CPU time within 250 ms, a tenth of one core. A single busy
        // thread would add about 0.25 s and keep the loop going.
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (processCpuSeconds() - before < 0.025)
            return;
    }
    // Running out of time is only reported: the next measurement starts all the same, and this
    // line is the hint that its figures may carry leftover work.
    std::fprintf(stderr, "the servers did not go idle within 30 s\n");
}

// One run of wrk, its figures added to series.
bool record(const WrkRunner& wrk, const QString& url, const QString& script, const char* name, Series* series)
{
    const WrkResult result = wrk.run(url, script);
    // A failed run returns before anything is pushed, so the series holds figures of completed
    // runs only.
    if (!result.ok) {
        std::fprintf(stderr, "%s: wrk failed:\n%s\n", name, result.output.toStdString().c_str());
        return false;
    }
    // Failed requests are printed but do not end the benchmark, and the run's figures still enter
    // the series.
    if (result.failures > 0)
        std::fprintf(stderr, "%s: %lld failed requests\n", name, result.failures);
    std::fprintf(stderr, "%s: %lld req/s, p99 %f ms\n", name, static_cast<long long>(result.requestsPerSecond),
                 result.p99Milliseconds);
    series->rate.push_back(result.requestsPerSecond);
    series->p99.push_back(result.p99Milliseconds);
    return true;
}

// The wait comes before the run rather than after it, so that whatever ran earlier, wrk or direct
// checks, is worked off first.
bool measure(const WrkRunner& wrk, const QString& url, const QString& script, const char* name, Series* series)
{
    waitUntilServersIdle();
    return record(wrk, url, script, name, series);
}

// Account checks from every core for the given time, without HTTP: the most the login route could do.
double directLoginRate(const AccountStore& store, int seconds)
{
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed
    // for a rate.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<long long> checks { 0 };
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            // The deadline is looked at only between checks, so a check already under way finishes
            // after it.
            while (std::chrono::steady_clock::now() < deadline) {
                if (store.checkPassword(QStringLiteral("bench"), QStringLiteral("secret")))
                    ++checks;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Divided by the time really taken, not by the seconds asked for, because the last checks
    // overrun the deadline. With 120 checks in 3.2 s the rate is 37.5 per second, not 40.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(checks) / elapsed.count();
}

// GET /appinfo measured while other clients log in as fast as they can, each login an Argon2id check.
bool measureDuringLoginFlood(const WrkRunner& probe, const QString& url, const WrkRunner& flood,
                             const QString& loginUrl, const QString& script, Series* series)
{
    waitUntilServersIdle();
    // Written by the flood's thread and read only after the join, which is what makes it usable
    // without a lock. The thread also refers to this function's locals, so no return may come
    // before the join.
    WrkResult floodResult;
    std::thread flooding([&] { floodResult = flood.run(loginUrl, script); });
    // The flood's connections are all open and busy before the probe starts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Calls record and not measure: measure would first wait for idle servers, which the flood
    // prevents. The flood runs two seconds longer than the probe and starts one second earlier, so
    // with the default 3 s it covers 0 to 5 s and the probe about 1 to 4 s.
    const bool measured = record(probe, url, QString(), "GET /appinfo during the login flood", series);
    flooding.join();
    if (!floodResult.ok) {
        std::fprintf(stderr, "login flood: wrk failed:\n%s\n", floodResult.output.toStdString().c_str());
        return false;
    }
    std::fprintf(stderr, "login flood: %lld logins/s\n", static_cast<long long>(floodResult.requestsPerSecond));
    return measured;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    if (!WrkRunner::isAvailable()) {
        std::fprintf(stderr, "wrk is not installed (Debian package wrk)\n");
        return 1;
    }
    qInstallMessageHandler(dropMessage);

    // Declared before the center, so it is destroyed after it: the center's folder exists for as
    // long as the center does.
    QTemporaryDir dir;
    const AccountStore store(dir.filePath(QStringLiteral("etc/accounts.json")));
    QString error;
    // The account is written before the center starts, below the same folder that the center is
    // given. The later login checks depend on it.
    if (!store.setPassword(QStringLiteral("bench"), QStringLiteral("secret"), &error)) {
        std::fprintf(stderr, "cannot create the bench account: %s\n", error.toStdString().c_str());
        return 1;
    }

    const int centerPort = freePort();
    ServiceCenter center(centerPort, dir.path());
    center.start();
    const BareServer bare;
    const BareServer formerBare(BareServer::Settings::FormerCenterSettings);
    if (!waitUntilServing(centerPort) || !waitUntilServing(bare.port()) || !waitUntilServing(formerBare.port())) {
        std::fprintf(stderr, "a server did not come up\n");
        return 1;
    }
    struct Target {
        const char* name;
        QString url;
        Series series;
    };
    // The order matters: the figures below take index 0 as the center, 1 as the library defaults
    // and 2 as the former settings.
    std::vector<Target> targets {
        { "center", QStringLiteral("http://127.0.0.1:%1/appinfo").arg(centerPort), {} },
        { "bare httplib, library defaults", QStringLiteral("http://127.0.0.1:%1/appinfo").arg(bare.port()), {} },
        { "bare httplib, the center's former settings",
          QStringLiteral("http://127.0.0.1:%1/appinfo").arg(formerBare.port()),
          {} },
    };

    const WrkRunner wrk(options.threads, options.connections, options.seconds);
    std::fprintf(stderr, "wrk %d threads, %d connections, %d s per run, %d runs\n", options.threads,
                 options.connections, options.seconds, options.runs);
    // One second per target, its figures thrown away, so that first-use costs do not fall into the
    // first timed run.
    const WrkRunner warmUpWrk(options.threads, options.connections, 1);
    for (const Target& target : targets) {
        Series ignored;
        if (!measure(warmUpWrk, target.url, QString(), "warm-up", &ignored))
            return 1;
    }
    for (int run = 0; run < options.runs; ++run) {
        // Rotating the order spreads any drift of the machine over all servers.
        for (std::size_t turn = 0; turn < targets.size(); ++turn) {
            // Run 0 goes through the targets as 0, 1, 2, run 1 as 1, 2, 0 and run 2 as 2, 0, 1.
            Target& target = targets[(turn + static_cast<std::size_t>(run)) % targets.size()];
            if (!measure(wrk, target.url, QString(), target.name, &target.series))
                return 1;
        }
    }
    const Series& centerSeries = targets[0].series;
    // These two figures have no goal, unlike the two after them.
    bench::figure(Bench, "GET /appinfo requests/s (ref: bare cpp-httplib, library defaults)",
                  bench::median(centerSeries.rate), "req/s", bench::median(targets[1].series.rate));
    bench::figure(Bench, "GET /appinfo p99 latency (ref: bare cpp-httplib, library defaults)",
                  bench::median(centerSeries.p99), "ms", bench::median(targets[1].series.p99));
    // The goals are against the library with the settings the center served with on it.
    bench::figure(Bench, "GET /appinfo requests/s (ref: bare cpp-httplib, the center's former settings)",
                  bench::median(centerSeries.rate), "req/s", bench::median(targets[2].series.rate), "ratio >= 1.5");
    bench::figure(Bench, "GET /appinfo p99 latency (ref: bare cpp-httplib, the center's former settings)",
                  bench::median(centerSeries.p99), "ms", bench::median(targets[2].series.p99), "ratio <= 1");

    // The shift by 20 turns bytes into MiB: 67108864 becomes 64.
    const std::string argon2 = "Argon2id t=" + std::to_string(crypto_pwhash_OPSLIMIT_INTERACTIVE)
        + ", m=" + std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE >> 20) + " MiB, p=1";
    // One login by hand before the timed ones. The reply's body has to carry code 0; without this
    // check, refused logins could be timed as if they were real ones.
    httplib::Client check("127.0.0.1", centerPort);
    const auto login
        = check.Post("/client/login", httplib::Params { { "username", "bench" }, { "password", SecretCipherHex } });
    if (!login || login->body.find("\"code\":0") == std::string::npos) {
        std::fprintf(stderr, "the bench account cannot log in\n");
        return 1;
    }
    std::fprintf(stderr, "login: %s; reference: AccountStore checks from every core, without HTTP\n", argon2.c_str());
    const QString script = writeLoginScript(dir);
    const QString loginUrl = QStringLiteral("http://127.0.0.1:%1/client/login").arg(centerPort);
    Series loginSeries;
    std::vector<double> directRates;
    // About half the runs, since each round costs several measurements: 5 runs give 5 / 2 + 1 = 3,
    // and 1 run gives 1.
    const int loginRuns = std::max(1, options.runs / 2 + 1);
    // The direct checks go first: after a wrk run the server still works off the logins it had queued.
    waitUntilServersIdle();
    for (int run = 0; run < loginRuns; ++run) {
        directRates.push_back(directLoginRate(store, options.seconds));
        std::fprintf(stderr, "direct checks: %lld /s\n", static_cast<long long>(directRates.back()));
    }
    for (int run = 0; run < loginRuns; ++run) {
        if (!measure(wrk, loginUrl, script, "login", &loginSeries))
            return 1;
    }
    bench::figure(Bench, "POST /client/login logins/s (" + argon2 + ")", bench::median(loginSeries.rate), "logins/s",
                  bench::median(directRates));
    bench::figure(Bench, "POST /client/login p99 latency", bench::median(loginSeries.p99), "ms");

    // 100 clients log in without a pause while a few others ask for /appinfo; the reference asks the same alone.
    const WrkRunner flood(4, 100, options.seconds + 2);
    const WrkRunner probe(2, 8, options.seconds);
    Series quietSeries;
    Series floodSeries;
    // Quiet and flooded runs alternate, so a drift of the machine touches both series alike. A
    // failure in either one ends the program before the figures are printed.
    for (int run = 0; run < loginRuns; ++run) {
        if (!measure(probe, targets[0].url, QString(), "GET /appinfo, no flood", &quietSeries)
            || !measureDuringLoginFlood(probe, targets[0].url, flood, loginUrl, script, &floodSeries))
            return 1;
    }
    // The goal is an absolute limit on the latency under the flood; the quiet median is given only
    // for comparison.
    bench::figure(Bench, "GET /appinfo p99 latency during a login flood of 100 clients (ref: no flood)",
                  bench::median(floodSeries.p99), "ms", bench::median(quietSeries.p99), "value < 5");
    bench::figure(Bench, "GET /appinfo requests/s during a login flood of 100 clients (ref: no flood)",
                  bench::median(floodSeries.rate), "req/s", bench::median(quietSeries.rate));
    return 0;
}

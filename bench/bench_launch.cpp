// Launching a child and waiting for its end, two ways taking turns in one run: the supervisor's own ChildProcess
// (posix_spawn) and Boost.Process v2's default launcher (fork, then exec). Each launches the test child, which exits
// at once, N times one after another, from this process as it is and again once it holds what a supervisor with a
// thousand services holds: 100 MiB written and 24 idle threads. Figures: milliseconds a launch. Boost 1.81 has no
// posix_spawn launcher, and its vfork launcher cannot be weighed: its child, sharing the parent's memory, makes the
// io_context a new epoll descriptor that only the child has, and the parent's first wait on the child fails with
// EINVAL.
#include "BenchOutput.h"

#include "ChildProcess.h"

// Boost 1.81's Process v2 headers use these without including them.
#include <boost/io/quoted.hpp>
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/process/v2/process.hpp>

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace
{

const char* const kBench = "launch";
constexpr int kLaunches = 300;
constexpr std::size_t kHeldBytes = 100 * 1024 * 1024;
constexpr int kIdleThreads = 24;

namespace bp = boost::process::v2;

double msPerLaunch(const std::function<void()>& launchAndWait)
{
    const auto start = bench::Clock::now();
    for (int n = 0; n < kLaunches; ++n)
        launchAndWait();
    return bench::msSince(start) / kLaunches;
}

void throughChildProcess()
{
    ChildProcess child;
    child.start(QStringLiteral(TENDWELL_CHILD_PATH), { QStringLiteral("--exit"), QStringLiteral("0") });
    if (!child.waitForStarted() || !child.waitForFinished(10000) || child.exitCode() != 0)
        std::exit(1);
}

void throughBoostDefault(boost::asio::io_context& context)
{
    bp::process child(context, TENDWELL_CHILD_PATH, { "--exit", "0" });
    if (child.wait() != 0)
        std::exit(1);
}

// What a supervisor with a thousand services holds while it starts one more.
class HeldLoad final
{
public:
    HeldLoad()
        : m_memory(new char[kHeldBytes])
    {
        std::memset(m_memory.get(), 1, kHeldBytes);
        for (int n = 0; n < kIdleThreads; ++n)
            m_threads.emplace_back([this] {
                while (!m_ending)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
    }
    ~HeldLoad()
    {
        m_ending = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    HeldLoad(const HeldLoad&) = delete;
    HeldLoad& operator=(const HeldLoad&) = delete;

private:
    std::unique_ptr<char[]> m_memory;
    std::atomic<bool> m_ending { false };
    std::vector<std::thread> m_threads;
};

void compare(const std::string& condition)
{
    boost::asio::io_context context;
    const std::vector<std::pair<const char*, std::function<void()>>> ways {
        { "ChildProcess (posix_spawn)", throughChildProcess },
        { "Boost.Process v2, default launcher (fork)", [&] { throughBoostDefault(context); } },
    };
    std::vector<std::vector<double>> measured(ways.size());
    for (int run = 0; run < bench::runs(5); ++run) {
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const std::size_t way = (i + std::size_t(run)) % ways.size();
            measured[way].push_back(msPerLaunch(ways[way].second));
        }
    }
    const double ours = bench::median(measured[0]);
    for (std::size_t way = 0; way < ways.size(); ++way) {
        std::fprintf(stderr, "launch, %s, %s: %.3f ms a launch\n", condition.c_str(), ways[way].first,
                     bench::median(measured[way]));
    }
    for (std::size_t way = 1; way < ways.size(); ++way) {
        bench::figure(kBench, "launch and wait, " + condition + ", ChildProcess (ref: " + ways[way].first + ")", ours,
                      "ms", bench::median(measured[way]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    bench::sendProgramOutputToNull();
    QCoreApplication app(argc, argv);
    compare("a bare process");
    const HeldLoad load;
    compare("100 MiB written and 24 threads");
    return 0;
}

// Output capture: lines per second from a flooding child through ServiceManage (debug log to /dev/null) to a
// receiver, against the same child read by a plain line splitter without Qt, in the same run.
#include "BenchSupport.h"
#include "MessageHandler.h"
#include "SupervisedFlood.h"

#include <QCoreApplication>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{

constexpr long kLines = 2000000;
const char* const kBench = "capture";

struct Mode {
    const char* flag;
    const char* label;
    const char* goal;
};

// The limit of the machine: read, split at line feeds, hand each line to a sink that only counts it.
double rawLinesPerSecond(const char* flag, long lines)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string count = std::to_string(lines);
    const char* const argv[] = { TENDWELL_CHILD_PATH, flag, count.c_str(), nullptr };

    const auto start = bench::Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, TENDWELL_CHILD_PATH, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);

    std::vector<char> buffer(64 * 1024);
    std::string tail;
    long received = 0;
    std::size_t characters = 0;
    const auto sink = [&](const char*, std::size_t size) {
        ++received;
        characters += size;
    };
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char* begin = buffer.data();
        const char* const end = begin + n;
        while (const char* feed = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(end - begin)))) {
            if (tail.empty()) {
                sink(begin, std::size_t(feed - begin));
            } else {
                tail.append(begin, feed);
                sink(tail.data(), tail.size());
                tail.clear();
            }
            begin = feed + 1;
        }
        tail.append(begin, end);
    }
    ::close(pipeEnds[0]);
    ::waitpid(pid, nullptr, 0);
    const double seconds = bench::secondsSince(start);
    if (received != lines || characters == 0) {
        std::fprintf(stderr, "raw reader got %ld of %ld lines\n", received, lines);
        std::exit(1);
    }
    return double(lines) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    bench::sendProgramOutputToNull();
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);

    const Mode modes[] = {
        { "--flood", "full buffering", "ratio >= 0.2" },
        { "--flood-lines", "one write per line", "ratio >= 0.5" },
    };
    const int repetitions = bench::runs(5);
    for (const Mode& mode : modes) {
        std::vector<double> raw;
        std::vector<double> supervised;
        for (int run = 0; run < repetitions; ++run) {
            raw.push_back(rawLinesPerSecond(mode.flag, kLines));
            supervised.push_back(bench::floodThroughSupervisor(mode.flag, kLines));
            std::fprintf(stderr, "capture, %s: raw %.0f, supervised %.0f lines/s\n", mode.label, raw.back(),
                         supervised.back());
        }
        bench::figure(kBench, std::string("ServiceManage, ") + mode.label + ", 2M lines (ref: plain splitter)",
                      bench::median(supervised), "lines/s", bench::median(raw), mode.goal);
    }
    return 0;
}

#pragma once

// How every bench measures and reports: the figures go out as one JSON object per line on the standard output it
// was started with, while the program's own standard output (the debug log, the candidate-path lines) goes to
// /dev/null.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench
{

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double msSince(Clock::time_point start)
{
    return secondsSince(start) * 1e3;
}

// The standard output as the bench was started, kept for the figures.
inline int& resultFd()
{
    static int fd = -1;
    return fd;
}

// Call first thing in main, before anything writes to stdout.
inline void sendProgramOutputToNull()
{
    std::fflush(stdout);
    resultFd() = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

inline void writeResultLine(const std::string& line)
{
    const std::string out = line + '\n';
    const int fd = resultFd() >= 0 ? resultFd() : STDOUT_FILENO;
    if (::write(fd, out.data(), out.size()) < 0)
        std::perror("write");
}

// ratio is value / reference; goal says which of the two it bounds, e.g. "ratio >= 0.5" or "value <= 50".
inline void figure(const std::string& benchName, const std::string& name, double value, const std::string& unit,
                   std::optional<double> reference = std::nullopt, const std::string& goal = std::string())
{
    nlohmann::json line = { { "bench", benchName }, { "figure", name }, { "value", value }, { "unit", unit } };
    line["reference"] = reference ? nlohmann::json(*reference) : nlohmann::json();
    line["ratio"] = reference && *reference != 0 ? nlohmann::json(value / *reference) : nlohmann::json();
    line["goal"] = goal.empty() ? nlohmann::json() : nlohmann::json(goal);
    writeResultLine(line.dump());
}

inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return std::nan("");
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

// Nearest-rank percentile, p in (0, 100].
inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return std::nan("");
    std::sort(samples.begin(), samples.end());
    const auto rank = std::size_t(std::ceil(p / 100 * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Repetitions of each measurement; BENCH_RUNS overrides.
inline int runs(int fallback)
{
    const QByteArray value = qgetenv("BENCH_RUNS");
    return value.isEmpty() ? fallback : std::max(1, value.toInt());
}

} // namespace bench

// tendwell_child: plays a supervised program in tests and benchmarks, on Linux and on Windows.
//
// Echo mode, when there is no argument or the first one does not start with "--": writes
// "cwd=<working directory>", "argc=<number of arguments>" and one "arg=<argument>" per argument, each on a line of
// its own, and exits with 0.
//
// Otherwise the arguments are actions, run in order; after the last one the program exits with 0.
//   --out TEXT         write TEXT to standard output, unbuffered, no line end added
//   --err TEXT         the same on standard error
//                      TEXT escapes: \n \r \t \\, \s for a space (arguments cannot hold one), \xHH for any byte
//   --hex HEX          write the raw bytes given as hex digits, e.g. d6d0cec40a
//   --sleep MS         sleep MS milliseconds; -1 sleeps until killed
//   --flood N          write N lines "line 1" ... "line N" as fast as possible
//   --flood-lines N    the same lines, one write per line (as a program that flushes every line)
//   --line-width W     the floods that follow pad each line with dots to W bytes, its line end included
//   --fill BYTES       write BYTES bytes "x" without a line end, in 64 KiB writes
//   --pid-file PATH    write this process's id and a line end to PATH (renamed into place, so it is read whole)
//   --spawn PATH       start a grandchild, this program with "--pid-file PATH --sleep -1"; it shares our output
//   --escape PATH      the same grandchild detached as a daemon makes itself (Linux: a session of its own; Windows:
//                      a process group of its own and no console)
//   --wait-file PATH   wait until PATH exists
//   --ignore-term      ignore SIGTERM, SIGINT and SIGHUP, on Windows every console control event (a grandchild
//                      started later inherits it)
//   --on-term TEXT     on SIGTERM (Windows: a console control event) write TEXT to standard output, then exit with 0
//                      (after --term-delay MS, if given)
//   --term-delay MS    how long the --on-term handler takes before it exits
//   --env NAME         write "NAME=<value>" and a line end, or "NAME unset"
//   --expect-env N=V   exit at once with 3 unless the variable N is set to V
//   --crash            end by SIGSEGV (Windows: an access violation), without a core file or an error dialog
//   --random-exit MS   sleep between 0 and MS milliseconds at random, then exit with a random code from 0 to 3
//   --exit CODE        exit at once with CODE
// An unknown action or a missing value exits with 64.
#include "ChildPlatform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

using ChildPlatform::Stream;
using ChildPlatform::writeAll;

namespace
{

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    std::exit(64);
}

std::string unescape(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 's':
            out += ' ';
            break;
        case 'x':
            if (!p[1] || !p[2])
                std::exit(64);
            out += char(hexDigit(p[1]) * 16 + hexDigit(p[2]));
            p += 2;
            break;
        default:
            out += *p;
            break;
        }
    }
    return out;
}

std::string fromHex(const char* hex)
{
    std::string out;
    const std::size_t length = std::strlen(hex);
    if (length % 2)
        std::exit(64);
    for (std::size_t i = 0; i < length; i += 2)
        out += char(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    return out;
}

void sleepMs(long ms)
{
    if (ms < 0) {
        ChildPlatform::sleepForever();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// 0: lines as short as their number allows.
std::size_t g_lineWidth = 0;

void appendLine(std::string& out, long i)
{
    const std::size_t start = out.size();
    out += "line ";
    out += std::to_string(i);
    if (out.size() - start + 1 < g_lineWidth)
        out.append(g_lineWidth - (out.size() - start) - 1, '.');
    out += '\n';
}

void flood(long count)
{
    std::string buffer;
    for (long i = 1; i <= count; ++i) {
        appendLine(buffer, i);
        if (buffer.size() > 60000) {
            writeAll(Stream::Output, buffer);
            buffer.clear();
        }
    }
    writeAll(Stream::Output, buffer);
}

void floodLines(long count)
{
    std::string line;
    for (long i = 1; i <= count; ++i) {
        line.clear();
        appendLine(line, i);
        writeAll(Stream::Output, line);
    }
}

void fill(long bytes)
{
    const std::string block(64 * 1024, 'x');
    for (long left = bytes; left > 0; left -= long(block.size()))
        writeAll(Stream::Output, left >= long(block.size()) ? block : block.substr(0, std::size_t(left)));
}

void writePidFile(const std::string& path)
{
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        std::exit(71);
    std::fprintf(file, "%ld\n", ChildPlatform::processId());
    std::fclose(file);
    // Replaces an existing file on Windows too, which std::rename does not.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        std::exit(71);
}

void waitForFile(const char* path)
{
    std::error_code error;
    while (!std::filesystem::exists(path, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[noreturn]] void randomExit(long maxMs)
{
    std::mt19937 random(std::random_device {}());
    sleepMs(std::uniform_int_distribution<long>(0, maxMs)(random));
    std::exit(std::uniform_int_distribution<int>(0, 3)(random));
}

int echo(int argc, char** argv)
{
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    std::string out = std::string("cwd=") + (error ? std::string("?") : cwd.string()) + '\n';
    out += "argc=" + std::to_string(argc - 1) + '\n';
    for (int i = 1; i < argc; ++i)
        out += std::string("arg=") + argv[i] + '\n';
    writeAll(Stream::Output, out);
    return 0;
}

long number(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end)
        std::exit(64);
    return value;
}

bool hasEnv(const std::string& assignment)
{
    const std::size_t equals = assignment.find('=');
    const char* value = std::getenv(assignment.substr(0, equals).c_str());
    return equals != std::string::npos && value && assignment.substr(equals + 1) == value;
}

void printEnv(const char* name)
{
    const char* value = std::getenv(name);
    writeAll(Stream::Output, std::string(name) + (value ? std::string("=") + value : std::string(" unset")) + '\n');
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strncmp(argv[1], "--", 2) != 0)
        return echo(argc, argv);

    for (int i = 1; i < argc; ++i) {
        const std::string action = argv[i];
        if (action == "--ignore-term") {
            ChildPlatform::ignoreEndRequests();
            continue;
        }
        if (action == "--crash")
            ChildPlatform::crash();
        if (i + 1 >= argc)
            return 64;
        const char* value = argv[++i];
        if (action == "--out")
            writeAll(Stream::Output, unescape(value));
        else if (action == "--err")
            writeAll(Stream::Error, unescape(value));
        else if (action == "--hex")
            writeAll(Stream::Output, fromHex(value));
        else if (action == "--sleep")
            sleepMs(number(value));
        else if (action == "--flood")
            flood(number(value));
        else if (action == "--flood-lines")
            floodLines(number(value));
        else if (action == "--line-width")
            g_lineWidth = std::size_t(number(value));
        else if (action == "--fill")
            fill(number(value));
        else if (action == "--pid-file")
            writePidFile(value);
        else if (action == "--spawn")
            ChildPlatform::spawnGrandchild(value, false);
        else if (action == "--escape")
            ChildPlatform::spawnGrandchild(value, true);
        else if (action == "--wait-file")
            waitForFile(value);
        else if (action == "--random-exit")
            randomExit(number(value));
        else if (action == "--on-term")
            ChildPlatform::onEndRequest(unescape(value));
        else if (action == "--term-delay")
            ChildPlatform::setEndRequestDelay(number(value));
        else if (action == "--env")
            printEnv(value);
        else if (action == "--expect-env" && !hasEnv(value))
            return 3;
        else if (action == "--expect-env")
            continue;
        else if (action == "--exit")
            return int(number(value));
        else
            return 64;
    }
    return 0;
}

#include "ProcessUsage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// What a pass knows of a process. The members of our trees and our own children are read on every pass. The
// others cannot become members while they live, so they are read when first listed, and again when their /proc
// entry is another one (its inode changes with the process behind a pid) or the whole cache is renewed.
struct Entry {
    enum Kind {
        Foreign, // not under our own process
        Child, // our own child: a launcher, or a program run without one
        Member, // under one of our children
    };
    pid_t pid = 0;
    ino_t inode = 0;
    Kind kind = Foreign;
    bool settled = false; // its kind is known
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long startTicks = 0; // since boot
    unsigned long long ownNs = 0; // its threads' user and system time, the ended ones' included
    unsigned long long reapedNs = 0; // what the children it waited for had taken, with all they had waited for
    long residentPages = 0;
    bool readNow = false;
    // A launcher that has waited for a process, or has a child besides the program, is read on every pass, as what
    // it waits for next counts at once; one that has not can only change by waiting for one, and is read every
    // kWaiterEvery passes, as reading a thousand of them costs as much as reading their programs.
    bool waits = false;
    int statFd = -1; // kept open and read again at offset 0
};

// The whole cache is made anew every kRenewEvery passes, a safety net under the inode rule.
constexpr int kRenewEvery = 60;
constexpr int kWaiterEvery = 10;
constexpr std::size_t kNone = std::size_t(-1);

long ticksPerSecond()
{
    static const long ticks = sysconf(_SC_CLK_TCK);
    return ticks;
}

void closeFiles(Entry& entry)
{
    if (entry.statFd >= 0)
        ::close(entry.statFd);
    entry.statFd = -1;
}

// Reads a file at offset 0: through fd where it is open, else opened now (at path, under dir) and, when keep says
// so, left open in fd.
ssize_t readFile(int dir, const char* path, int& fd, bool keep, char* text, std::size_t size)
{
    int file = fd;
    if (file < 0) {
        file = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return -1;
    }
    const ssize_t got = ::pread(file, text, size, 0);
    if (file != fd) {
        if (keep && got > 0)
            fd = file;
        else
            ::close(file);
    }
    return got;
}

const char* number(const char* p, const char* end, unsigned long long& value)
{
    while (p < end && *p == ' ')
        ++p;
    value = 0;
    while (p < end && *p >= '0' && *p <= '9')
        value = value * 10 + static_cast<unsigned long long>(*p++ - '0');
    return p;
}

// Field by field after the name, which may hold blanks and parentheses of its own, so the last ')' ends it.
bool parseStat(const char* text, std::size_t size, Entry& entry)
{
    const char* end = text + size;
    const char* p = end;
    while (p > text && *(p - 1) != ')')
        --p;
    if (p == text)
        return false;
    // Fields from 3 (the state) on, numbered as proc(5) numbers them.
    int field = 2;
    unsigned long long values[25] = {};
    while (p < end && field < 24) {
        while (p < end && *p == ' ')
            ++p;
        ++field;
        if (field == 3 || (p < end && *p == '-')) {
            while (p < end && *p != ' ')
                ++p;
            continue; // the state, or a negative value (priority, nice), of no use here
        }
        p = number(p, end, values[field]);
    }
    if (field < 24)
        return false;
    const auto tickNs = 1000000000ULL / static_cast<unsigned long long>(ticksPerSecond());
    entry.parent = pid_t(values[4]);
    entry.group = pid_t(values[5]);
    entry.ownNs = (values[14] + values[15]) * tickNs;
    entry.reapedNs = (values[16] + values[17]) * tickNs;
    entry.waits = entry.waits || entry.reapedNs > 0;
    entry.startTicks = values[22];
    entry.residentPages = long(values[24]);
    return true;
}

// False when the process has ended (and been waited for).
bool reread(int proc, Entry& entry, bool keep)
{
    char path[40];
    const int length = std::snprintf(path, sizeof path, "%d/stat", int(entry.pid));
    if (length <= 0 || std::size_t(length) >= sizeof path)
        return false;
    char text[1024];
    const ssize_t got = readFile(proc, path, entry.statFd, keep, text, sizeof text);
    if (got <= 0 || !parseStat(text, std::size_t(got), entry))
        return false;
    entry.readNow = true;
    return true;
}

// The last pid the kernel handed out, threads' included, from /proc/loadavg; 0 where it cannot be read. While it
// stays the same, no process has been made that a listing could find.
pid_t lastPid(int proc, int& fd)
{
    char text[128];
    const ssize_t got = readFile(proc, "loadavg", fd, true, text, sizeof text);
    if (got <= 0)
        return 0;
    const char* p = text + got;
    while (p > text && (*(p - 1) == '\n' || *(p - 1) == ' '))
        --p;
    const char* const last = p;
    while (p > text && *(p - 1) != ' ')
        --p;
    unsigned long long value = 0;
    return number(p, last, value) == last ? pid_t(value) : 0;
}

unsigned long long ticksSinceBoot()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto perSecond = static_cast<unsigned long long>(ticksPerSecond());
    return static_cast<unsigned long long>(now.tv_sec) * perSecond
        + static_cast<unsigned long long>(now.tv_nsec) * perSecond / 1000000000ULL;
}

// Files kept open: a share of what the process may open, so that the service center and the runs keep theirs.
int openFileBudget()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return int(std::min<rlim_t>(limit.rlim_cur / 4, 65536));
}

// By pid, in a vector sorted by pid.
std::size_t indexIn(const std::vector<Entry>& entries, pid_t pid)
{
    const auto it = std::lower_bound(entries.begin(), entries.end(), pid,
                                     [](const Entry& entry, pid_t wanted) { return entry.pid < wanted; });
    return it != entries.end() && it->pid == pid ? std::size_t(it - entries.begin()) : kNone;
}

// Every process of the machine, from one listing of /proc with raw directory reads: what was known of a process
// whose entry is the same is kept (renew: its kind is found again, and a process not read this pass is read again),
// the others are read now through files closed at once, as the machine may run more processes than this one may
// open files.
void list(int proc, std::vector<Entry>& old, bool renew, std::vector<Entry>& all)
{
    all.reserve(old.size() + 64);
    alignas(8) char listing[32768];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, listing, sizeof listing);
        if (got <= 0)
            break;
        for (long offset = 0; offset < got;) {
            const auto* item = reinterpret_cast<const struct dirent64*>(listing + offset);
            offset += item->d_reclen;
            if (item->d_name[0] < '1' || item->d_name[0] > '9')
                continue;
            const pid_t pid = pid_t(std::strtol(item->d_name, nullptr, 10));
            const std::size_t at = indexIn(old, pid);
            Entry* const prior = at != kNone ? &old[at] : nullptr;
            if (prior && prior->inode == item->d_ino) {
                Entry entry = *prior;
                prior->statFd = -1; // handed on
                if (renew) {
                    entry.kind = Entry::Foreign;
                    entry.settled = false;
                    if (!entry.readNow && !reread(proc, entry, true)) {
                        closeFiles(entry);
                        continue;
                    }
                }
                all.push_back(entry);
                continue;
            }
            Entry entry;
            entry.pid = pid;
            entry.inode = item->d_ino;
            if (reread(proc, entry, false))
                all.push_back(entry); // else ended since the listing
        }
    }
    for (Entry& entry : old)
        closeFiles(entry);
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
}

} // namespace

struct ProcessUsageSampler::Pass {
    // What a program's tree had taken at the pass before, counted from the top of the tree it was found under.
    struct Run {
        pid_t top = 0;
        unsigned long long topStartTicks = 0;
        unsigned long long ns = 0;
    };

    std::vector<Entry> entries; // by pid
    std::chrono::steady_clock::time_point at;
    unsigned long long atTicks = 0;
    int number = 0;
    int loadFd = -1;
    pid_t lastPid = 0; // as the pass before read it, before its listing
    QHash<qint64, Run> runs; // by program

    ~Pass()
    {
        for (Entry& entry : entries)
            closeFiles(entry);
        if (loadFd >= 0)
            ::close(loadFd);
    }
};

ProcessUsageSampler::ProcessUsageSampler() = default;
ProcessUsageSampler::~ProcessUsageSampler() = default;

ProcessUsages ProcessUsageSampler::sample(const QVector<qint64>& programs)
{
    static const long pageBytes = sysconf(_SC_PAGESIZE);
    // Anew each pass: the service center raises the limit once it runs.
    const int budget = openFileBudget();
    const pid_t self = ::getpid();
    std::vector<qint64> sortedPrograms(programs.cbegin(), programs.cend());
    std::sort(sortedPrograms.begin(), sortedPrograms.end());
    const auto isProgram = [&sortedPrograms](pid_t pid) {
        return std::binary_search(sortedPrograms.begin(), sortedPrograms.end(), qint64(pid));
    };

    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return {};
    const bool first = !m_previous;
    const std::chrono::steady_clock::time_point previousAt
        = first ? std::chrono::steady_clock::time_point() : m_previous->at;
    const unsigned long long previousTicks = first ? 0 : m_previous->atTicks;
    if (first)
        m_previous = std::make_unique<Pass>();
    Pass& pass = *m_previous;
    pass.at = std::chrono::steady_clock::now();
    pass.atTicks = ticksSinceBoot();
    pass.number = first ? 0 : pass.number + 1;

    // The members and our children are read every time, first, in the order of their pids, which mostly puts a
    // parent before its children: a child waited for between the two reads is then missing from one pass rather than
    // counted twice (see the sum below); so is a process the listing finds, read after them all.
    std::vector<Entry>& all = pass.entries;
    const auto isTracked = [](const Entry& entry) { return entry.kind == Entry::Member || entry.kind == Entry::Child; };
    int open = 0;
    for (const Entry& entry : all)
        open += int(entry.statFd >= 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Entry& entry = all[i];
        entry.readNow = false;
        const bool idleLauncher = entry.kind == Entry::Child && !entry.waits && !isProgram(entry.pid)
            && (pass.number + entry.pid) % kWaiterEvery != 0;
        if (isTracked(entry) && !idleLauncher) {
            const bool hadFile = entry.statFd >= 0;
            if (!reread(proc, entry, open < budget)) {
                closeFiles(entry);
                open -= int(hadFile);
                continue; // its files are gone with it
            }
            open += int(entry.statFd >= 0) - int(hadFile);
        }
        if (kept != i)
            all[kept] = all[i];
        ++kept;
    }
    all.resize(kept);
    // The machine's processes are listed whenever one has been made since the listing before, so that a process a
    // service starts is counted from the first pass it lives in; the last pid is read before the listing, so that
    // one made during it shows the next time.
    const pid_t last = lastPid(proc, pass.loadFd);
    const bool renew = pass.number % kRenewEvery == 0;
    if (renew || last == 0 || last != pass.lastPid) {
        std::vector<Entry> old;
        old.swap(all);
        list(proc, old, renew, all);
    }
    pass.lastPid = last;
    ::close(proc);

    const std::size_t count = all.size();
    std::vector<std::size_t> parentOf(count, kNone);
    for (std::size_t i = 0; i < count; ++i)
        parentOf[i] = indexIn(all, all[i].parent);

    // The kind of each one newly listed, from what is above it: our own process, one of its children, or neither. A
    // walk longer than the table went round a loop, which reads that raced with the reuse of a pid can make.
    std::vector<std::size_t> walk;
    for (std::size_t i = 0; i < count; ++i) {
        walk.clear();
        std::size_t at = i;
        while (!all[at].settled && walk.size() <= count) {
            if (all[at].parent == self) {
                all[at].kind = Entry::Child;
                all[at].settled = true;
                break;
            }
            walk.push_back(at);
            if (parentOf[at] == kNone)
                break;
            at = parentOf[at];
        }
        const Entry::Kind found = all[at].settled && all[at].kind != Entry::Foreign && walk.size() <= count
            ? Entry::Member
            : Entry::Foreign;
        for (const std::size_t below : walk) {
            all[below].kind = found;
            all[below].settled = true;
        }
    }
    // Only the processes read every pass keep their files open, within the budget.
    open = 0;
    for (Entry& entry : all) {
        if (entry.statFd < 0)
            continue;
        if (isTracked(entry) && open < budget)
            ++open;
        else
            closeFiles(entry);
    }

    // Children by parent, as offsets into one array.
    std::vector<std::size_t> firstChild(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (parentOf[i] != kNone)
            ++firstChild[parentOf[i] + 1];
    }
    for (std::size_t i = 0; i < count; ++i)
        firstChild[i + 1] += firstChild[i];
    std::vector<std::size_t> children(firstChild[count]);
    std::vector<std::size_t> filled(firstChild.begin(), firstChild.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (parentOf[i] != kNone)
            children[filled[parentOf[i]]++] = i;
    }

    const double seconds = first ? 0 : std::chrono::duration<double>(pass.at - previousAt).count();
    ProcessUsages usages;
    QHash<qint64, Pass::Run> runs;
    std::vector<std::size_t> stack;
    for (const qint64 program : programs) {
        std::size_t root = indexIn(all, pid_t(program));
        if (root == kNone) {
            // The program has ended and its launcher still ends what it left: found through the group it made.
            for (std::size_t i = 0; i < count && root == kNone; ++i) {
                if (all[i].kind == Entry::Member && all[i].group == pid_t(program))
                    root = i;
            }
            if (root == kNone)
                continue;
        }
        if (all[root].kind == Entry::Foreign)
            continue; // not one of ours
        // Up to our own child: the launcher, whose tree is the service's; without one the program itself.
        std::size_t top = root;
        for (std::size_t up = 0; all[top].kind == Entry::Member && parentOf[top] != kNone && up <= count; ++up)
            top = parentOf[top];
        if (all[top].kind != Entry::Child)
            continue;
        const bool withTop = top == root && all[root].pid == pid_t(program);

        // The tree's processor time is what the kernel has counted for all that ever ran in it: every process of it
        // that is still there (running, or ended and not yet waited for) with its own time and what it has waited
        // for, plus what the launcher waited for (the program, and every process whose parent ended before it did,
        // as the launcher is their subreaper). A process that ended and was waited for is in its waiter's figure
        // and no longer in the table, so nothing is counted twice; the launcher's own time is not the service's.
        ProcessUsage usage;
        unsigned long long ns = 0;
        stack.assign(1, top);
        while (!stack.empty()) {
            const std::size_t index = stack.back();
            stack.pop_back();
            for (std::size_t c = firstChild[index]; c < firstChild[index + 1]; ++c)
                stack.push_back(children[c]);
            Entry& entry = all[index];
            if (index == top && !withTop) {
                ns += entry.reapedNs;
                entry.waits = entry.waits || firstChild[index + 1] - firstChild[index] > 1;
                continue;
            }
            ++usage.processes;
            usage.residentBytes += qint64(entry.residentPages) * pageBytes;
            ns += entry.ownNs + entry.reapedNs;
        }
        // A pass that raced with a process's end may see less than the one before, never more than the kernel
        // counts; the figure goes on from the most seen, so it never falls back.
        const Pass::Run seen { all[top].pid, all[top].startTicks, 0 };
        const auto before = pass.runs.constFind(program);
        const bool sameRun
            = before != pass.runs.constEnd() && before->top == seen.top && before->topStartTicks == seen.topStartTicks;
        if (sameRun) {
            ns = std::max(ns, before->ns);
            if (seconds > 0)
                usage.cpuPercent = 100.0 * double(ns - before->ns) / 1e9 / seconds;
        } else if (!first && seconds > 0 && all[top].startTicks >= previousTicks) {
            usage.cpuPercent = 100.0 * double(ns) / 1e9 / seconds; // started since: all of its time falls in between
        }
        usage.cpuSeconds = double(ns) / 1e9;
        runs.insert(program, Pass::Run { seen.top, seen.topStartTicks, ns });
        usages.insert(program, usage);
    }
    pass.runs.swap(runs);
    return usages;
}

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

// What a pass knows of a process. Only the members of our trees are read on every pass. The others cannot become
// members while they live, so they are read when first listed, and again when their /proc entry is another one
// (its inode changes with the process behind a pid) or the whole cache is renewed.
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
    long threads = 0;
    unsigned long long startTicks = 0; // since boot
    unsigned long long cpuNs = 0;
    bool cpuByThread = false; // cpuNs is its one thread's, from schedstat, not its threads' ticks from stat
    long residentPages = 0;
    bool fresh = false; // the figures are from this pass or the one before
    bool readNow = false;
    bool hasBaseline = false; // baselineNs is its processor time at the pass before
    unsigned long long baselineNs = 0;
    // Kept open and read again at offset 0: stat for the structure, or a process of many threads; schedstat and
    // statm, which cost a third as much, for a process of one.
    int statFd = -1;
    int threadFd = -1;
    int memoryFd = -1;
};

// New processes are looked for every kListEvery passes, as listing the machine's processes costs about half as
// much as reading a thousand members; the whole cache is made anew every kRenewEvery, a safety net under the inode
// rule.
constexpr int kListEvery = 10;
constexpr int kRenewEvery = 60;
constexpr std::size_t kNone = std::size_t(-1);

long ticksPerSecond()
{
    static const long ticks = sysconf(_SC_CLK_TCK);
    return ticks;
}

void closeFiles(Entry& entry)
{
    for (int* fd : { &entry.statFd, &entry.threadFd, &entry.memoryFd }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Reads one of the process's files at offset 0: through fd where it is open, else opened now and, when keep says
// so, left open in fd.
ssize_t readFile(int proc, pid_t pid, const char* name, int& fd, bool keep, char* text, std::size_t size)
{
    int file = fd;
    if (file < 0) {
        char path[40];
        const int length = std::snprintf(path, sizeof path, "%d/%s", int(pid), name);
        if (length <= 0 || std::size_t(length) >= sizeof path)
            return -1;
        file = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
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
    entry.parent = pid_t(values[4]);
    entry.group = pid_t(values[5]);
    entry.threads = long(values[20]);
    entry.startTicks = values[22];
    entry.residentPages = long(values[24]);
    entry.cpuNs = (values[14] + values[15]) * (1000000000ULL / static_cast<unsigned long long>(ticksPerSecond()));
    entry.cpuByThread = false;
    return true;
}

// structure: the stat file, for the parent, group and threads; else a process of one thread reads its cheaper files.
bool reread(int proc, Entry& entry, bool structure, bool keep)
{
    const unsigned long long before = entry.cpuNs;
    const bool beforeByThread = entry.cpuByThread;
    const unsigned long long started = entry.startTicks;
    const bool hadFigures = entry.fresh;
    char text[1024];
    const bool one = !structure && entry.threads == 1;
    if (!one) {
        const ssize_t got = readFile(proc, entry.pid, "stat", entry.statFd, keep, text, sizeof text);
        if (got <= 0 || !parseStat(text, std::size_t(got), entry))
            return false;
    }
    // Every process read for a tree, a program run without the launcher too, keeps to one kind of time: a pass that
    // read the other kind would have no baseline.
    if (entry.threads == 1 && (one || entry.kind != Entry::Foreign || !entry.settled)) {
        // The time of its one thread in ns, and its resident pages. Without schedstat its ticks stand.
        ssize_t got = readFile(proc, entry.pid, "schedstat", entry.threadFd, keep, text, sizeof text);
        if (got > 0) {
            number(text, text + got, entry.cpuNs);
            entry.cpuByThread = true;
        } else if (one) {
            return false;
        }
        if (one) {
            got = readFile(proc, entry.pid, "statm", entry.memoryFd, keep, text, sizeof text);
            unsigned long long pages = 0;
            if (got <= 0)
                return false;
            number(number(text, text + got, pages), text + got, pages);
            entry.residentPages = long(pages);
        }
    }
    entry.fresh = true;
    entry.readNow = true;
    entry.hasBaseline = hadFigures && started == entry.startTicks && beforeByThread == entry.cpuByThread;
    entry.baselineNs = entry.hasBaseline ? before : 0;
    return true;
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

int openFiles(const Entry& entry)
{
    return int(entry.statFd >= 0) + int(entry.threadFd >= 0) + int(entry.memoryFd >= 0);
}

// By pid, in a vector sorted by pid.
std::size_t indexIn(const std::vector<Entry>& entries, pid_t pid)
{
    const auto it = std::lower_bound(entries.begin(), entries.end(), pid,
                                     [](const Entry& entry, pid_t wanted) { return entry.pid < wanted; });
    return it != entries.end() && it->pid == pid ? std::size_t(it - entries.begin()) : kNone;
}

// Every process of the machine, from one listing of /proc with raw directory reads: what was known of a process
// whose entry is the same is kept, the others are read now through files closed at once, as the machine may run
// more processes than this one may open files.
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
            if (prior && prior->inode == item->d_ino && !renew) {
                all.push_back(*prior);
                all.back().readNow = false;
                prior->statFd = prior->threadFd = prior->memoryFd = -1; // handed on
                continue;
            }
            Entry entry;
            entry.pid = pid;
            entry.inode = item->d_ino;
            // The same process as before, under another entry or in a renewed cache, keeps its figures.
            if (prior && prior->startTicks != 0) {
                entry.cpuNs = prior->cpuNs;
                entry.cpuByThread = prior->cpuByThread;
                entry.startTicks = prior->startTicks;
                entry.fresh = prior->fresh;
            }
            if (reread(proc, entry, true, false))
                all.push_back(entry); // else ended since the listing
        }
    }
    for (Entry& entry : old)
        closeFiles(entry);
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
}

} // namespace

struct ProcessUsageSampler::Pass {
    std::vector<Entry> entries; // by pid
    std::chrono::steady_clock::time_point at;
    unsigned long long atTicks = 0;
    int number = 0;

    ~Pass()
    {
        for (Entry& entry : entries)
            closeFiles(entry);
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

    // The members are read every time; the machine's processes are listed for new ones every few passes, and each
    // member's stat file is read as often, for a parent that changed or threads that came.
    std::vector<Entry>& all = pass.entries;
    const bool listing = pass.number % kListEvery == 0;
    if (listing) {
        std::vector<Entry> old;
        old.swap(all);
        list(proc, old, pass.number % kRenewEvery == 0, all);
    } else {
        for (Entry& entry : all)
            entry.readNow = false;
    }
    const auto isTracked = [&isProgram](const Entry& entry) {
        return entry.kind == Entry::Member || (entry.kind == Entry::Child && isProgram(entry.pid));
    };
    int open = 0;
    for (const Entry& entry : all)
        open += openFiles(entry);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Entry& entry = all[i];
        if (!entry.readNow) {
            const bool tracked = isTracked(entry);
            // Each member's stat file once in kListEvery passes, spread over them.
            const bool structure = (pass.number + entry.pid) % kListEvery == 0 || entry.threads != 1;
            const int openBefore = openFiles(entry);
            const bool ended = tracked && !reread(proc, entry, structure, open < budget);
            if (ended)
                closeFiles(entry);
            open += openFiles(entry) - openBefore;
            if (ended)
                continue; // its files are gone with it
            if (!tracked)
                entry.fresh = false;
        }
        if (kept != i)
            all[kept] = all[i];
        ++kept;
    }
    all.resize(kept);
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
    // Only the processes read for the trees keep files open, the ones they are read through, within the budget.
    open = 0;
    for (Entry& entry : all) {
        const bool tracked = isTracked(entry);
        const bool one = entry.threads == 1 && entry.cpuByThread;
        for (int* fd : { &entry.statFd, &entry.threadFd, &entry.memoryFd }) {
            if (*fd < 0)
                continue;
            const bool needed = tracked && (fd == &entry.statFd ? !one : one);
            if (needed && open < budget) {
                ++open;
            } else {
                ::close(*fd);
                *fd = -1;
            }
        }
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

        ProcessUsage usage;
        unsigned long long ns = 0;
        stack.assign(1, top);
        while (!stack.empty()) {
            const std::size_t index = stack.back();
            stack.pop_back();
            for (std::size_t c = firstChild[index]; c < firstChild[index + 1]; ++c)
                stack.push_back(children[c]);
            if (index == top && !withTop)
                continue;
            const Entry& entry = all[index];
            ++usage.processes;
            usage.residentBytes += qint64(entry.residentPages) * pageBytes;
            if (first)
                continue;
            if (entry.hasBaseline) {
                if (entry.cpuNs > entry.baselineNs)
                    ns += entry.cpuNs - entry.baselineNs;
            } else if (entry.startTicks >= previousTicks) {
                ns += entry.cpuNs; // born since: all of its time falls in between
            }
        }
        if (!first && seconds > 0)
            usage.cpuPercent = 100.0 * double(ns) / 1e9 / seconds;
        usages.insert(program, usage);
    }
    return usages;
}

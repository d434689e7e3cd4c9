// The job object that holds a service's process tree, with real child and grandchild processes: the helper's
// "tree" mode starts a grandchild and writes both process ids to a file.

#include "TestSupport.h"

#include "supervisor/win/ProcessJob.h"

#include <memory>
#include <sstream>

namespace
{

class Tree
{
public:
    explicit Tree(const std::wstring& pidFile)
    {
        if (!test::waitUntil([&] { return test::fileExists(pidFile); }))
            return;
        std::istringstream(test::readFile(pidFile)) >> m_childPid >> m_grandchildPid;
        m_child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, m_childPid);
        m_grandchild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, m_grandchildPid);
    }
    ~Tree()
    {
        for (const HANDLE process : { m_child, m_grandchild })
            if (process)
                CloseHandle(process);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool isRunning() const { return isRunning(m_child) && isRunning(m_grandchild); }
    DWORD childPid() const { return m_childPid; }
    bool endsWithin(DWORD timeoutMs) const
    {
        const HANDLE both[] = { m_child, m_grandchild };
        return m_child && m_grandchild && WaitForMultipleObjects(2, both, TRUE, timeoutMs) == WAIT_OBJECT_0;
    }
    bool exitedWith(DWORD code) const { return exitCode(m_child) == code && exitCode(m_grandchild) == code; }

private:
    static bool isRunning(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
    static DWORD exitCode(HANDLE process)
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process, &code);
        return code;
    }

    DWORD m_childPid = 0;
    DWORD m_grandchildPid = 0;
    HANDLE m_child = nullptr;
    HANDLE m_grandchild = nullptr;
};

// Started the way the supervisor starts a service: suspended, put in the job, then resumed.
test::Child startInJob(win::ProcessJob& job, const std::wstring& pidFile)
{
    test::Child child = test::start(test::helperPath(), { L"tree", pidFile }, CREATE_SUSPENDED);
    CHECK(child.isStarted());
    CHECK(job.assign(child.pid()));
    CHECK(win::resumeProcess(child.pid()));
    return child;
}

void stopEndsChildAndGrandchild(const test::TempDir& dir)
{
    win::ProcessJob job;
    CHECK(job.isValid());
    const std::wstring pidFile = dir.filePath(L"stop.pids");
    const test::Child child = startInJob(job, pidFile);
    const Tree tree(pidFile);
    CHECK(tree.childPid() == child.pid());
    CHECK(tree.isRunning());
    CHECK(job.terminate(7));
    CHECK(tree.endsWithin(30000));
    CHECK(tree.exitedWith(7));
}

void closingTheJobEndsTheTree(const test::TempDir& dir)
{
    const std::wstring pidFile = dir.filePath(L"close.pids");
    auto job = std::make_unique<win::ProcessJob>();
    const test::Child child = startInJob(*job, pidFile);
    const Tree tree(pidFile);
    CHECK(tree.isRunning());
    job.reset();
    CHECK(tree.endsWithin(30000));
}

void killedSupervisorTakesTheTreeAlong(const test::TempDir& dir)
{
    const std::wstring pidFile = dir.filePath(L"supervised.pids");
    const test::Child supervisor = test::start(test::helperPath(), { L"supervise", pidFile });
    const Tree tree(pidFile);
    CHECK(tree.isRunning());
    CHECK(supervisor.kill(9));
    CHECK(tree.endsWithin(30000));
}

void goneProcessIsRefused()
{
    DWORD pid = 0;
    {
        // Its last handle closes here, so the id no longer names a process.
        const test::Child ended = test::start(test::helperPath(), { L"sleep" });
        pid = ended.pid();
        CHECK(ended.kill(0));
    }
    win::ProcessJob job;
    CHECK(!job.assign(pid));
    CHECK(!win::resumeProcess(pid));
}

} // namespace

int main()
{
    test::TempDir dir;
    if (!CHECK(dir.isValid()))
        return test::finish();
    test::section("stop ends the child and its grandchild");
    stopEndsChildAndGrandchild(dir);
    test::section("destroying the job ends the tree");
    closingTheJobEndsTheTree(dir);
    test::section("killing the supervising process ends the tree");
    killedSupervisorTakesTheTreeAlong(dir);
    test::section("a process that has ended can be neither assigned nor resumed");
    goneProcessIsRefused();
    return test::finish();
}

// The single-instance mutex between real processes. Every probe runs in a process of its own: a handle
// opened by this test would keep the mutex alive after its holder ended.
//
// Wine shares the Global\ namespace only within one WINEPREFIX, so all instances here run in the same prefix.

#include "TestSupport.h"

#include "app/win/InstanceMutex.h"

#include <algorithm>
#include <cstdlib>

using win::MutexResult;

namespace
{

// A helper process that holds the mutex until told to quit or killed.
class Holder
{
public:
    Holder(const std::wstring& helper, const std::wstring& mutexName)
        : m_ready(CreateEventW(nullptr, TRUE, FALSE, (mutexName + L"-ready").c_str()))
        , m_quit(CreateEventW(nullptr, TRUE, FALSE, (mutexName + L"-quit").c_str()))
        , m_child(test::start(helper, { L"hold-mutex", mutexName, mutexName + L"-ready", mutexName + L"-quit" }))
    {
        const HANDLE waits[] = { m_ready, m_child.handle() };
        m_holding = m_child.isStarted() && WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
    ~Holder()
    {
        CloseHandle(m_ready);
        CloseHandle(m_quit);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool isHolding() const { return m_holding; }
    bool quit() const { return SetEvent(m_quit) && m_child.waitForExit() && m_child.exitCode() == 0; }
    bool kill() const { return m_child.kill(9); }

private:
    HANDLE m_ready;
    HANDLE m_quit;
    test::Child m_child;
    bool m_holding = false;
};

bool probeSees(const std::wstring& helper, const std::wstring& name, MutexResult expected)
{
    return test::run(helper, { L"probe-mutex", name }) == 10 + static_cast<long>(expected);
}

void releasedWhenHolderEnds(const std::wstring& holderExe, const std::wstring& probeExe, bool killed)
{
    const std::wstring name = test::uniqueName(L"Global\\TendwellTest");
    Holder holder(holderExe, name);
    if (!CHECK(holder.isHolding()))
        return;
    CHECK(probeSees(probeExe, name, MutexResult::AlreadyExists));
    CHECK(probeSees(probeExe, name, MutexResult::AlreadyExists));
    CHECK(killed ? holder.kill() : holder.quit());
    CHECK(probeSees(probeExe, name, MutexResult::Acquired));
}

void nameOfAnotherKindOfObjectFails()
{
    const std::wstring name = test::uniqueName(L"Global\\TendwellTestEvent");
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    CHECK(event);
    // Not a second instance: start-up must go on.
    CHECK(win::createInstanceMutex(name) == MutexResult::Failed);
    CloseHandle(event);
}

// The other architecture's helper, given by the build as a Unix path under Wine's Z: drive.
std::wstring peerHelper()
{
    const char* path = std::getenv("WIN_PEER_HELPER");
    if (!path || !*path)
        return {};
    std::wstring peer = L"Z:";
    for (const char* c = path; *c; ++c)
        peer += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    std::replace(peer.begin(), peer.end(), L'/', L'\\');
    return peer;
}

} // namespace

int main()
{
    const std::wstring self = test::helperPath();

    test::section("second instance sees the name taken; free again after the first quits");
    releasedWhenHolderEnds(self, self, false);
    test::section("free again after the first is killed");
    releasedWhenHolderEnds(self, self, true);
    test::section("a name taken by another kind of object is a failure, not a second instance");
    nameOfAnotherKindOfObjectFails();

    const std::wstring peer = peerHelper();
    if (peer.empty()) {
        std::printf("-- cross-architecture checks skipped: no WIN_PEER_HELPER given\n");
    } else if (CHECK(test::fileExists(peer))) {
        test::section("held by this architecture, probed by the other");
        releasedWhenHolderEnds(self, peer, true);
        test::section("held by the other architecture, probed by this one");
        releasedWhenHolderEnds(peer, self, true);
        releasedWhenHolderEnds(peer, self, false);
    }
    return test::finish();
}

// Which handles a child started with InheritedHandles gets. The probe is an inheritable event standing for any
// handle the supervisor holds; the helper's "probe-handle" mode resets the event its value names, and the parent
// reads the verdict from its own event, which an unrelated handle of the child with the same value cannot reset.

#include "TestSupport.h"

#include "supervisor/win/InheritedHandles.h"

#include <cstdint>
#include <map>

namespace
{

constexpr DWORD kProbeInherited = 20;
constexpr DWORD kProbeNotInherited = 21;

HANDLE inheritableEvent()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Made inheritable afterwards, the way Winsock may leave an accepted socket.
    CHECK(event && SetHandleInformation(event, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    return event;
}

void closeHandle(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

// A pipe whose child end alone is inheritable, as QProcess makes them.
class Pipe
{
public:
    enum Direction { ToChild, FromChild };

    explicit Pipe(Direction direction)
    {
        SECURITY_ATTRIBUTES inheritable { sizeof inheritable, nullptr, TRUE };
        CHECK(CreatePipe(&m_read, &m_write, &inheritable, 0));
        CHECK(SetHandleInformation(direction == ToChild ? m_write : m_read, HANDLE_FLAG_INHERIT, 0));
    }
    ~Pipe()
    {
        closeHandle(m_read);
        closeHandle(m_write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    HANDLE readEnd() const { return m_read; }
    HANDLE writeEnd() const { return m_write; }
    void closeReadEnd() { closeHandle(m_read); }
    void closeWriteEnd() { closeHandle(m_write); }

    bool write(const std::string& text) const
    {
        DWORD written = 0;
        return WriteFile(m_write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
            && written == text.size();
    }
    // Everything until the last write end closes; call once the child has ended.
    std::string readAll() const
    {
        std::string content;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(m_read, buffer, sizeof buffer, &read, nullptr) && read > 0)
            content.append(buffer, read);
        return content;
    }

private:
    HANDLE m_read = nullptr;
    HANDLE m_write = nullptr;
};

std::wstring handleValue(HANDLE handle)
{
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// Which handles a list is built from and what it must hold, as letters: A, B and C are inheritable events, N a
// non-inheritable one, 0 the null handle and X INVALID_HANDLE_VALUE.
struct ListCase {
    const char* name;
    bool useStdHandles;
    const char* stdHandles; // input, output, error
    const char* keep;
    const char* expected;
};

void listHoldsEachUsableHandleOnce()
{
    std::map<char, HANDLE> pool { { '0', nullptr }, { 'X', INVALID_HANDLE_VALUE } };
    for (const char name : { 'A', 'B', 'C' })
        pool[name] = inheritableEvent();
    pool['N'] = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const auto handlesOf = [&](const char* letters) {
        std::vector<void*> handles;
        for (const char* letter = letters; *letter; ++letter)
            handles.push_back(pool.at(*letter));
        return handles;
    };

    const ListCase cases[] = {
        { "separate channels", true, "ABC", "", "ABC" },
        { "merged channels name stdout once", true, "ABB", "", "AB" },
        { "null and invalid handles are left out", true, "0XB", "", "B" },
        { "a non-inheritable handle is left out", true, "NAB", "N", "AB" },
        { "kept handles follow the standard ones, once each", true, "ABB", "CAC", "ABC" },
        { "without STARTF_USESTDHANDLES the standard fields do not count", false, "ABC", "", "" },
        { "kept handles alone", false, "000", "CB", "CB" },
    };
    for (const ListCase& row : cases) {
        std::printf("   %s\n", row.name);
        const std::vector<void*> standard = handlesOf(row.stdHandles);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW | (row.useStdHandles ? STARTF_USESTDHANDLES : 0);
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = standard[0];
        startup.hStdOutput = standard[1];
        startup.hStdError = standard[2];

        win::InheritedHandles inherited(startup, handlesOf(row.keep));
        CHECK(inherited.isValid());
        CHECK(inherited.handles() == handlesOf(row.expected));
        const auto* extended = reinterpret_cast<const STARTUPINFOEXW*>(inherited.startupInfo());
        CHECK(extended->StartupInfo.cb == sizeof(STARTUPINFOEXW));
        CHECK(extended->lpAttributeList != nullptr);
        CHECK(extended->StartupInfo.dwFlags == startup.dwFlags);
        CHECK(extended->StartupInfo.wShowWindow == SW_HIDE);
        CHECK(extended->StartupInfo.hStdError == startup.hStdError);
    }
    for (auto& entry : pool)
        if (entry.second != INVALID_HANDLE_VALUE)
            closeHandle(entry.second);
}

enum class Channels { Merged, Separate, Null };
enum class Start { InheritAll, HandleList, HandleListKeepingProbe };

struct ChildCase {
    const char* name;
    Channels channels;
    Start start;
    bool probeInherited;
};

bool createProcess(std::wstring commandLine, const STARTUPINFOW& startup, Start start, HANDLE probe,
                   PROCESS_INFORMATION* info)
{
    if (start == Start::InheritAll) {
        STARTUPINFOW plain = startup;
        return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &plain, info);
    }
    win::InheritedHandles inherited(
        startup, start == Start::HandleListKeepingProbe ? std::vector<void*> { probe } : std::vector<void*> {});
    if (!CHECK(inherited.isValid()))
        return false;
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, !inherited.handles().empty(),
                          EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, inherited.startupInfo(), info);
}

void childGetsItsStandardHandlesOnly()
{
    const ChildCase cases[] = {
        { "control: bInheritHandles alone passes the probe on", Channels::Merged, Start::InheritAll, true },
        { "merged stdout and stderr", Channels::Merged, Start::HandleList, false },
        { "separate stdout and stderr", Channels::Separate, Start::HandleList, false },
        { "a handle the caller keeps is passed on", Channels::Separate, Start::HandleListKeepingProbe, true },
        { "null standard handles: nothing is listed or inherited", Channels::Null, Start::HandleList, false },
    };
    for (const ChildCase& row : cases) {
        std::printf("   %s\n", row.name);
        HANDLE probe = inheritableEvent();
        Pipe input(Pipe::ToChild);
        Pipe output(Pipe::FromChild);
        Pipe error(Pipe::FromChild);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        if (row.channels != Channels::Null) {
            startup.hStdInput = input.readEnd();
            startup.hStdOutput = output.writeEnd();
            startup.hStdError = row.channels == Channels::Merged ? output.writeEnd() : error.writeEnd();
        }

        PROCESS_INFORMATION info {};
        const std::wstring line = test::commandLine(test::helperPath(), { L"probe-handle", handleValue(probe) });
        const bool created = createProcess(line, startup, row.start, probe, &info);
        if (!CHECK(created)) {
            std::fprintf(stderr, "   CreateProcessW failed with error %lu\n", GetLastError());
            closeHandle(probe);
            continue;
        }
        const test::Child child(info);
        // Only the child's copies may keep the pipes open, so that reading ends when the child does.
        input.closeReadEnd();
        output.closeWriteEnd();
        error.closeWriteEnd();
        if (row.channels != Channels::Null)
            CHECK(input.write("ping\n"));
        input.closeWriteEnd();

        CHECK(child.waitForExit());
        CHECK(child.exitCode() == (row.probeInherited ? kProbeInherited : kProbeNotInherited));
        const bool probeReset = WaitForSingleObject(probe, 0) == WAIT_TIMEOUT;
        CHECK(probeReset == row.probeInherited);
        const std::string out = output.readAll();
        const std::string err = error.readAll();
        switch (row.channels) {
        case Channels::Merged:
            CHECK(out == "out:ping\nerr:ping\n");
            break;
        case Channels::Separate:
            CHECK(out == "out:ping\n");
            CHECK(err == "err:ping\n");
            break;
        case Channels::Null:
            CHECK(out.empty() && err.empty());
            break;
        }
        closeHandle(probe);
    }
}

} // namespace

int main()
{
    test::section("the list holds each usable handle once");
    listHoldsEachUsableHandleOnce();
    test::section("a child inherits its standard handles and what the caller keeps, nothing else");
    childGetsItsStandardHandlesOnly();
    return test::finish();
}

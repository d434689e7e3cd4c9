// launchProcess with real programs. Wine does not print OutputDebugString text, so the debugger output is
// read here the way a debug viewer reads it (the DBWIN buffer), besides the text handed back in *report.

#include "TestSupport.h"

#include "center/win/LaunchProcess.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{

class DebugOutputListener
{
public:
    DebugOutputListener()
        : m_bufferReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"))
        , m_dataReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"))
        , m_mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"))
        , m_view(m_mapping ? MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, kBufferSize) : nullptr)
    {
        if (isValid())
            m_thread = std::thread([this] { listen(); });
    }
    ~DebugOutputListener()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_view)
            UnmapViewOfFile(m_view);
        for (const HANDLE handle : { m_mapping, m_dataReady, m_bufferReady })
            if (handle)
                CloseHandle(handle);
    }
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    bool isValid() const { return m_bufferReady && m_dataReady && m_view; }

    bool received(const std::string& text)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& message : m_messages)
            if (message == text)
                return true;
        return false;
    }

private:
    static constexpr DWORD kBufferSize = 4096;

    void listen()
    {
        const auto* buffer = static_cast<const char*>(m_view);
        while (!m_stop) {
            SetEvent(m_bufferReady);
            if (WaitForSingleObject(m_dataReady, 100) != WAIT_OBJECT_0)
                continue;
            DWORD pid = 0;
            std::memcpy(&pid, buffer, sizeof pid);
            if (pid != GetCurrentProcessId())
                continue;
            const char* text = buffer + sizeof pid;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.emplace_back(text, strnlen(text, kBufferSize - sizeof pid));
        }
    }

    HANDLE m_bufferReady;
    HANDLE m_dataReady;
    HANDLE m_mapping;
    void* m_view;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

std::wstring systemProgram(const wchar_t* name)
{
    wchar_t dir[MAX_PATH];
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

const std::wstring kRefused
    = L"CreateProcess Failed " + std::to_wstring(ERROR_BUSY) + L": the program started last still runs";

// Tries again while the program started last still runs, as a client repeating its request would.
int launchOnceFree(const std::wstring& commandLine, std::wstring* report)
{
    int result = -1;
    test::waitUntil([&] {
        result = win::launchProcess(commandLine, report);
        return *report != kRefused;
    });
    return result;
}

} // namespace

int main()
{
    DebugOutputListener listener;
    CHECK(listener.isValid());
    test::TempDir dir;
    CHECK(dir.isValid());

    // Nothing runs before the first start, so these failures meet no refusal.
    test::section("a missing program gives -1 and the Windows error code");
    std::wstring report;
    CHECK(win::launchProcess(L"\"" + dir.filePath(L"missing.exe") + L"\"", &report) == -1);
    CHECK(report == L"CreateProcess Failed " + std::to_wstring(ERROR_FILE_NOT_FOUND));
    CHECK(test::waitUntil([&] { return listener.received(test::narrow(report)); }));

    test::section("without a report the outcome still goes to the debugger output");
    CHECK(win::launchProcess(L"tendwell-no-such-program.exe /c") == -1);
    CHECK(test::waitUntil(
        [&] { return listener.received("CreateProcess Failed " + std::to_string(ERROR_FILE_NOT_FOUND)); }));

    test::section("callers at the same moment start the program once");
    const std::wstring quitName = test::uniqueName(L"tendwell-launch-quit");
    const HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CHECK(quit && go);
    const std::wstring longRunning = test::commandLine(test::helperPath(), { L"wait-event", quitName });
    std::atomic<int> started { 0 };
    std::atomic<int> refused { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            WaitForSingleObject(go, INFINITE);
            std::wstring text;
            if (win::launchProcess(longRunning, &text) == 0)
                ++started;
            else if (text == kRefused)
                ++refused;
        });
    }
    SetEvent(go);
    for (std::thread& caller : callers)
        caller.join();
    CHECK(started == 1);
    CHECK(refused == 7);

    test::section("while it runs a start is refused and starts nothing");
    const std::wstring refusedMarker = dir.filePath(L"refused.txt");
    const std::wstring writeRefused = systemProgram(L"cmd.exe") + L" /c echo started> \"" + refusedMarker + L"\"";
    report.clear();
    CHECK(win::launchProcess(writeRefused, &report) == -1);
    CHECK(report == kRefused);
    CHECK(test::waitUntil([&] { return listener.received(test::narrow(kRefused)); }));

    test::section("once it has ended a start works again, with the whole command line");
    SetEvent(quit);
    const std::wstring marker = dir.filePath(L"started.txt");
    report.clear();
    CHECK(launchOnceFree(systemProgram(L"cmd.exe") + L" /c echo started> \"" + marker + L"\"", &report) == 0);
    CHECK(report == L"CreateProcess Ok");
    CHECK(test::waitUntil([&] { return test::readFile(marker).find("started") == 0; }));
    CHECK(!test::fileExists(refusedMarker));

    test::section("a program that starts gives 0 and \"CreateProcess Ok\"");
    report.clear();
    CHECK(launchOnceFree(L"cmd.exe /c exit 3", &report) == 0);
    CHECK(report == L"CreateProcess Ok");
    CHECK(test::waitUntil([&] { return listener.received("CreateProcess Ok"); }));

    CloseHandle(go);
    CloseHandle(quit);
    return test::finish();
}

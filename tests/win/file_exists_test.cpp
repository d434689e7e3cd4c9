// The existence test used to pick a service's program: only existing files count, directories do not.

#include "TestSupport.h"

#include "supervisor/win/FileExists.h"

namespace
{

bool makeFile(const std::wstring& path)
{
    return test::writeFileAtomically(path, "MZ");
}

} // namespace

int main()
{
    test::TempDir dir;
    if (!CHECK(dir.isValid()))
        return test::finish();
    CHECK(makeFile(dir.filePath(L"tool.exe")));
    CHECK(CreateDirectoryW(dir.filePath(L"folder.exe").c_str(), nullptr));
    const std::string base = test::narrow(dir.path());

    struct Row {
        const char* name;
        std::string path;
        bool expected;
    };
    const Row rows[] = {
        { "file", base + "\\tool.exe", true },
        { "file with forward slashes", base + "/tool.exe", true },
        { "directory", base + "\\folder.exe", false },
        { "directory with trailing backslash", base + "\\folder.exe\\", false },
        { "missing file", base + "\\missing.exe", false },
        { "file in missing folder", base + "\\missing\\tool.exe", false },
        { "empty path", "", false },
    };
    for (const Row& row : rows) {
        test::section(row.name);
        CHECK(win::isExistingFile(row.path) == row.expected);
    }

    test::section("relative names are taken from the current directory");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    CHECK(SetCurrentDirectoryW(dir.path().c_str()));
    CHECK(win::isExistingFile("tool.exe"));
    CHECK(!win::isExistingFile("folder.exe"));
    SetCurrentDirectoryW(previous);
    CHECK(!win::isExistingFile("tool.exe"));
    return test::finish();
}

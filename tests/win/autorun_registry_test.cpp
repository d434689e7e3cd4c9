// The start-at-logon value in the current user's Run key of the test prefix. The values made here carry
// test names and are removed again; "Tendwell" itself is never touched.

#include "TestSupport.h"

#include "ui/win/AutorunRegistry.h"

namespace
{

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct StoredValue {
    bool exists = false;
    DWORD type = REG_NONE;
    std::wstring data;
};

// Looked up by the registry itself, which matches value names case-insensitively.
StoredValue stored(const std::wstring& name)
{
    StoredValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return value;
    wchar_t buffer[2048] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &bytes)
        == ERROR_SUCCESS) {
        value.exists = true;
        value.data.assign(buffer, bytes / sizeof(wchar_t));
        if (!value.data.empty() && value.data.back() == L'\0')
            value.data.pop_back();
    }
    RegCloseKey(key);
    return value;
}

// Removes the test value even when a check failed half-way.
struct ValueCleanup {
    std::wstring name;
    ~ValueCleanup()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name.c_str());
            RegCloseKey(key);
        }
    }
};

void quotedPathNamesThisExecutable()
{
    const std::wstring quoted = win::quotedExecutablePath();
    CHECK(quoted.size() > 2 && quoted.front() == L'"' && quoted.back() == L'"');
    const std::wstring path = quoted.substr(1, quoted.size() - 2);
    CHECK(path == test::modulePath());
    CHECK(path.find(L'/') == std::wstring::npos);
    CHECK(path.find(L'"') == std::wstring::npos);
    CHECK(test::fileExists(path));
}

void setWritesTheQuotedPath(const std::wstring& name)
{
    CHECK(!win::isRunValuePresent(name));
    CHECK(win::setRunValue(name, L"\"C:\\old\\place\\tendwell.exe\""));
    const std::wstring quoted = win::quotedExecutablePath();
    CHECK(win::setRunValue(name, quoted));
    const StoredValue value = stored(name);
    CHECK(value.exists);
    CHECK(value.type == REG_SZ);
    CHECK(value.data == quoted);
    CHECK(win::isRunValuePresent(name));
}

void differentlyCasedNameIsNotFound(const std::wstring& name)
{
    std::wstring lower = name;
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    CHECK(lower != name);
    // The registry finds it under either spelling; the listed names are compared exactly.
    CHECK(stored(lower).exists);
    CHECK(!win::isRunValuePresent(lower));
    CHECK(win::isRunValuePresent(name));
}

void removeDeletesAndToleratesMissing(const std::wstring& name)
{
    CHECK(win::removeRunValue(name));
    CHECK(!stored(name).exists);
    CHECK(!win::isRunValuePresent(name));
    CHECK(win::removeRunValue(name));
    CHECK(win::removeRunValue(test::uniqueName(L"TendwellNeverSet")));
}

void removeFollowsTheRegistryCaseRules(const std::wstring& name)
{
    std::wstring upper = name;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    CHECK(win::setRunValue(name, L"\"C:\\x.exe\""));
    CHECK(win::removeRunValue(upper));
    CHECK(!stored(name).exists);
}

void pathLikeNamesAreRefused()
{
    const std::wstring base = test::uniqueName(L"TendwellTest");
    for (const std::wstring& name : { std::wstring(), base + L"/sub", base + L"\\sub" }) {
        CHECK(!win::setRunValue(name, L"x"));
        CHECK(!win::isRunValuePresent(name));
        CHECK(!win::removeRunValue(name));
    }
}

} // namespace

int main()
{
    const std::wstring name = test::uniqueName(L"TendwellTest");
    const ValueCleanup cleanup { name };

    test::section("the quoted path names this executable with backslashes only");
    quotedPathNamesThisExecutable();
    test::section("set writes the quoted path as a string, overwriting an older one");
    setWritesTheQuotedPath(name);
    test::section("a name differing in case is not found");
    differentlyCasedNameIsNotFound(name);
    test::section("remove deletes the value; removing a missing value is no error");
    removeDeletesAndToleratesMissing(name);
    test::section("remove matches the name the way the registry does");
    removeFollowsTheRegistryCaseRules(name);
    test::section("empty names and subkey paths are refused");
    pathLikeNamesAreRefused();
    return test::finish();
}

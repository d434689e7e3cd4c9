// The second-instance notice, shown by a helper process, found by its title and dismissed with its button.

#include "TestSupport.h"

namespace
{

const std::wstring kCaption = L"Orlemo：";
const std::wstring kText = L"程序已在运行中！";

struct Control {
    HWND window;
    std::wstring className;
    std::wstring title;
};

BOOL CALLBACK collectControl(HWND child, LPARAM list)
{
    wchar_t className[64] = {};
    wchar_t title[256] = {};
    GetClassNameW(child, className, 64);
    GetWindowTextW(child, title, 256);
    reinterpret_cast<std::vector<Control>*>(list)->push_back({ child, className, title });
    return TRUE;
}

std::vector<Control> controlsOf(HWND parent)
{
    std::vector<Control> found;
    EnumChildWindows(parent, collectControl, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

int main()
{
    test::section("notice shows the text under the caption with one OK button");
    const test::Child notice = test::start(test::helperPath(), { L"notice", kCaption, kText });
    HWND box = nullptr;
    CHECK(test::waitUntil([&] {
        box = FindWindowW(nullptr, kCaption.c_str());
        return box && IsWindowVisible(box);
    }));
    if (!box)
        return test::finish();

    bool textShown = false;
    int buttons = 0;
    for (const Control& control : controlsOf(box)) {
        textShown = textShown || control.title == kText;
        if (_wcsicmp(control.className.c_str(), L"Button") == 0 && IsWindowVisible(control.window))
            ++buttons;
    }
    CHECK(textShown);
    CHECK(buttons == 1);
    const HWND ok = GetDlgItem(box, IDOK);
    CHECK(ok);

    test::section("the OK button dismisses it");
    PostMessageW(ok, BM_CLICK, 0, 0);
    CHECK(notice.waitForExit());
    // Windows answers 0 and Wine -1 when the box cannot be shown; either fails here.
    CHECK(notice.exitCode() == IDOK);
    CHECK(!IsWindow(box));
    return test::finish();
}

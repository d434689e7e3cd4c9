#include "PasswordPrompt.h"

#include <cstdio>
#include <io.h>
#include <string>
#include <windows.h>

bool standardInputIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool readHiddenLine(const QString& prompt, QString* line)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool haveConsole = GetConsoleMode(input, &mode) != 0;
    if (haveConsole)
        SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::wstring text;
    bool ended = false;
    wchar_t c = 0;
    DWORD got = 0;
    while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1) {
        if (c == L'\n') {
            ended = true;
            break;
        }
        if (c != L'\r')
            text += c;
    }
    if (haveConsole)
        SetConsoleMode(input, mode);
    std::fputs("\n", stderr);

    *line = QString::fromStdWString(text);
    return ended || !text.empty();
}

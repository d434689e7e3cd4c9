#include "PasswordPrompt.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{

termios s_savedTerminal {};

// An interrupt while echo is off must not leave the terminal without echo.
void restoreAndReraise(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

bool standardInputIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool readHiddenLine(const QString& prompt, QString* line)
{
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &s_savedTerminal) == 0;
    using Handler = void (*)(int);
    Handler previousInt = SIG_DFL;
    Handler previousTerm = SIG_DFL;
    if (haveTerminal) {
        previousInt = std::signal(SIGINT, restoreAndReraise);
        previousTerm = std::signal(SIGTERM, restoreAndReraise);
        termios silent = s_savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    // Prompt only once echo is off, so that nothing typed in answer to it is shown.
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string text;
    const bool read = static_cast<bool>(std::getline(std::cin, text));
    if (haveTerminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    }
    std::fputs("\n", stderr);

    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *line = QString::fromStdString(text);
    return read;
}

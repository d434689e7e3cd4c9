#include "TopScreen.h"

#include "CtlFailure.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdio>

#include <curses.h>
#include <term.h>
#include <unistd.h>
// terminfo names its capabilities as macros; these two are words this file uses.
#undef lines
#undef columns

namespace
{

constexpr int kRefreshMilliseconds = 1000;

// Ends curses however the view ends, so that the terminal is left as it was found.
class CursesSession final
{
public:
    CursesSession()
        : m_screen(knownTerminal() ? newterm(nullptr, stdout, stdin) : nullptr)
    {
        if (!m_screen)
            throw CtlFailure(kExitUsage, "top cannot draw on this terminal: TERM names none it knows");
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(kRefreshMilliseconds);
    }
    ~CursesSession()
    {
        endwin();
        delscreen(m_screen);
    }
    CursesSession(const CursesSession&) = delete;
    CursesSession& operator=(const CursesSession&) = delete;

private:
    // Asked first, as newterm keeps what it made for a terminal it then does not find.
    static bool knownTerminal()
    {
        int status = 0;
        if (setupterm(nullptr, STDOUT_FILENO, &status) != OK)
            return false;
        del_curterm(cur_term);
        return true;
    }

    SCREEN* m_screen;
};

void draw(const std::vector<std::string>& lines)
{
    erase();
    for (int row = 0; row < LINES && row < int(lines.size()); ++row) {
        // Cut to the width, counted in the terminal's columns: a longer line would wrap onto the next row.
        const std::string line = COLS > 0 ? TerminalText::shortened(lines[std::size_t(row)], std::size_t(COLS)) : "";
        if (row == 0 || row == 2)
            attron(A_BOLD);
        mvaddstr(row, 0, line.c_str());
        attroff(A_BOLD);
    }
    refresh();
}

} // namespace

int TopScreen::run(const Fetch& fetch)
{
    // Service names in UTF-8 need the wide-character library to know the locale.
    std::setlocale(LC_ALL, "");
    nlohmann::json list = fetch();
    sorted(list, Order::Cpu); // a reply of another shape ends it before the screen is taken
    const CursesSession session;
    Order order = Order::Cpu;
    std::string problem;
    for (;;) {
        draw(lines(list, order, problem));
        const int key = getch();
        if (key == 'q' || key == 'Q')
            return kExitDone;
        if (key == 'c' || key == 'C')
            order = Order::Cpu;
        else if (key == 'm' || key == 'M')
            order = Order::Memory;
        if (key != ERR)
            continue; // a key redraws at once; the list is asked for again when the second is up
        try {
            nlohmann::json fresh = fetch();
            sorted(fresh, order);
            list = std::move(fresh);
            problem.clear();
        } catch (const CtlFailure& failure) {
            problem = failure.what();
        }
    }
}

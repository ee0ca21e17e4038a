// Entering and leaving curses mode. The library keeps its screen from the
// first initscr on, so a later guard only switches the terminal modes back on;
// the library's own signal handlers, installed by that first initscr, stay.
#include "dialogs/curses_screen.hpp"

#include <curses.h>

#include <clocale>
#include <stdexcept>

namespace dialogs {

CursesScreen::CursesScreen() {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        throw std::runtime_error("The viewer requires the C.UTF-8 locale");
    }
    // initscr ends the process with its own message when the terminal cannot
    // be opened. A terminal that cannot do one of the modes below, such as
    // hiding the cursor, still gets its dialog.
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
}

CursesScreen::~CursesScreen() {
    endwin();
}

}  // namespace dialogs

// Scoped owner of curses mode: each dialog holds one while it is on the
// screen, so the terminal is back in its ordinary mode whenever the
// installer writes to the console.
#pragma once

namespace dialogs {

class CursesScreen {
   public:
    // Enters curses mode; throws std::runtime_error when the C.UTF-8 locale
    // is missing.
    CursesScreen();
    // Leaves curses mode.
    ~CursesScreen();
    CursesScreen(const CursesScreen&) = delete;
    CursesScreen& operator=(const CursesScreen&) = delete;
};

}  // namespace dialogs

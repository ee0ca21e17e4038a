// Not built yet: replaced by its step's implementation.
#include "dialogs/curses_screen.hpp"

#include <stdexcept>

namespace dialogs {
CursesScreen::CursesScreen() { throw std::logic_error("CursesScreen is not built yet"); }
CursesScreen::~CursesScreen() {}
}

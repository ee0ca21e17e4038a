// The choice menu: a bold title, a body and a list of entries with a
// highlight that the user moves; Enter returns the highlighted entry.
#pragma once

#include <cstddef>

#include "dialogs/line_list.hpp"

namespace dialogs {

// Shows the menu full-screen and returns the 0-based index of the entry on
// which Enter was pressed. Throws std::invalid_argument for no choices, and
// std::runtime_error when the C.UTF-8 locale is missing, the terminal has no
// colours or its input closes.
std::size_t select(const LineList& title_lines, const LineList& body_lines,
                   const LineList& choices);

}  // namespace dialogs

// Showing the licence and asking for its acceptance.
#pragma once

#include <string>

#include "dialogs/line_list.hpp"

// True when the licence was accepted now or with --accept-license; false ends
// the run with status 1 and no message.
bool accept_license();

// The licence text as the pager's lines: each line feed ends a line and is
// dropped, every other byte is kept, and a final line feed starts no line.
dialogs::LineList license_lines(const std::string& text);

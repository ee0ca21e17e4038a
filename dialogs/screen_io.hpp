// What both dialogs do on the standard screen: draw one line cut to its row,
// draw a block of lines, and wait for the next key.
#pragma once

#include <curses.h>

#include <string>

#include "dialogs/line_list.hpp"

namespace dialogs {

// Draws line from (row, column) with at most as many bytes as columns remain
// of cols; a row or column that lies off the screen draws nothing.
void draw_line(int row, int column, const std::string& line, int cols);

// Draws lines from column 0 of first_row down with attributes on, one line a
// row, and stops at the last of the screen's rows.
void draw_block(const LineList& lines, long long first_row, int rows, int cols, attr_t attributes);

// Blocks until the next key and returns its code; an isolated failed read
// gives ERR. Throws std::runtime_error once standard input has reached its
// end, so that a dialog whose terminal went away does not redraw forever.
int read_key();

}  // namespace dialogs

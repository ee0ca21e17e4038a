// Drawing and key reading shared by the pager and the menu.
#include "dialogs/screen_io.hpp"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace dialogs {
namespace {

// A blocking key read fails either because a signal interrupted it, with the
// terminal still there, or because the input is at its end. Only the latter
// leaves the input readable with nothing in it, or hung up.
bool input_is_closed() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    int pending = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &pending) != 0 || pending == 0;
}

}  // namespace

void draw_line(int row, int column, const std::string& line, int cols) {
    // waddnstr counts bytes, so a line never runs onto the next row; the
    // move fails for a column at or past the right edge.
    if (wmove(stdscr, row, column) != ERR) waddnstr(stdscr, line.c_str(), cols - column);
}

void draw_block(const LineList& lines, long long first_row, int rows, int cols, attr_t attributes) {
    wattr_on(stdscr, attributes, nullptr);
    for (std::size_t i = 0; i < lines.size() && first_row + static_cast<long long>(i) < rows; ++i) {
        draw_line(static_cast<int>(first_row + i), 0, lines[i], cols);
    }
    wattr_off(stdscr, attributes, nullptr);
}

int read_key() {
    const int key = wgetch(stdscr);
    if (key == ERR && input_is_closed()) throw std::runtime_error("The terminal input was closed");
    return key;
}

}  // namespace dialogs

// The choice menu. Each cycle scrolls the selection into view, redraws the
// whole screen for its current size and reads one key; only Enter leaves.
#include "dialogs/select.hpp"

#include <curses.h>

#include <algorithm>
#include <stdexcept>

#include "dialogs/curses_screen.hpp"
#include "dialogs/screen_io.hpp"

namespace dialogs {
namespace {

constexpr short highlight_pair = 1;
constexpr int entry_column = 4;

void set_up_colors() {
    if (start_color() == ERR || use_default_colors() == ERR ||
        init_pair(highlight_pair, COLOR_YELLOW, COLOR_BLUE) == ERR) {
        throw std::runtime_error("The viewer requires terminal color support");
    }
}

}  // namespace

std::size_t select(const LineList& title_lines, const LineList& body_lines,
                   const LineList& choices) {
    if (choices.empty()) throw std::invalid_argument("select requires at least one choice");
    CursesScreen screen;
    set_up_colors();

    const long long fixed_rows = static_cast<long long>(title_lines.size() + body_lines.size());
    std::size_t selected = 0;
    std::size_t first_visible = 0;
    for (;;) {
        const int rows = getmaxy(stdscr);
        const int cols = getmaxx(stdscr);
        // With no room for entries the selection still moves and counts as
        // one visible entry.
        const std::size_t room = static_cast<std::size_t>(std::max(rows - fixed_rows, 0LL));
        const std::size_t visible = std::max<std::size_t>(room, 1);
        if (selected < first_visible) {
            first_visible = selected;
        } else if (selected >= first_visible + visible) {
            first_visible = selected + 1 - visible;
        }

        erase();
        draw_block(title_lines, 0, rows, cols, A_BOLD);
        draw_block(body_lines, static_cast<long long>(title_lines.size()), rows, cols, A_NORMAL);
        for (std::size_t k = 0; k < room && first_visible + k < choices.size(); ++k) {
            const int row = static_cast<int>(fixed_rows + k);
            const std::size_t entry = first_visible + k;
            const attr_t highlight = A_BOLD | COLOR_PAIR(highlight_pair);
            if (entry == selected) {
                wattr_on(stdscr, highlight, nullptr);
                // Clearing uses the window's background, so the highlight
                // stays on the entry's text.
                move(row, 0);
                wclrtoeol(stdscr);
            }
            draw_line(row, entry_column, choices[entry], cols);
            if (entry == selected) wattr_off(stdscr, highlight, nullptr);
        }
        refresh();

        switch (read_key()) {
            case '\n':
            case '\r':
            case KEY_ENTER:
                return selected;
            case 'j':
            case KEY_DOWN:
                if (selected + 1 < choices.size()) ++selected;
                break;
            case 'k':
            case KEY_UP:
                if (selected > 0) --selected;
                break;
            case KEY_HOME:
                selected = 0;
                break;
            case KEY_END:
                selected = choices.size() - 1;
                break;
            default:
                // KEY_RESIZE among them: the next cycle draws for the new size.
                break;
        }
    }
}

}  // namespace dialogs

// The text pager. The view is kept as the line the user asked to see first
// and clamped to the text at every cycle, so a resize never shows space past
// its end; each cycle redraws the whole screen and reads one key.
#include "dialogs/view.hpp"

#include <curses.h>

#include <algorithm>
#include <string>

#include "dialogs/curses_screen.hpp"
#include "dialogs/screen_io.hpp"

namespace dialogs {
namespace {

constexpr int text_column = 4;

std::string status_text(std::size_t shown, std::size_t line_count) {
    return std::to_string(shown + 1) + "/" + std::to_string(line_count) +
           "  <Up> <Down> <PgUp> <PgDn> to read, <Enter> to exit";
}

}  // namespace

void view(const LineList& header_lines, const LineList& text_lines) {
    CursesScreen screen;

    const long long header_rows = static_cast<long long>(header_lines.size());
    const std::size_t line_count = text_lines.size();
    std::size_t top = 0;
    for (;;) {
        const int rows = getmaxy(stdscr);
        const int cols = getmaxx(stdscr);
        const std::size_t text_rows =
            static_cast<std::size_t>(std::max(rows - header_rows - 1, 0LL));
        const std::size_t page = std::max<std::size_t>(text_rows, 1);
        const std::size_t last_top = line_count >= page ? line_count - page : 0;
        const std::size_t shown = std::min(top, last_top);

        erase();
        draw_block(header_lines, 0, rows, cols, A_BOLD);
        for (std::size_t k = 0; k < text_rows && shown + k < line_count; ++k) {
            draw_line(static_cast<int>(header_rows + k), text_column, text_lines[shown + k], cols);
        }
        if (rows > header_rows) {
            wattr_on(stdscr, A_REVERSE, nullptr);
            draw_line(rows - 1, 0, status_text(shown, line_count), cols);
            // Clearing uses the window's background: only the text is reversed.
            wclrtoeol(stdscr);
            wattr_off(stdscr, A_REVERSE, nullptr);
        }
        refresh();

        switch (read_key()) {
            case '\n':
            case '\r':
            case 'Q':
            case 'q':
            case KEY_ENTER:
                return;
            case 'G':
            case KEY_END:
                top = last_top;
                break;
            case 'g':
            case KEY_HOME:
                top = 0;
                break;
            case 'j':
            case KEY_DOWN:
                top = std::min(shown + 1, last_top);
                break;
            case 'k':
            case KEY_UP:
                top = shown > 0 ? shown - 1 : 0;
                break;
            case KEY_NPAGE:
                top = std::min(shown + page, last_top);
                break;
            case KEY_PPAGE:
                top = shown > page ? shown - page : 0;
                break;
            default:
                // KEY_RESIZE among them: the next cycle draws for the new size.
                top = shown;
                break;
        }
    }
}

}  // namespace dialogs

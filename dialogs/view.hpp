// The text pager ("viewer"): a bold header over lines that the user pages
// through until leaving with Enter or q.
#pragma once

#include "dialogs/line_list.hpp"

namespace dialogs {

// Shows header_lines and text_lines full-screen and returns when the user
// leaves. Throws std::runtime_error when the C.UTF-8 locale is missing or the
// terminal's input closes.
void view(const LineList& header_lines, const LineList& text_lines);

}  // namespace dialogs

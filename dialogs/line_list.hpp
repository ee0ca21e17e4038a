// The lines that the installer hands to a dialog, one byte string per row.
#pragma once

#include <string>
#include <vector>

namespace dialogs {

using LineList = std::vector<std::string>;

}  // namespace dialogs

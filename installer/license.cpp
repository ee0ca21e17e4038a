// The licence step: the licence in the pager under the banner, then the
// question in the menu. Leaving the pager is no answer; only the first
// choice accepts.
#include "installer/license.hpp"

#include "dialogs/select.hpp"
#include "dialogs/view.hpp"
#include "installer/command_line.hpp"
#include "installer/run_state.hpp"

bool accept_license() {
    if (opt_accept_license) return true;

    const dialogs::LineList banner = banner_lines();
    dialogs::LineList header = banner;
    header.push_back("Please read the following License Agreement carefully before continuing.");
    header.push_back("");
    dialogs::view(header, license_lines(installer_config.license));

    const std::size_t answer =
        dialogs::select(banner, {"Do you accept the License Agreement?", ""},
                        {"Yes, I accept the license agreement",
                         "No, I do not accept the license agreement", "Exit installer"});
    opt_accept_license = answer == 0;
    return opt_accept_license;
}

dialogs::LineList license_lines(const std::string& text) {
    dialogs::LineList lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Shows the terminal dialogs outside the installer, so that their screens and
// keys can be tested on a terminal. The lines come from the command line:
//
//   dialog_driver select [--times N] TITLE... -- BODY... -- CHOICE...
//   dialog_driver view [--times N] HEADER... -- TEXT...
//
// The dialog runs N times in a row (default once). After each, back in the
// terminal's ordinary mode, the chosen index (select) or "left" (view) is
// written as a line on standard output. An exception ends the run as it ends
// the installer's: its text on standard error and status 1.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "dialogs/select.hpp"
#include "dialogs/view.hpp"
#include "installer/output.hpp"

namespace {

// Splits the words at each "--" into groups of lines.
std::vector<dialogs::LineList> line_groups(const std::vector<std::string>& words) {
    std::vector<dialogs::LineList> groups(1);
    for (const std::string& word : words) {
        if (word == "--") {
            groups.emplace_back();
        } else {
            groups.back().push_back(word);
        }
    }
    return groups;
}

int usage() {
    err_line("usage: dialog_driver select|view [--times N] LINE... -- LINE... [-- LINE...]");
    return 2;
}

int run_dialogs(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string dialog = argv[1];
    std::vector<std::string> words(argv + 2, argv + argc);
    int times = 1;
    if (words.size() >= 2 && words[0] == "--times") {
        times = std::atoi(words[1].c_str());
        words.erase(words.begin(), words.begin() + 2);
    }
    const std::vector<dialogs::LineList> groups = line_groups(words);
    if (dialog == "select" && groups.size() == 3) {
        for (int i = 0; i < times; ++i) {
            out_line(std::to_string(dialogs::select(groups[0], groups[1], groups[2])));
        }
    } else if (dialog == "view" && groups.size() == 2) {
        for (int i = 0; i < times; ++i) {
            dialogs::view(groups[0], groups[1]);
            out_line("left");
        }
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_dialogs(argc, argv);
    } catch (const std::exception& error) {
        err_line(error.what());
        return 1;
    }
}

// The exit handler is registered as soon as the temporary directory is named,
// so that whichever step ends the run with an exit status, what was unpacked
// goes away with the process. A process killed by a signal runs no handler.
#include "installer/temporary_directory.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "installer/output.hpp"
#include "installer/random_number.hpp"
#include "installer/run_state.hpp"

void name_temporary_directory(const std::filesystem::path& parent) {
    tmp_dir = parent / ("tmp-" + std::to_string(draw_random_number()));
    std::atexit(cleanup_tmp_dir);
}

void cleanup_tmp_dir() {
    if (tmp_dir.empty()) return;
    // Runs after the exit status is settled: a failure here is only reported.
    std::error_code error;
    // A path that is absent, or that runs through something other than a
    // folder, holds nothing the run could have created: the step that tried
    // has said why already.
    if (std::filesystem::symlink_status(tmp_dir, error).type() ==
        std::filesystem::file_type::not_found) {
        return;
    }
    std::filesystem::remove_all(tmp_dir, error);
    if (error) {
        err_line("Failed to remove temporary directory " + quoted(tmp_dir) + ": " +
                 error.message());
    }
}

// The commit of a new bundle: one rename of the temporary directory to the
// destination. An installed bundle is first set aside under a sibling name so
// that a failed rename can put it back, and is removed only once the new one
// is in place. The configured removal list follows.
#include "installer/install_commit.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "installer/entry_lists.hpp"
#include "installer/output.hpp"
#include "installer/per_build_folders.hpp"
#include "installer/random_number.hpp"
#include "installer/run_state.hpp"

namespace fs = std::filesystem;

namespace {

// The name under which an installed bundle waits while the new one moves in.
// Appended as text, so that it stays next to the destination.
fs::path set_aside_path() {
    fs::path path = dest_dir;
    path += "_move-" + std::to_string(draw_random_number());
    return path;
}

}  // namespace

bool commit_install() {
    // Gone before an installed bundle moves aside, so that a failure here
    // leaves that bundle where it is.
    fs::remove_all(tmp_dir / meta_dir_name());

    fs::path set_aside;
    if (!opt_extract_to && fs::exists(dest_dir)) {
        set_aside = set_aside_path();
        if (opt_verbose) {
            out_line("Moving old plugin from " + quoted(dest_dir) + " to " + quoted(set_aside));
        }
        std::error_code error;
        fs::rename(dest_dir, set_aside, error);
        if (error) {
            err_line("Failed to move old " + quoted(dest_dir) + ": " + error.message());
            return false;
        }
    }

    std::error_code error;
    fs::rename(tmp_dir, dest_dir, error);
    if (error) {
        err_line("Failed to rename " + quoted(tmp_dir) + " to " + quoted(dest_dir) + ": " +
                 error.message());
        if (!set_aside.empty()) fs::rename(set_aside, dest_dir);
        return false;
    }
    out_line(installer_config.title + " has been installed into " + quoted(dest_dir));
    out_line("");

    if (!set_aside.empty()) {
        fs::remove_all(set_aside, error);
        if (error) {
            err_line("Failed to remove old plugin at " + quoted(set_aside) + ": " +
                     error.message() + " (ignored).");
        }
    }
    return true;
}

void remove_listed_paths() {
    for (const RmEntry& entry : installer_config.rm_entries) {
        if (!entry_applies(entry.gpu)) continue;
        if (opt_verbose) out_line("Removing " + quoted(entry.path));
        std::error_code error;
        fs::remove_all(entry.path, error);
        if (error) {
            err_line("Failed to remove " + quoted(entry.path) + ": " + error.message() +
                     " (ignored). Plugin may conflict with other files.");
        }
    }
}

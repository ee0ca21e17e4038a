// Copies the desktop entries at the top of the installed bundle into the
// system's applications directory, so that desktop menus list the plug-in's
// tools. The bundle is already in place here; a failed copy ends the run but
// undoes nothing.
#include "installer/desktop_entries.hpp"

#include <filesystem>
#include <system_error>

#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace fs = std::filesystem;

namespace {

// Where desktop menus look for entries; the installer never creates it.
const fs::path applications_dir = "/usr/share/applications";

}  // namespace

bool install_desktop_entries() {
    if (!installer_config.copy_desktop_files || opt_extract_to) return true;

    if (!fs::exists(applications_dir)) {
        // On standard output: a machine without desktop menus is no failure.
        out_line("Warning: Applications directory " + quoted(applications_dir) +
                 " does not exist. Skipping desktop file installation.");
        return true;
    }

    for (const fs::directory_entry& entry : fs::directory_iterator(dest_dir)) {
        const fs::path& source = entry.path();
        if (source.extension().native() != ".desktop") continue;

        const fs::path relative = fs::relative(source, dest_dir);
        const fs::path target = applications_dir / relative;
        std::error_code error;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            err_line("Failed to copy " + quoted(source) + " to " + quoted(target) + ": " +
                     error.message());
            return false;
        }
        if (opt_verbose) {
            out_line("Installed desktop file " + quoted(relative) + " to " +
                     quoted(applications_dir));
        }
    }
    return true;
}

// Files that belong to one GPU build only travel in the archive's meta folder,
// under _meta/cuda and _meta/opencl. The chosen build's entries are moved up
// into the bundle; the other build's folder goes away with _meta.
#include "installer/per_build_folders.hpp"

#include <string>
#include <system_error>

#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace {

// Moves up the entries of the named build's folder, when the archive has one.
bool move_build_folder(const char* build_name) {
    const std::filesystem::path folder = tmp_dir / meta_dir_name() / build_name;
    return !std::filesystem::exists(folder) || move_directory_entries(folder);
}

}  // namespace

std::filesystem::path meta_dir_name() {
    return "_meta";
}

bool move_directory_entries(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path& source = entry.path();
        const std::filesystem::path destination =
            tmp_dir / std::filesystem::relative(source, folder);
        // One rename per entry: a folder takes its tree along and is never
        // merged into one of the same name.
        std::error_code error;
        std::filesystem::rename(source, destination, error);
        if (error) {
            err_line("Failed to move " + quoted(source) + " to " + quoted(destination) + ": " +
                     error.message());
            return false;
        }
        if (opt_verbose) out_line("Moved " + quoted(source) + " to " + quoted(destination));
    }
    return true;
}

bool move_per_build_folders() {
    if (opt_cuda && !move_build_folder("cuda")) return false;
    if (opt_opencl && !move_build_folder("opencl")) return false;
    return true;
}

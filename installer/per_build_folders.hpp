// Moving the chosen build's own files up out of the archive's meta folder.
#pragma once

#include <filesystem>

// The name of the archive's meta folder, "_meta".
std::filesystem::path meta_dir_name();

// Moves every top-level entry of folder to the top of tmp_dir. False after the
// report of a failed move.
bool move_directory_entries(const std::filesystem::path& folder);

// Moves up the entries of tmp_dir/_meta/cuda or tmp_dir/_meta/opencl for the
// chosen build. False ends the run with status 1.
bool move_per_build_folders();

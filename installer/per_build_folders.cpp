// Not built yet: replaced by its step's implementation.
#include "installer/per_build_folders.hpp"

#include <stdexcept>

std::filesystem::path meta_dir_name() { return "_meta"; }
bool move_directory_entries(const std::filesystem::path&) { throw std::logic_error("move_directory_entries is not built yet"); }
bool move_per_build_folders() { throw std::logic_error("move_per_build_folders is not built yet"); }

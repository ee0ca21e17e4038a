// Not built yet: replaced by its step's implementation.
#include "installer/apply_patches.hpp"

#include <stdexcept>

bool apply_patches() { throw std::logic_error("apply_patches is not built yet"); }
bool apply_xdelta3_patch(std::filesystem::path, std::filesystem::path, std::filesystem::path) { throw std::logic_error("apply_xdelta3_patch is not built yet"); }

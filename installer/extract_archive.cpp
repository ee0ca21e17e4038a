// Not built yet: replaced by its step's implementation.
#include "installer/extract_archive.hpp"

#include <stdexcept>

bool extract_archive(FileHandle) { throw std::logic_error("extract_archive is not built yet"); }

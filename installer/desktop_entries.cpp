// Not built yet: replaced by its step's implementation.
#include "installer/desktop_entries.hpp"

#include <stdexcept>

bool install_desktop_entries() { throw std::logic_error("install_desktop_entries is not built yet"); }

// Not built yet: replaced by its step's implementation.
#include "installer/config.hpp"

#include <stdexcept>

void read_installer_config(const std::string&) { throw std::logic_error("read_installer_config is not built yet"); }

// Not built yet: replaced by its step's implementation.
#include "installer/license.hpp"

#include <stdexcept>

bool accept_license() { throw std::logic_error("accept_license is not built yet"); }

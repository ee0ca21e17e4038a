// Not built yet: replaced by its step's implementation.
#include "dialogs/select.hpp"

#include <stdexcept>

namespace dialogs {
std::size_t select(const LineList&, const LineList&, const LineList&) { throw std::logic_error("select is not built yet"); }
}

// Not built yet: replaced by its step's implementation.
#include "dialogs/view.hpp"

#include <stdexcept>

namespace dialogs {
void view(const LineList&, const LineList&) { throw std::logic_error("view is not built yet"); }
}

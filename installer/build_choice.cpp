// Not built yet: replaced by its step's implementation.
#include "installer/build_choice.hpp"

#include <stdexcept>

bool choose_build() { throw std::logic_error("choose_build is not built yet"); }
bool name_working_directories() { throw std::logic_error("name_working_directories is not built yet"); }
void cleanup_tmp_dir() {}

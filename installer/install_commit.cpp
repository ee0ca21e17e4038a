// Not built yet: replaced by its step's implementation.
#include "installer/install_commit.hpp"

#include <stdexcept>

bool commit_install() { throw std::logic_error("commit_install is not built yet"); }
void remove_listed_paths() { throw std::logic_error("remove_listed_paths is not built yet"); }

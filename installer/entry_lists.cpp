// Not built yet: replaced by its step's implementation.
#include "installer/entry_lists.hpp"

#include <stdexcept>

std::string json_gpu_field(const nlohmann::json&) { throw std::logic_error("json_gpu_field is not built yet"); }
void read_entry_lists(const nlohmann::json&) { throw std::logic_error("read_entry_lists is not built yet"); }
bool entry_applies(const std::string&) { throw std::logic_error("entry_applies is not built yet"); }

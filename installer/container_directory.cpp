// Not built yet: replaced by its step's implementation.
#include "installer/container_directory.hpp"

#include <stdexcept>

void create_container_directory() { throw std::logic_error("create_container_directory is not built yet"); }
std::optional<std::string> find_real_user() { throw std::logic_error("find_real_user is not built yet"); }
std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup_user_ids(const std::string&) { throw std::logic_error("lookup_user_ids is not built yet"); }
std::optional<std::string> run_command_capture(const std::string&) { throw std::logic_error("run_command_capture is not built yet"); }
bool is_invalid_user_char(char) { throw std::logic_error("is_invalid_user_char is not built yet"); }
void print_container_help() { throw std::logic_error("print_container_help is not built yet"); }

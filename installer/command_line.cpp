// Not built yet: replaced by its step's implementation.
#include "installer/command_line.hpp"

#include <stdexcept>

std::string installer_heading() { throw std::logic_error("installer_heading is not built yet"); }
std::vector<std::string> banner_lines() { throw std::logic_error("banner_lines is not built yet"); }
void print_usage(const char*) { throw std::logic_error("print_usage is not built yet"); }
void parse_command_line(int, char**) { throw std::logic_error("parse_command_line is not built yet"); }
void dump_config(const std::string&) { throw std::logic_error("dump_config is not built yet"); }
bool passes_root_check() { throw std::logic_error("passes_root_check is not built yet"); }
void print_title_line() { throw std::logic_error("print_title_line is not built yet"); }

// Creating the host application's container directory for the real user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// The step: creates the configured container directory and hands it to the
// user behind sudo or the login. Problems are warnings.
void create_container_directory();

// The sudo caller, else the user that /usr/bin/id names for the login uid;
// never "root".
std::optional<std::string> find_real_user();

// The user and group identifiers of name, looked up with /usr/bin/id.
std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup_user_ids(const std::string& name);

// One identifier as /usr/bin/id prints it, without line ends: a non-empty run
// of decimal digits below 4294967295; nothing for any other text.
std::optional<std::uint32_t> parse_user_id(const std::string& text);

// The standard output of command, without trailing line ends; nothing when it
// could not run or did not succeed.
std::optional<std::string> run_command_capture(const std::string& command);

// True for a byte that may not stand in a user name.
bool is_invalid_user_char(char c);

// The instructions for creating the container directory by hand.
void print_container_help();

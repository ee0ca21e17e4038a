// The command line, and the short steps that follow it: the configuration
// dump, the root check and the title line.
#pragma once

#include <string>
#include <vector>

// The configured title followed by " Installer".
std::string installer_heading();

// The four lines that head the menus and the pager.
std::vector<std::string> banner_lines();

// Writes the usage text on standard output.
void print_usage(const char* program_name);

// Sets the run options from argv; ends the process after --help (status 0)
// and after an undefined option or a missing argument (status 1).
void parse_command_line(int argc, char** argv);

// Writes config_text exactly as decoded, then a line end.
void dump_config(const std::string& config_text);

// False, after the refusal, for a user other than root without --extract-to.
bool passes_root_check();

// Writes the installer heading on a line of its own, ahead of the progress of
// an installation or extraction.
void print_title_line();

// The command line of the installer and the short steps that follow it: the
// configuration dump, the root check and the title line. The configuration is
// read before this, so the usage can show the configured title and path.
#include "installer/command_line.hpp"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>

#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace {

// No row uses the flag pointer, so getopt_long returns each row's letter.
// --dump-config has no short form: 'd' is absent from short_options.
const struct option long_options[] = {
    {"cuda", no_argument, nullptr, 'c'},
    {"opencl", no_argument, nullptr, 'o'},
    {"extract-to", required_argument, nullptr, 'e'},
    {"accept-license", no_argument, nullptr, 'a'},
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"dump-config", no_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0},
};

const char short_options[] = "coe:ahv";

}  // namespace

std::string installer_heading() {
    return installer_config.title + " Installer";
}

std::vector<std::string> banner_lines() {
    const std::string rule(62, '=');
    return {rule, installer_heading(), rule, ""};
}

void print_usage(const char* program_name) {
    out_line(installer_heading());
    out_line("");
    out_line(std::string("Usage: ") + program_name + " [options]");
    out_line("  --cuda                 Install CUDA version");
    out_line("  --opencl               Install OpenCL version");
    out_line("  --extract-to <path>    Extract files to <path> instead of installing");
    out_line("                         into the default location " +
             quoted(installer_config.install_path));
    out_line("                         (requires --accept-license and --cuda or --opencl)");
    out_line("                         (Will not uninstall other versions)");
    out_line("  --accept-license       Accept the license");
    out_line("  --verbose              Enable verbose output");
    out_line("  --help, -h             Show this help");
}

void parse_command_line(int argc, char** argv) {
    // opterr stays on: getopt_long writes its own diagnostic before the usage.
    // optind is never read, so words that are not options are ignored.
    int letter;
    while ((letter = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (letter) {
            case 'c':
                opt_cuda = true;
                break;
            case 'o':
                opt_opencl = true;
                break;
            case 'e':
                // At once, so that a later --help shows the new path.
                installer_config.install_path = optarg;
                opt_extract_to = true;
                break;
            case 'a':
                opt_accept_license = true;
                break;
            case 'h':
                print_usage(argv[0]);
                std::exit(0);
            case 'v':
                opt_verbose = true;
                break;
            case 'd':
                opt_dump_config = true;
                break;
            default:
                print_usage(argv[0]);
                std::exit(1);
        }
    }
}

void dump_config(const std::string& config_text) {
    out_line(config_text);
}

bool passes_root_check() {
    if (geteuid() == 0 || opt_extract_to) return true;
    err_line("This installer must be run as root to install to the default location.");
    return false;
}

void print_title_line() {
    out_line(installer_heading());
}

// Creates the host application's container directory and hands it to the
// person behind the installer. The installer runs as root, so the directory
// would otherwise belong to root and the host could not write to it. Every
// problem here is a warning with instructions for doing the work by hand; the
// installation itself has already succeeded.
#include "installer/container_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace fs = std::filesystem;

namespace {

struct PipeCloser {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

// A popen stream that is closed even when reading it throws. The normal path
// closes it with pclose(pipe.release()) to get the command's status.
using PipeHandle = std::unique_ptr<std::FILE, PipeCloser>;

// A name that may be used as a user name and put on a shell command line.
bool is_valid_user_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (is_invalid_user_char(c)) return false;
    }
    return true;
}

const fs::path& container_path() {
    return installer_config.container_path;
}

// The warning block that ends the step; created tells whether the directory
// is already there for the user to fix up.
void print_container_warning(bool created, const std::string& reason) {
    err_line("Warning!!!");
    err_line("");
    err_line("Varnelle for Halvorine requires a container directory to be created at " +
             quoted(container_path()));
    if (created) err_line("It has been created.");
    err_line(reason);
    print_container_help();
}

}  // namespace

void create_container_directory() {
    const fs::path& path = container_path();
    if (path.empty() || opt_extract_to) return;

    if (fs::exists(path)) {
        // Whatever is there may be set up by hand; leave it as it is.
        out_line("Halvorine container already exists at " + quoted(path) +
                 ", so not created. All good.");
        return;
    }

    const std::optional<std::string> user = find_real_user();
    if (!user) {
        print_container_warning(
            false,
            "However, we cannot determine the real username of the user running this installer.");
        return;
    }

    std::error_code error;
    // Nothing created without an error means someone else made it meanwhile.
    if (!fs::create_directories(path, error) && error) {
        print_container_warning(
            false, "However, we failed to create it automatically: " + error.message());
        return;
    }

    const auto ids = lookup_user_ids(*user);
    if (!ids) {
        print_container_warning(true, "However, you are logged in as '" + *user +
                                          "' but we cannot find this user in the system to "
                                          "change ownership.");
        return;
    }
    if (chown(path.c_str(), ids->first, ids->second) != 0) {
        print_container_warning(true, "However, you are logged in as '" + *user +
                                          "' but we couldn't change the ownership of this "
                                          "directory.");
        return;
    }
    if (chmod(path.c_str(), 0777) != 0) {
        print_container_warning(true,
                                "However, we couldn't change the permissions of this directory.");
        return;
    }
    out_line("Halvorine container has been created at " + quoted(path) + " and is owned by '" +
             *user + "'.");
}

std::optional<std::string> find_real_user() {
    std::optional<std::string> name;
    const char* sudo_user = std::getenv("SUDO_USER");
    if (sudo_user != nullptr && *sudo_user != '\0') {
        if (is_valid_user_name(sudo_user)) {
            name = sudo_user;
        } else {
            err_line(std::string("Warning: SUDO_USER environment variable contains invalid "
                                 "characters: ") +
                     sudo_user);
        }
    }
    if (!name) {
        char login[256];
        if (getlogin_r(login, sizeof login) == 0 && is_valid_user_name(login)) name = login;
    }
    // The directory is for the person who runs the host, never for root.
    if (name == "root") return std::nullopt;
    return name;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup_user_ids(const std::string& name) {
    // The name goes into a shell command line.
    if (!is_valid_user_name(name)) return std::nullopt;
    const auto user_id = run_command_capture("/usr/bin/id -u -- " + name);
    if (!user_id) return std::nullopt;
    const auto group_id = run_command_capture("/usr/bin/id -g -- " + name);
    if (!group_id) return std::nullopt;
    const auto uid = parse_user_id(*user_id);
    const auto gid = parse_user_id(*group_id);
    if (!uid || !gid) return std::nullopt;
    return std::make_pair(*uid, *gid);
}

std::optional<std::uint32_t> parse_user_id(const std::string& text) {
    // chown must never receive a made-up identifier; a sign would even turn
    // into -1, which means "leave unchanged".
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    if (!std::isdigit(static_cast<unsigned char>(*start))) return std::nullopt;
    errno = 0;
    const unsigned long value = std::strtoul(start, nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> run_command_capture(const std::string& command) {
    PipeHandle pipe(popen(command.c_str(), "r"));
    if (!pipe) return std::nullopt;

    std::string output;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    if (pclose(pipe.release()) != 0) return std::nullopt;

    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

bool is_invalid_user_char(char c) {
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
}

void print_container_help() {
    const std::string path = quoted(container_path());
    err_line(
        "Please create the directory manually and make sure that it is owned by the user who "
        "will be running Halvorine.");
    err_line("");
    err_line("For example, if the user is 'john', run the following commands:");
    err_line("");
    err_line("sudo mkdir -p " + path);
    err_line("sudo chown john:john " + path);
    err_line("sudo chmod 0777 " + path);
    err_line("");
}

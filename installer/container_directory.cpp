// Creates the host application's container directory and hands it to the
// person behind the installer. The installer runs as root, so the directory
// would otherwise belong to root and the host could not write to it. Every
// problem here is a warning with instructions for doing the work by hand; the
// installation itself has already succeeded.
#include "installer/container_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A file descriptor from open, closed when its owner goes away; it holds
// none when open failed.
class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

   private:
    int fd_;
};

// True when directory, opened without following a symbolic link, is a
// directory of the installer's own user: what the step made, and no one
// else's that took its place.
bool is_own_directory(const Descriptor& directory) {
    struct stat info;
    return directory.get() >= 0 && fstat(directory.get(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid();
}

void remove_trailing_line_ends(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// The user id of the login session; nothing outside one. The kernel keeps
// it, so no name service is asked, which a static program cannot load safely.
std::optional<std::uint32_t> login_user_id() {
    std::ifstream file("/proc/self/loginuid", std::ios::binary);
    std::string text;
    if (!std::getline(file, text, '\0')) return std::nullopt;
    remove_trailing_line_ends(text);
    return parse_user_id(text);
}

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
    // The check covers the directory itself: anyone who may write to its
    // parent can swap it for a symbolic link while id runs, and through the
    // checked descriptor the owner and mode never reach what a link leads to.
    // The folders above it are not checked; they are trusted, as the install
    // path is. uid 0 is root under any name.
    const Descriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (ids->first == 0 || !is_own_directory(directory) ||
        fchown(directory.get(), ids->first, ids->second) != 0) {
        print_container_warning(true, "However, you are logged in as '" + *user +
                                          "' but we couldn't change the ownership of this "
                                          "directory.");
        return;
    }
    if (fchmod(directory.get(), 0777) != 0) {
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
        // A login uid without a name is no login user, so id's complaint
        // about it is not shown.
        const auto login_uid = login_user_id();
        if (login_uid) {
            auto login = run_command_capture("/usr/bin/id -nu -- " + std::to_string(*login_uid) +
                                             " 2>/dev/null");
            if (login && is_valid_user_name(*login)) name = std::move(login);
        }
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
    // fchown must never receive a made-up identifier: a wider number would
    // wrap, possibly to root, and 4294967295 means "leave unchanged".
    constexpr std::uint64_t no_id = 4294967295;
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value >= no_id) return std::nullopt;
    }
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

    remove_trailing_line_ends(output);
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

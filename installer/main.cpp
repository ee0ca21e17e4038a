// The installer run: the steps of an installation, in order. Each step writes
// its own messages; a step that fails ends the run with status 1.
#include <exception>

#include "installer/apply_patches.hpp"
#include "installer/build_choice.hpp"
#include "installer/command_line.hpp"
#include "installer/config.hpp"
#include "installer/container_directory.hpp"
#include "installer/desktop_entries.hpp"
#include "installer/extract_archive.hpp"
#include "installer/file_modes.hpp"
#include "installer/install_commit.hpp"
#include "installer/license.hpp"
#include "installer/output.hpp"
#include "installer/payloads.hpp"
#include "installer/per_build_folders.hpp"
#include "installer/run_state.hpp"

namespace {

int run_installer(int argc, char** argv) {
    narrow_creation_mask_for_root();
    const auto table = read_offset_table();
    if (!table) return 1;
    auto payload = read_config_payload(table->off1, table->len1);
    if (!payload) return 1;
    read_installer_config(payload->config_text);
    parse_command_line(argc, argv);
    if (opt_dump_config) {
        dump_config(payload->config_text);
        return 0;
    }
    if (!passes_root_check()) return 1;
    print_title_line();

    if (!choose_build()) return 1;
    if (!name_working_directories()) return 1;
    if (!accept_license()) return 1;
    FileHandle archive =
        stream_archive_payload(std::move(payload->executable), table->off2, table->len2);
    if (!archive) return 1;
    if (!extract_archive(std::move(archive))) return 1;
    if (!apply_patches()) return 1;
    if (!move_per_build_folders()) return 1;
    if (!commit_install()) return 1;
    remove_listed_paths();
    if (!install_desktop_entries()) return 1;
    create_container_directory();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_installer(argc, argv);
    } catch (const std::exception& error) {
        // Scoped owners have let go of everything by now, curses mode included.
        err_line(error.what());
        return 1;
    }
}

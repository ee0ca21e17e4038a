// The installer run: the steps of an installation, in order. Each step writes
// its own messages; a step that fails ends the run with status 1.
#include <exception>

#include "installer/output.hpp"
#include "installer/payloads.hpp"
#include "installer/run_state.hpp"

namespace {

int run_installer(int argc, char** argv) {
    (void)argc;
    (void)argv;
    const auto table = read_offset_table();
    if (!table) return 1;
    auto payload = read_config_payload(table->off1, table->len1);
    if (!payload) return 1;

    FileHandle archive =
        stream_archive_payload(std::move(payload->executable), table->off2, table->len2);
    if (!archive) return 1;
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

// Group and other write bits kept out of what a root run creates. The
// container directory, which belongs to the user and is made writable by all
// on purpose, sets its mode explicitly and passes through neither function.
#include "installer/file_modes.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t group_and_other_write = S_IWGRP | S_IWOTH;

bool run_by_root() {
    return geteuid() == 0;
}

}  // namespace

void narrow_creation_mask_for_root() {
    if (!run_by_root()) return;
    // umask reports the mask only by replacing it.
    const mode_t current = umask(0);
    umask(current | group_and_other_write);
}

mode_t mode_to_apply(mode_t mode) {
    return run_by_root() ? mode & ~group_and_other_write : mode;
}

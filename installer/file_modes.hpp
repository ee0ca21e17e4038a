// The modes of what a run creates. A run by root writes into system folders
// whose files every local user runs or reads, so nothing it creates may be
// writable by group or others, whatever the caller's file-creation mask and
// whatever mode an archive entry or a base file brings along. Runs by other
// users create their files as their own mask and the stored modes say.
#pragma once

#include <sys/types.h>

// In a run by root, adds the group and other write bits to the file-creation
// mask; a mask that holds them already stays as it is. Called before the run
// writes anything.
void narrow_creation_mask_for_root();

// The mode to give a file in place of mode (permission, set-ID and sticky
// bits) taken from elsewhere: in a run by root without the group and other
// write bits, otherwise unchanged.
mode_t mode_to_apply(mode_t mode);

// Putting the new bundle in place, and the removals that follow.
#pragma once

// Removes _meta, sets a previous bundle aside, renames tmp_dir to dest_dir and
// removes the previous bundle. False ends the run with status 1.
bool commit_install();

// Removes the configured paths that the chosen build selects; failures are
// reported as ignored.
void remove_listed_paths();

// The temporary directory that a run unpacks the bundle into before it
// commits, and the exit handler that removes it when the process exits.
#pragma once

#include <filesystem>

// Sets tmp_dir to "tmp-" and a new random number under parent, and registers
// cleanup_tmp_dir to run at exit. Creates nothing.
void name_temporary_directory(const std::filesystem::path& parent);

// Exit handler: removes tmp_dir with everything in it, if it exists.
void cleanup_tmp_dir();

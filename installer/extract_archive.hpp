// Unpacking the decoded archive into the temporary directory.
#pragma once

#include "installer/file_handle.hpp"

// Extracts every entry of the archive in archive_file into tmp_dir, taking the
// file over. False, after its messages, ends the run with status 1.
bool extract_archive(FileHandle archive_file);

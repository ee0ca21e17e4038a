// Creating the folders that extraction and patching write into.
#pragma once

#include <filesystem>

// Creates folder and the folders above it that are missing. False after
// reporting "Failed to create", the quoted folder and the system's reason.
bool create_folder(const std::filesystem::path& folder);

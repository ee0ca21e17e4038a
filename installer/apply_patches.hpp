// Building files of the bundle from base files and VCDIFF patches.
#pragma once

#include <filesystem>

// Applies every patch entry that the chosen build selects, in configuration
// order, and gives each target its base file's mode. False, after its
// messages, ends the run with status 1.
bool apply_patches();

// Decodes patch against source into target, creating or cutting target only
// once both inputs have been read. False after its own message, if the failure
// has one; a target already created stays.
bool apply_xdelta3_patch(std::filesystem::path source, std::filesystem::path patch,
                         std::filesystem::path target);

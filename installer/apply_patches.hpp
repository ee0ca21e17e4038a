// Building files of the bundle from base files and VCDIFF patches.
#pragma once

#include <filesystem>

// Applies every patch entry that the chosen build selects. False, after its
// messages, ends the run with status 1.
bool apply_patches();

// Decodes patch against source into target. False after its own message.
bool apply_xdelta3_patch(std::filesystem::path source, std::filesystem::path patch,
                         std::filesystem::path target);

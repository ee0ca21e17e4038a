// Random numbers for the names of the temporary directory and of a bundle set
// aside.
#pragma once

#include <cstdint>

// One value from a new instance of the standard library's non-deterministic
// source; throws when the source cannot be opened or read.
std::uint32_t draw_random_number();

// A fresh random source for every name, so that no state is kept between them.
#include "installer/random_number.hpp"

#include <random>

std::uint32_t draw_random_number() {
    std::random_device source;
    return static_cast<std::uint32_t>(source());
}

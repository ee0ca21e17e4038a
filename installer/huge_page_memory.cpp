// Large blocks come from aligned_alloc and small ones from malloc, so that
// free releases either kind without knowing which it is.
#include "installer/huge_page_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

}  // namespace

void* huge_page_allocate(std::size_t bytes) {
    if (bytes < huge_page_size || bytes > SIZE_MAX - huge_page_size) return std::malloc(bytes);
    // Rounded up to whole huge pages, so that the last one is entirely ours
    // and can be advised too.
    const std::size_t rounded = (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
    void* memory = std::aligned_alloc(huge_page_size, rounded);
    if (memory == nullptr) return std::malloc(bytes);
    // Only advice: where it is not taken, the block is ordinary memory.
    madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

void huge_page_free(void* memory) {
    std::free(memory);
}

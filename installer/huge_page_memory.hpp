// Memory for the run's largest buffers: the archive decoder's window and the
// files that patching holds whole. Faulting hundreds of megabytes in 4 KiB
// pages costs more than the work done on them, so large blocks ask for
// transparent huge pages.
#pragma once

#include <cstddef>

// Memory for bytes bytes, or null when none can be had. A block of 2 MiB or
// more is asked for on a 2 MiB boundary and advised for huge pages; where
// that alignment cannot be had or the kernel declines the advice, it is plain
// memory and works the same.
void* huge_page_allocate(std::size_t bytes);

// Releases a block from huge_page_allocate; needs no size, as zstd's free
// callback has none to give. Null is ignored.
void huge_page_free(void* memory);

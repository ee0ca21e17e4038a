// The allocator behind the decoder's window and the patch buffers: a large
// block must start on a huge-page boundary and carry the kernel's huge-page
// advice, or the advice is refused without a word and the block stays on
// 4 KiB pages.
#include "installer/huge_page_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

// The VmFlags line of the mapping that holds address, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= where && where < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

}  // namespace

TEST(HugePageMemory, LargeBlocksAreAlignedAdvisedAndUsableToTheirEnd) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    }
    for (const std::size_t size : {huge_page, 3 * huge_page + 1}) {
        void* block = huge_page_allocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % huge_page, 0u) << size;
        std::memset(block, 0x5a, size);
        EXPECT_NE(mapping_flags(block).find(" hg "), std::string::npos) << size;
        huge_page_free(block);
    }
}

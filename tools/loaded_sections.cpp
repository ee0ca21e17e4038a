// Reads the ELF64 section header table of an installer image held in memory.
#include "tools/loaded_sections.hpp"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// The fields are read as they lie in the file, so only files in the byte
// order of this machine are read.
constexpr unsigned char host_byte_order =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Whether count bytes from offset lie within a file of size bytes.
bool within(std::uint64_t offset, std::uint64_t count, std::size_t size) {
    return offset <= size && count <= size - offset;
}

template <typename Record>
Record read_record(const std::vector<char>& image, std::size_t offset) {
    Record record;
    std::memcpy(&record, image.data() + offset, sizeof record);
    return record;
}

}  // namespace

std::vector<FileRange> loaded_sections(const std::vector<char>& image) {
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        throw std::runtime_error("the installer is not an ELF file");
    }
    const auto header = read_record<Elf64_Ehdr>(image, 0);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != host_byte_order) {
        throw std::runtime_error(
            "the installer is not a 64-bit ELF file in this machine's byte order");
    }
    if (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw std::runtime_error("the installer's section headers have an unknown size");
    }
    if (!within(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), image.size())) {
        throw std::runtime_error("the installer's section header table lies outside the file");
    }

    std::vector<FileRange> sections;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const auto section =
            read_record<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr));
        if (!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS) continue;
        if (!within(section.sh_offset, section.sh_size, image.size())) {
            throw std::runtime_error("a loaded section of the installer lies outside the file");
        }
        sections.push_back({section.sh_offset, section.sh_offset + section.sh_size});
    }
    return sections;
}

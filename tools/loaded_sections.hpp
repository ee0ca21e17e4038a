// The parts of an ELF file that the program loader maps from the file. The
// packing tool looks for its marker only there: a build with debug
// information carries a second copy of the marker in its debug data, which is
// never loaded, so the copy that the running installer reads is the one in
// its loaded read-only data.
#pragma once

#include <cstddef>
#include <vector>

// Where one section's bytes lie in the file: [begin, end).
struct FileRange {
    std::size_t begin;
    std::size_t end;
};

// The file ranges of the sections of image that are loaded (SHF_ALLOC) and
// hold bytes of the file (not SHT_NOBITS), in the order of the section header
// table. Throws std::runtime_error when image is not a 64-bit ELF file in
// this machine's byte order, or when its section headers point outside it.
std::vector<FileRange> loaded_sections(const std::vector<char>& image);

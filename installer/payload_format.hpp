// The format of the appended payloads, as the packing tool writes it and the
// installer reads it. The installer's read-only data holds one block: the
// marker, then the offset table of four unsigned 64-bit little-endian values
// (off1, len1, off2, len2), then a closing zero. The offsets count from the
// start of the executable file; payload 1 is the configuration frame and
// payload 2 the archive frame. As built, the four values are zero.
#pragma once

#include <cstddef>
#include <cstdint>

// The text that leads the block. The packing tool finds the table by it; the
// installer never reads it.
inline constexpr char offset_table_marker[] = "VARNELLE_BINARY_OFFSET_MARKER:";
inline constexpr std::size_t offset_table_marker_size = sizeof(offset_table_marker) - 1;

struct OffsetTable {
    std::uint64_t off1;
    std::uint64_t len1;
    std::uint64_t off2;
    std::uint64_t len2;
};

// The table's bytes, which start right after the marker.
inline constexpr std::size_t offset_table_size = 4 * sizeof(std::uint64_t);

// The whole block: the marker, the table and the closing zero.
inline constexpr std::size_t offset_table_block_size =
    offset_table_marker_size + offset_table_size + 1;

// Reads eight bytes at cursor as an unsigned little-endian value and moves
// the cursor past them.
std::uint64_t read_u64_le(const unsigned char*& cursor);

// Writes value at cursor as eight little-endian bytes and moves the cursor
// past them.
void write_u64_le(unsigned char*& cursor, std::uint64_t value);

// The four values of the table that starts at table, read in their order.
OffsetTable read_offset_values(const unsigned char* table);

// Writes the four values into the offset_table_size bytes at table.
void write_offset_values(unsigned char* table, const OffsetTable& values);

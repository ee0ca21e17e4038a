// Reading and writing the offset table's values one byte at a time, so that
// the table needs no alignment and reads the same on any host.
#include "installer/payload_format.hpp"

std::uint64_t read_u64_le(const unsigned char*& cursor) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(cursor[i]) << (8 * i);
    }
    cursor += 8;
    return value;
}

void write_u64_le(unsigned char*& cursor, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        cursor[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    cursor += 8;
}

OffsetTable read_offset_values(const unsigned char* table) {
    OffsetTable values{};
    values.off1 = read_u64_le(table);
    values.len1 = read_u64_le(table);
    values.off2 = read_u64_le(table);
    values.len2 = read_u64_le(table);
    return values;
}

void write_offset_values(unsigned char* table, const OffsetTable& values) {
    write_u64_le(table, values.off1);
    write_u64_le(table, values.len1);
    write_u64_le(table, values.off2);
    write_u64_le(table, values.len2);
}

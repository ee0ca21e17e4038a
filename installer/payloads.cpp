// Reading the appended payloads: the offset table, the configuration text
// decoded in one call, and the archive decoded as a stream into a temporary
// file so that it is never held whole in memory.
#include "installer/payloads.hpp"

// For ZSTD_createDCtx_advanced and ZSTD_BLOCKSIZE_MAX, which zstd.h declares
// only for programs that accept its unstable API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "installer/huge_page_memory.hpp"
#include "installer/output.hpp"

namespace {

struct OffsetTableBlock {
    unsigned char bytes[offset_table_block_size];
};

// The block as built: the marker, then zeros. Made at compile time, so that
// the marker's one copy in the executable is the one in this block.
constexpr OffsetTableBlock empty_offset_table_block() {
    OffsetTableBlock block{};
    for (std::size_t i = 0; i < offset_table_marker_size; ++i) {
        block.bytes[i] = static_cast<unsigned char>(offset_table_marker[i]);
    }
    return block;
}

// The packing tool writes the values into the file; they reach this block
// unchanged when it is loaded.
[[gnu::used]] const OffsetTableBlock offset_table_block = empty_offset_table_block();

// Hides where the table lies, so that the compiler cannot fold the zeros it
// was built with into the code: the values must be read from memory.
const unsigned char* table_values() {
    const unsigned char* cursor = offset_table_block.bytes + offset_table_marker_size;
    asm volatile("" : "+r"(cursor));
    return cursor;
}

struct DecoderFree {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderFree>;

// The decoder keeps a whole window of history, as large as the archive as
// shipped; on huge pages it costs a fraction of the page faults and TLB misses.
void* allocate_for_decoder(void*, std::size_t bytes) {
    return huge_page_allocate(bytes);
}
void free_for_decoder(void*, void* memory) {
    huge_page_free(memory);
}
constexpr ZSTD_customMem decoder_memory{allocate_for_decoder, free_for_decoder, nullptr};

constexpr int archive_window_log_max = 31;

// Every block of a frame starts with a header of this many bytes, and no
// block decodes to more than ZSTD_BLOCKSIZE_MAX bytes.
constexpr unsigned long long block_header_size = 3;

// Whether a frame header's content size is one that the compressed bytes can
// hold: no more than as many blocks as the bytes have room for can decode to.
// The library's own bound (ZSTD_decompressBound) takes a recorded size at its
// word, so it cannot tell. The bytes are all in memory, so the product cannot
// overflow.
bool content_size_is_possible(unsigned long long content_size,
                              const std::vector<char>& compressed) {
    const unsigned long long blocks_at_most = compressed.size() / block_header_size;
    return content_size <= blocks_at_most * ZSTD_BLOCKSIZE_MAX;
}

}  // namespace

std::optional<OffsetTable> read_offset_table() {
    const OffsetTable table = read_offset_values(table_values());
    if (table.off1 == 0 || table.len1 == 0 || table.off2 == 0 || table.len2 == 0) {
        err_line("Failed to locate appended payloads");
        return std::nullopt;
    }
    return table;
}

std::optional<ConfigPayload> read_config_payload(std::uint64_t off1, std::uint64_t len1) {
    FileHandle executable(std::fopen("/proc/self/exe", "rb"));
    if (!executable) {
        err_errno("/proc/self/exe");
        return std::nullopt;
    }
    return decode_config_payload(std::move(executable), off1, len1);
}

std::optional<ConfigPayload> decode_config_payload(FileHandle executable, std::uint64_t off1,
                                                   std::uint64_t len1) {
    ConfigPayload payload;
    payload.executable = std::move(executable);
    std::FILE* file = payload.executable.get();
    if (fseeko(file, static_cast<off_t>(off1), SEEK_SET) != 0) {
        err_line("Failed to seek to the appended file");
        return std::nullopt;
    }
    // Read in pieces, so that a length reaching far past the end of the file
    // fails on the missing bytes instead of on one huge allocation.
    std::vector<char> compressed;
    constexpr std::size_t piece = 1 << 20;
    while (compressed.size() < len1) {
        const std::size_t offset = compressed.size();
        const std::size_t wanted = std::min<std::uint64_t>(piece, len1 - offset);
        compressed.resize(offset + wanted);
        if (std::fread(compressed.data() + offset, 1, wanted, file) != wanted) {
            err_line("Failed to read the appended file");
            return std::nullopt;
        }
    }
    const unsigned long long content_size = ZSTD_getFrameContentSize(compressed.data(), len1);
    if (static_cast<long long>(content_size) < 0 ||
        !content_size_is_possible(content_size, compressed)) {
        err_line("Invalid or unknown decompressed file size");
        return std::nullopt;
    }
    // A damaged header may still name more than the frame holds: the buffer
    // is left uninitialised so that only the bytes actually decoded are ever
    // touched.
    const std::unique_ptr<char[]> text(new char[content_size]);
    const std::size_t decoded = ZSTD_decompress(text.get(), content_size, compressed.data(), len1);
    if (ZSTD_isError(decoded)) {
        err_line(std::string("Failed to decompress attached file: ") + ZSTD_getErrorName(decoded));
        return std::nullopt;
    }
    payload.config_text.assign(text.get(), decoded);
    return payload;
}

FileHandle stream_archive_payload(FileHandle executable, std::uint64_t off2, std::uint64_t len2) {
    FileHandle archive(std::tmpfile());
    if (!archive) {
        err_errno("Failed to create the temporary ZIP");
        return nullptr;
    }
    if (fseeko(executable.get(), static_cast<off_t>(off2), SEEK_SET) != 0) {
        err_errno("Failed to seek to the zstd payload");
        return nullptr;
    }
    Decoder decoder(ZSTD_createDCtx_advanced(decoder_memory));
    if (!decoder) {
        err_line("Failed to create the zstd decoder");
        return nullptr;
    }
    const std::size_t configured =
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, archive_window_log_max);
    if (ZSTD_isError(configured)) {
        err_line(std::string("Failed to configure zstd: ") + ZSTD_getErrorName(configured));
        return nullptr;
    }

    std::vector<char> in_buffer(ZSTD_DStreamInSize());
    std::vector<char> out_buffer(ZSTD_DStreamOutSize());
    std::uint64_t remaining = len2;
    std::size_t last = 1;
    while (remaining != 0) {
        const std::size_t n =
            remaining < in_buffer.size() ? static_cast<std::size_t>(remaining) : in_buffer.size();
        if (std::fread(in_buffer.data(), 1, n, executable.get()) != n) {
            err_line("Failed to read the zstd payload");
            return nullptr;
        }
        remaining -= n;
        ZSTD_inBuffer input{in_buffer.data(), n, 0};
        ZSTD_outBuffer output{};
        do {
            output = ZSTD_outBuffer{out_buffer.data(), out_buffer.size(), 0};
            last = ZSTD_decompressStream(decoder.get(), &output, &input);
            if (ZSTD_isError(last)) {
                err_line(std::string("Failed to decompress the ZIP payload: ") +
                         ZSTD_getErrorName(last));
                return nullptr;
            }
            if (std::fwrite(out_buffer.data(), 1, output.pos, archive.get()) != output.pos) {
                err_errno("Failed to write the temporary ZIP");
                return nullptr;
            }
        } while (input.pos < input.size || (last != 0 && output.pos == output.size));
    }
    if (last != 0) {
        err_line("Truncated zstd payload");
        return nullptr;
    }
    if (std::fflush(archive.get()) != 0 || fseeko(archive.get(), 0, SEEK_SET) != 0) {
        err_errno("Failed to rewind the temporary ZIP");
        return nullptr;
    }
    return archive;
}

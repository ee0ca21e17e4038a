#include "installer/payloads.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

TEST(ReadU64Le, FirstByteIsLeastSignificantAndCursorAdvances) {
    const struct {
        unsigned char bytes[8];
        std::uint64_t expected;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 1}, 0x0100000000000000},
        {{0xa0, 0x3c, 0x28, 0, 0, 0, 0, 0}, 2636960},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0807060504030201},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0xffffffffffffffff},
    };
    for (const auto& c : cases) {
        const unsigned char* cursor = c.bytes;
        EXPECT_EQ(read_u64_le(cursor), c.expected);
        EXPECT_EQ(cursor, c.bytes + 8);
    }
}

TEST(ReadU64Le, ReadsUnalignedValuesInSequence) {
    const unsigned char block[] = {0xee, 5, 0, 0, 0, 0, 0, 0, 0, 0x2e, 0x15, 0, 0, 0, 0, 0, 0};
    const unsigned char* cursor = block + 1;
    EXPECT_EQ(read_u64_le(cursor), 5u);
    EXPECT_EQ(read_u64_le(cursor), 5422u);
    EXPECT_EQ(cursor, block + 17);
}

namespace {

std::string compress(const std::string& data) {
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
    return frame;
}

std::string read_rest(std::FILE* file) {
    std::string contents;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
    return contents;
}

// A file holding some leading bytes and then the frames, as the executable
// holds its payloads behind its image.
FileHandle file_with(const std::string& head, const std::string& frames) {
    FileHandle file(std::tmpfile());
    std::fwrite(head.data(), 1, head.size(), file.get());
    std::fwrite(frames.data(), 1, frames.size(), file.get());
    std::fflush(file.get());
    return file;
}

}  // namespace

TEST(StreamArchivePayload, TemporaryFileHoldsTheArchiveFromItsStart) {
    std::string archive;
    for (int i = 0; archive.size() < 1'000'000; ++i) archive += std::to_string(i * 7919) + "PK";
    const std::string head(12345, 'x');
    const std::string frame = compress(archive);
    FileHandle result = stream_archive_payload(file_with(head, frame), head.size(), frame.size());
    ASSERT_TRUE(result);
    EXPECT_EQ(read_rest(result.get()), archive);
}

TEST(StreamArchivePayload, FramesBackToBackAreDecodedOneAfterTheOther) {
    const std::string frames = compress("first frame|") + compress("second frame");
    FileHandle result = stream_archive_payload(file_with("ELF", frames), 3, frames.size());
    ASSERT_TRUE(result);
    EXPECT_EQ(read_rest(result.get()), "first frame|second frame");
}

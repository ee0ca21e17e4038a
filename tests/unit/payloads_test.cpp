// The payload readers of the run, and their agreement with the packing tool
// on the format.
#include "installer/payloads.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The cases pin the byte order: the last byte lands in the top eight bits. Eight bytes of 0xff
// give the largest 64-bit value.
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

// Starting one byte into the array makes both reads unaligned. After two reads the cursor sits 16
// bytes further on, at the array's end.
TEST(ReadU64Le, ReadsUnalignedValuesInSequence) {
    const unsigned char block[] = {0xee, 5, 0, 0, 0, 0, 0, 0, 0, 0x2e, 0x15, 0, 0, 0, 0, 0, 0};
    const unsigned char* cursor = block + 1;
    EXPECT_EQ(read_u64_le(cursor), 5u);
    EXPECT_EQ(read_u64_le(cursor), 5422u);
    EXPECT_EQ(cursor, block + 17);
}

namespace {

// Compresses at level 3 into a buffer sized by ZSTD_compressBound, then shrinks the string to the
// length ZSTD_compress returns.
std::string compress(const std::string& data) {
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
    return frame;
}

// Reads from the file's current position to its end, so the tests that use it also check that the
// result is handed back positioned at the decoded data's start.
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
    // The head is written before the frames, so the payload starts at head.size(), the offset
    // passed to the readers. The flush pushes both writes out of the FILE buffer before the file
    // is handed on.
    FileHandle file(std::tmpfile());
    std::fwrite(head.data(), 1, head.size(), file.get());
    std::fwrite(frames.data(), 1, frames.size(), file.get());
    std::fflush(file.get());
    return file;
}

}  // namespace

TEST(StreamArchivePayload, TemporaryFileHoldsTheArchiveFromItsStart) {
    std::string archive;
    // Builds a text of at least one million bytes, so the round trip covers a large frame and not
    // only a tiny one.
    for (int i = 0; archive.size() < 1'000'000; ++i) archive += std::to_string(i * 7919) + "PK";
    const std::string head(12345, 'x');
    const std::string frame = compress(archive);
    FileHandle result = stream_archive_payload(file_with(head, frame), head.size(), frame.size());
    ASSERT_TRUE(result);
    EXPECT_EQ(read_rest(result.get()), archive);
}

// Two frames are laid end to end in one payload. The reader must start on the second where the
// first ends, which gives the two texts joined.
TEST(StreamArchivePayload, FramesBackToBackAreDecodedOneAfterTheOther) {
    const std::string frames = compress("first frame|") + compress("second frame");
    FileHandle result = stream_archive_payload(file_with("ELF", frames), 3, frames.size());
    ASSERT_TRUE(result);
    EXPECT_EQ(read_rest(result.get()), "first frame|second frame");
}

namespace {

// A folder of its own under the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchFolder {
   public:
    // mkdtemp replaces the six X characters in place and creates the folder. path_ keeps the path
    // it returns.
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "payloads_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // The folder and everything in it are removed when the object goes out of scope, including
    // when a failed ASSERT returns early.
    ~ScratchFolder() { fs::remove_all(path_); }
    // Copying is deleted so that no two objects ever remove the same folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

   private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Runs the built packing tool with arguments; its exit status.
int run_packing_tool(std::vector<std::string> arguments) {
    // The tool's path becomes argv[0], and the array ends with a null pointer. The char pointers
    // stay valid because arguments lives until the child has been waited for.
    arguments.insert(arguments.begin(), PACK_INSTALLER_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // -1 also stands for a child that did not exit normally, so a tool killed by a signal is never
    // read as an exit status.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Packs the built installer with the built packing tool, then reads the packed
// file back as the run does: the table behind the marker, payload 1 decoded
// in one call, payload 2 streamed.
TEST(PackedInstaller, ReadersGiveBackWhatThePackingToolAppended) {
    const ScratchFolder scratch;
    const fs::path config_path = scratch.path() / "config.json";
    const fs::path archive_path = scratch.path() / "bundle.zip";
    const fs::path packed_path = scratch.path() / "packed";
    const std::string config = "{\"title\": \"Round trip\"}\n";
    // Compressed, more than one of the decoder's input pieces.
    std::string archive;
    for (int i = 0; archive.size() < 600'000; ++i) archive += std::to_string(i * 7919) + "PK";
    write_file(config_path, config);
    write_file(archive_path, archive);
    const std::string image = read_file(INSTALLER_PATH);

    // The second set asks for a negative level, a small window and no archive size, so the readers
    // must handle frames packed under those options as well as under the defaults.
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--level", "-5", "--window-log", "10", "--no-archive-size"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> arguments = options;
        for (const fs::path& path :
             {fs::path(INSTALLER_PATH), config_path, archive_path, packed_path}) {
            arguments.push_back(path.string());
        }
        fs::remove(packed_path);
        ASSERT_EQ(run_packing_tool(arguments), 0);

        const std::string packed = read_file(packed_path);
        // The marker must occur exactly once. Four little-endian 64-bit numbers follow it: the
        // offset and length of payload 1, then the offset and length of payload 2.
        const std::string marker(offset_table_marker, offset_table_marker_size);
        const std::size_t found = packed.find(marker);
        ASSERT_NE(found, std::string::npos);
        EXPECT_EQ(packed.find(marker, found + 1), std::string::npos);
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(packed.data()) +
                                      found + offset_table_marker_size;
        const std::uint64_t off1 = read_u64_le(cursor);
        const std::uint64_t len1 = read_u64_le(cursor);
        const std::uint64_t off2 = read_u64_le(cursor);
        const std::uint64_t len2 = read_u64_le(cursor);
        // Payload 1 starts right after the installer image, and payload 2 right after payload 1.
        // Payload 2 runs to the end of the packed file.
        EXPECT_EQ(off1, image.size());
        EXPECT_EQ(off2, off1 + len1);
        EXPECT_EQ(off2 + len2, packed.size());

        // decode_config_payload takes the opened file and, on success, gives it back as
        // payload->executable, which then goes to the archive reader for payload 2.
        auto payload =
            decode_config_payload(FileHandle(std::fopen(packed_path.c_str(), "rb")), off1, len1);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->config_text, config);
        FileHandle decoded = stream_archive_payload(std::move(payload->executable), off2, len2);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(read_rest(decoded.get()), archive);
    }
}

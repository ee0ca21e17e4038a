// pack-installer: turns a built installer into a self-extracting one. It
// appends the configuration (payload 1) and the bundle archive (payload 2),
// each as a Zstandard frame, and writes where they lie into the offset table
// that follows the marker in the installer's read-only data.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/file_handle.hpp"
#include "installer/payload_format.hpp"
#include "tools/loaded_sections.hpp"

namespace {

struct PackOptions {
    int level = 3;
    int window_log = 0;  // 0: the library's choice for the level
    bool config_size = true;
    bool archive_size = true;
    std::string installer, config, archive, output;
};

struct CompressorFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorFree>;

const ZSTD_bounds level_bounds = ZSTD_cParam_getBounds(ZSTD_c_compressionLevel);
const ZSTD_bounds window_log_bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);

[[noreturn]] void usage(const char* program, int status) {
    std::fprintf(status == 0 ? stdout : stderr,
                 "Usage: %s [options] INSTALLER CONFIG ARCHIVE OUTPUT\n"
                 "Appends CONFIG (JSON) and ARCHIVE (ZIP) to a copy of INSTALLER, as written\n"
                 "to OUTPUT, and fills in its offset table.\n"
                 "  --level N           zstd compression level of both payloads, %d to %d\n"
                 "                      (default 3)\n"
                 "  --window-log N      window log of the archive frame, %d to %d\n"
                 "  --no-config-size    leave the content size out of the configuration frame\n"
                 "  --no-archive-size   leave the content size out of the archive frame\n",
                 program, level_bounds.lowerBound, level_bounds.upperBound,
                 window_log_bounds.lowerBound, window_log_bounds.upperBound);
    std::exit(status);
}

// The value of a numeric option: decimal digits with an optional minus sign
// and nothing else, within bounds. Anything else ends the run before any file
// is opened.
int bounded_value(const char* option, const char* text, const ZSTD_bounds& bounds) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    char* end;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno != 0 ||
        value < bounds.lowerBound || value > bounds.upperBound) {
        std::fprintf(stderr, "pack-installer: %s takes a whole number from %d to %d, not \"%s\"\n",
                     option, bounds.lowerBound, bounds.upperBound, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

PackOptions parse_options(int argc, char** argv) {
    static const option long_options[] = {
        {"level", required_argument, nullptr, 'l'},
        {"window-log", required_argument, nullptr, 'w'},
        {"no-config-size", no_argument, nullptr, 'c'},
        {"no-archive-size", no_argument, nullptr, 'a'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    PackOptions options;
    int letter;
    while ((letter = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (letter) {
            case 'l':
                options.level = bounded_value("--level", optarg, level_bounds);
                break;
            case 'w':
                options.window_log = bounded_value("--window-log", optarg, window_log_bounds);
                break;
            case 'c':
                options.config_size = false;
                break;
            case 'a':
                options.archive_size = false;
                break;
            case 'h':
                usage(argv[0], 0);
            default:
                usage(argv[0], 2);
        }
    }
    if (argc - optind != 4) usage(argv[0], 2);
    options.installer = argv[optind];
    options.config = argv[optind + 1];
    options.archive = argv[optind + 2];
    options.output = argv[optind + 3];
    return options;
}

void check(std::size_t result, const char* what) {
    if (ZSTD_isError(result)) {
        throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
    }
}

std::vector<char> read_whole(const std::string& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::vector<char> bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (std::ferror(file.get())) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void write_all(std::FILE* file, const void* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file) != size) {
        throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    }
}

[[noreturn]] void refuse_output(const std::string& path) {
    throw std::runtime_error("refusing to write to " + path +
                             ": the output must be a regular file");
}

// Refuses an output path that names anything but a regular file, without
// following a link, so that a device, a FIFO or a link's target is never
// written, chmodded or removed. A path that does not exist yet is fine.
void check_output_kind(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) refuse_output(path);
}

// The output while it is written: a regular file, opened without following a
// link, created or cut to nothing. On every way out unless keep() finished
// it, it is closed and removed, but only while the path still names the file
// that this run opened. An output that cannot be opened is left as it was.
class OutputFile {
   public:
    explicit OutputFile(const std::string& path) : path_(path) {
        // Linux ignores O_TRUNC for anything but a regular file, so whatever
        // took the path's place since check_output_kind is not cut either;
        // the fstat below then refuses it.
        const int descriptor =
            open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        }
        file_.reset(fdopen(descriptor, "wb"));
        if (!file_) {
            const int saved = errno;
            close(descriptor);
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(saved));
        }
        if (fstat(descriptor, &opened_) != 0) {
            throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
        }
        if (!S_ISREG(opened_.st_mode)) refuse_output(path);
    }
    ~OutputFile() {
        if (kept_) return;
        file_.reset();
        struct stat now;
        if (lstat(path_.c_str(), &now) == 0 && now.st_dev == opened_.st_dev &&
            now.st_ino == opened_.st_ino) {
            unlink(path_.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_.get(); }

    // Makes the finished output executable, closes it and keeps it; a failure
    // throws and the output is removed.
    void keep() {
        if (fchmod(fileno(file_.get()), 0755) != 0) {
            throw std::runtime_error(std::string("cannot set the mode of the output: ") +
                                     std::strerror(errno));
        }
        if (std::fclose(file_.release()) != 0) throw std::runtime_error("cannot close the output");
        kept_ = true;
    }

   private:
    std::string path_;
    FileHandle file_;
    struct stat opened_ {};
    bool kept_ = false;
};

// Position in the file of the values after the marker. The marker must occur
// exactly once in the data that the program loads, with its whole table in
// the same section, and the table must still be empty.
std::size_t locate_table(const std::vector<char>& image) {
    const char* marker = offset_table_marker;
    const auto marker_end = marker + offset_table_marker_size;
    std::optional<std::size_t> values;
    std::size_t section_end = 0;
    for (const FileRange& section : loaded_sections(image)) {
        const auto first = image.begin() + section.begin;
        const auto last = image.begin() + section.end;
        for (auto found = std::search(first, last, marker, marker_end); found != last;
             found = std::search(found + 1, last, marker, marker_end)) {
            if (values) {
                throw std::runtime_error(
                    "the offset table marker occurs more than once in the installer's loaded "
                    "data");
            }
            values = (found - image.begin()) + offset_table_marker_size;
            section_end = section.end;
        }
    }
    if (!values) throw std::runtime_error("the installer carries no offset table marker");
    if (*values + offset_table_size > section_end) {
        throw std::runtime_error("the offset table after the marker is cut short");
    }
    if (std::any_of(image.begin() + *values, image.begin() + *values + offset_table_size,
                    [](char c) { return c != 0; })) {
        throw std::runtime_error(
            "the offset table is already filled: the installer is packed already");
    }
    return *values;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A compressor at level whose frames carry a checksum of their content, and
// its size where record_size asks for it.
Compressor new_compressor(int level, bool record_size) {
    Compressor context(ZSTD_createCCtx());
    if (!context) throw std::runtime_error("cannot create a zstd compressor");
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level), "level");
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1), "checksum");
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, record_size ? 1 : 0),
          "content size");
    return context;
}

std::vector<char> compress_config(const std::vector<char>& text, const PackOptions& options) {
    const Compressor context = new_compressor(options.level, options.config_size);
    std::vector<char> frame(ZSTD_compressBound(text.size()));
    const std::size_t size =
        ZSTD_compress2(context.get(), frame.data(), frame.size(), text.data(), text.size());
    check(size, "cannot compress the configuration");
    frame.resize(size);
    return frame;
}

// Streams the archive through the compressor into the output, so that it is
// never held whole; returns the length of the frame.
std::uint64_t append_archive(std::FILE* output, const PackOptions& options) {
    FileHandle archive(std::fopen(options.archive.c_str(), "rb"));
    if (!archive)
        throw std::runtime_error("cannot open " + options.archive + ": " + std::strerror(errno));
    struct stat info;
    if (fstat(fileno(archive.get()), &info) != 0)
        throw std::runtime_error("cannot stat " + options.archive);

    const Compressor context = new_compressor(options.level, options.archive_size);
    if (options.window_log != 0) {
        check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.window_log),
              "window log");
    }
    if (options.archive_size) {
        check(ZSTD_CCtx_setPledgedSrcSize(context.get(),
                                          static_cast<unsigned long long>(info.st_size)),
              "content size");
    }

    std::vector<char> in_buffer(ZSTD_CStreamInSize());
    std::vector<char> out_buffer(ZSTD_CStreamOutSize());
    std::uint64_t written = 0;
    bool done = false;
    while (!done) {
        const std::size_t n = std::fread(in_buffer.data(), 1, in_buffer.size(), archive.get());
        if (std::ferror(archive.get())) throw std::runtime_error("cannot read " + options.archive);
        const bool last_piece = n < in_buffer.size();
        const ZSTD_EndDirective mode = last_piece ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer input{in_buffer.data(), n, 0};
        bool finished;
        do {
            ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context.get(), &out, &input, mode);
            check(left, "cannot compress the archive");
            write_all(output, out_buffer.data(), out.pos);
            written += out.pos;
            finished = last_piece ? (left == 0) : (input.pos == input.size);
        } while (!finished);
        done = last_piece;
    }
    return written;
}

void pack(const PackOptions& options) {
    for (const std::string* input : {&options.installer, &options.config, &options.archive}) {
        if (same_file(*input, options.output)) {
            throw std::runtime_error("refusing to overwrite the input " + *input);
        }
    }
    check_output_kind(options.output);
    std::vector<char> image = read_whole(options.installer);
    const std::size_t values = locate_table(image);
    const std::vector<char> payload1 = compress_config(read_whole(options.config), options);

    OutputFile output(options.output);
    const std::uint64_t off1 = image.size();
    const std::uint64_t len1 = payload1.size();
    const std::uint64_t off2 = off1 + len1;
    write_all(output.get(), image.data(), image.size());
    write_all(output.get(), payload1.data(), payload1.size());
    const std::uint64_t len2 = append_archive(output.get(), options);

    unsigned char table[offset_table_size];
    write_offset_values(table, {off1, len1, off2, len2});
    if (fseeko(output.get(), static_cast<off_t>(values), SEEK_SET) != 0) {
        throw std::runtime_error("cannot seek in the output");
    }
    write_all(output.get(), table, sizeof table);
    output.keep();
}

}  // namespace

int main(int argc, char** argv) {
    const PackOptions options = parse_options(argc, argv);
    try {
        pack(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pack-installer: %s\n", error.what());
        return 1;
    }
    return 0;
}

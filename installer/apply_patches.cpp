// Builds the files of the bundle that the archive carries only as a base file
// and a VCDIFF patch under _meta. Each target is decoded with xdelta3's stream
// decoder from its base file, held whole in memory as the decoder's one source
// block, and then takes the permission bits of that base file.
#include "installer/apply_patches.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "installer/create_folder.hpp"
#include "installer/entry_lists.hpp"
#include "installer/file_modes.hpp"
#include "installer/huge_page_memory.hpp"
#include "installer/output.hpp"
#include "installer/run_state.hpp"

// Last: the header defines one-letter macros (Q, Z) that would break the
// headers above.
extern "C" {
#include "xdelta3.h"
}

namespace fs = std::filesystem;

namespace {

// Holds a file read whole. Its elements are left uninitialised, since the file
// is read over them at once, and a large buffer asks for transparent huge
// pages: faulting in a base file of hundreds of megabytes page by page costs
// more than reading it.
template <typename T>
struct FileBufferAllocator {
    using value_type = T;

    FileBufferAllocator() = default;
    template <typename U>
    FileBufferAllocator(const FileBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        void* memory = huge_page_allocate(count * sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { huge_page_free(memory); }

    template <typename U>
    void construct(U* element) noexcept {
        ::new (static_cast<void*>(element)) U;
    }
    template <typename U, typename... Args>
    void construct(U* element, Args&&... args) {
        ::new (static_cast<void*>(element)) U(std::forward<Args>(args)...);
    }
};

template <typename T, typename U>
bool operator==(const FileBufferAllocator<T>&, const FileBufferAllocator<U>&) {
    return true;
}
template <typename T, typename U>
bool operator!=(const FileBufferAllocator<T>&, const FileBufferAllocator<U>&) {
    return false;
}

using Bytes = std::vector<std::uint8_t, FileBufferAllocator<std::uint8_t>>;

// Releases the decoder's buffers on every way out of a decoding.
struct StreamFreer {
    void operator()(xd3_stream* stream) const { xd3_free_stream(stream); }
};
using StreamGuard = std::unique_ptr<xd3_stream, StreamFreer>;

// The size of a regular file, and nothing for anything else, whose size cannot
// be trusted: a directory on ext4 claims the largest offset there is.
std::optional<std::uintmax_t> regular_file_size(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// The decoder counts its input in 32 bits: a larger patch would be cut short
// silently, and could decode to a short target.
constexpr std::uintmax_t largest_patch = std::numeric_limits<usize_t>::max();

// The decoder rounds the source block up to a power of two in 32 bits: any
// base above 2^31 bytes rounds to 0, and decoding then never ends.
constexpr std::uintmax_t largest_base = std::uintmax_t{1} << 31;

bool larger_than(std::optional<std::uintmax_t> size, std::uintmax_t limit) {
    return size && *size > limit;
}

// Reads an open file from its start to its end. A known size is read in one
// go, so that a large base file never sits in memory twice. A read error ends
// the reading, and the decoder then finds the bytes missing where they matter.
Bytes read_whole(std::ifstream& file, std::optional<std::uintmax_t> size) {
    Bytes bytes(static_cast<std::size_t>(size.value_or(0)));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // Whatever lies beyond that size, in a file that grew since or in one
    // without a size, is still read to its end.
    char chunk[1 << 16];
    while (file && file.read(chunk, sizeof chunk).gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    }
    return bytes;
}

bool decoding_failed(const fs::path& patch, const char* reason) {
    err_line("Failed to apply " + quoted(patch) + " with xdelta3: " + (reason ? reason : ""));
    return false;
}

// Runs the decoder over the whole patch and writes each window's output to
// target as soon as it is decoded.
bool decode(const Bytes& base, const Bytes& delta, const fs::path& patch, std::ofstream& target) {
    xd3_stream stream;
    xd3_config config;
    std::memset(&stream, 0, sizeof stream);
    std::memset(&config, 0, sizeof config);
    StreamGuard stream_guard(&stream);
    const int init = xd3_config_stream(&stream, &config);
    if (init != 0) {
        err_line("Failed to initialize xdelta3 (error " + std::to_string(init) + ")");
        return false;
    }

    // The whole base file is the one source block, present from the start, so
    // the decoder never has to ask for source data.
    xd3_source source;
    std::memset(&source, 0, sizeof source);
    source.blksize = static_cast<usize_t>(base.size());
    source.onblk = static_cast<usize_t>(base.size());
    source.curblkno = 0;
    source.curblk = base.data();

    stream.flags = XD3_FLUSH;
    stream.next_in = delta.data();
    stream.avail_in = static_cast<usize_t>(delta.size());

    bool got_header = false;
    for (;;) {
        switch (xd3_decode_input(&stream)) {
            case XD3_GOTHEADER:
                got_header = true;
                if (xd3_set_source_and_size(&stream, &source, base.size()) != 0) {
                    return decoding_failed(patch, stream.msg);
                }
                break;
            case XD3_OUTPUT:
                target.write(reinterpret_cast<const char*>(stream.next_out),
                             static_cast<std::streamsize>(stream.avail_out));
                if (!target) return decoding_failed(patch, stream.msg);
                stream.avail_out = 0;
                break;
            case XD3_WINSTART:
            case XD3_WINFINISH:
                break;
            case XD3_INPUT:
                if (xd3_close_stream(&stream) != 0) return decoding_failed(patch, stream.msg);
                // Too short a patch closes cleanly without a header; its empty
                // output must not pass for a built file.
                if (!got_header) return decoding_failed(patch, "no VCDIFF header in the patch");
                return true;
            default:
                return decoding_failed(patch, stream.msg);
        }
    }
}

// Gives target the permission bits, set-ID and sticky bits of source, as far
// as a run by root lets it: a base file from outside the archive, such as
// /dev/null, may be writable by everyone.
bool copy_mode(const fs::path& source, const fs::path& target) {
    struct stat status;
    std::memset(&status, 0, sizeof status);
    if (stat(source.c_str(), &status) != 0 ||
        chmod(target.c_str(), mode_to_apply(status.st_mode & 07777)) != 0) {
        err_line("Failed to apply permissions from " + quoted(source) + " to " + quoted(target));
        return false;
    }
    return true;
}

}  // namespace

bool apply_xdelta3_patch(fs::path source, fs::path patch, fs::path target) {
    std::ifstream patch_file(patch, std::ios::binary);
    if (!patch_file) {
        err_line("Failed to open xdelta3 delta file");
        return false;
    }
    std::ifstream source_file(source, std::ios::binary);
    if (!source_file) {
        err_line("Failed to open xdelta3 source file");
        return false;
    }
    const auto patch_size = regular_file_size(patch);
    const auto source_size = regular_file_size(source);
    if (larger_than(patch_size, largest_patch)) {
        return decoding_failed(patch, "patch files of 4 GiB or more are not supported");
    }
    if (larger_than(source_size, largest_base)) {
        return decoding_failed(patch, "base files larger than 2 GiB are not supported");
    }
    // Both are read before the target is created: a target that is its own
    // source or patch would otherwise be cut to nothing before it is read.
    const Bytes delta = read_whole(patch_file, patch_size);
    const Bytes base = read_whole(source_file, source_size);
    std::ofstream target_file(target, std::ios::binary | std::ios::trunc);
    if (!target_file) {
        err_line("Failed to create " + quoted(target));
        return false;
    }
    if (!decode(base, delta, patch, target_file)) return false;
    target_file.close();
    return !target_file.fail();
}

bool apply_patches() {
    if (!opt_verbose) out_progress("Installing files");
    for (const PatchEntry& entry : installer_config.patch_entries) {
        if (!entry_applies(entry.gpu)) continue;
        const fs::path target = tmp_dir / entry.relativeDestinationPath;
        if (opt_verbose) {
            out_line("Applying patch to " + quoted(target));
        } else {
            out_progress(".");
        }
        if (!create_folder(target.parent_path())) return false;
        const fs::path source = tmp_dir / entry.fromFile;
        if (!apply_xdelta3_patch(source, tmp_dir / entry.patchFile, target)) {
            err_line("Failed to apply patch: " + quoted(entry.patchFile));
            return false;
        }
        if (!copy_mode(source, target)) return false;
    }
    if (!opt_verbose) out_line("");
    return true;
}

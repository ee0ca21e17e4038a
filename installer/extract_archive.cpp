// Extraction of the bundle archive into tmp_dir with libzip, read-only and in
// index order. Every libzip and stdio handle has a scoped owner, so each way
// out of the step releases exactly what is still open; the exit handler then
// removes whatever was extracted before a failure.
#include "installer/extract_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/create_folder.hpp"
#include "installer/file_modes.hpp"
#include "installer/output.hpp"
#include "installer/run_state.hpp"

namespace fs = std::filesystem;

namespace {

// One buffer of this size carries every member, so no member is held whole.
constexpr std::size_t copy_buffer_size = 65536;

// The execute bits 0111 of a Unix mode, as they sit in the upper half of the
// external attributes.
constexpr zip_uint32_t unix_execute_bits = 0x490000;

// A libzip error record, initialised for the one call that fills it and
// released once its text has been written.
class ErrorRecord {
   public:
    ErrorRecord() { zip_error_init(&record_); }
    ~ErrorRecord() { zip_error_fini(&record_); }
    ErrorRecord(const ErrorRecord&) = delete;
    ErrorRecord& operator=(const ErrorRecord&) = delete;

    zip_error_t* get() { return &record_; }
    std::string text() { return zip_error_strerror(&record_); }

   private:
    zip_error_t record_;
};

// Owns the source only until the archive takes it over.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// Nothing is ever written to the archive, so giving it up on a failure path
// loses nothing; the successful path closes it explicitly.
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// Only failure paths reach this closing, and their own report already stands,
// so its result is of no interest.
struct MemberClose {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Member = std::unique_ptr<zip_file_t, MemberClose>;

// Opens the archive over the whole temporary file, which the source and then
// the archive own from here on; null after a reported failure.
Archive open_archive(FileHandle archive_file) {
    Source source;
    {
        ErrorRecord error;
        source.reset(zip_source_filep_create(archive_file.get(), 0, -1, error.get()));
        if (!source) {
            err_line("Failed to create a temporary ZIP source: " + error.text());
            return nullptr;
        }
    }
    archive_file.release();

    ErrorRecord error;
    Archive archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
    if (!archive) {
        err_line("Failed to open the decompressed ZIP payload: " + error.text());
        return nullptr;
    }
    source.release();
    return archive;
}

// Whether a name, once its ".." components have cancelled the folders before
// them, still climbs above the folder it is extracted into.
bool leads_outside(const fs::path& relative_name) {
    const fs::path normal = relative_name.lexically_normal();
    return !normal.empty() && *normal.begin() == "..";
}

// Gives the file the mode stored with it when it was archived on a Unix host
// with an execute bit, as far as a run by root lets it; every other file
// keeps the mode of its creation.
void apply_stored_mode(zip_t* archive, zip_uint64_t index, const fs::path& target) {
    zip_uint8_t host_system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &host_system, &attributes) != 0) {
        return;
    }
    if (host_system != ZIP_OPSYS_UNIX || (attributes & unix_execute_bits) == 0) {
        return;
    }
    // A file that cannot take its mode is still a complete file with its
    // creation mode; that is no reason to fail the installation.
    chmod(target.c_str(), mode_to_apply((attributes >> 16) & 07777));
}

// Whether a member gave as many bytes as the archive says it holds. The
// library checks size and checksum only on the way to a member's end, and a
// member whose compressed size reads 0 has no such way: it comes out empty.
bool has_its_size(zip_t* archive, zip_uint64_t index, const std::string& name,
                  zip_uint64_t written) {
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive, index, 0, &status) != 0) {
        err_line("Failed to read ZIP entry " + name + ": " + zip_strerror(archive));
        return false;
    }
    if ((status.valid & ZIP_STAT_SIZE) != 0 && status.size != written) {
        // The library's own words for data that disagrees with its size.
        ErrorRecord inconsistent;
        zip_error_set(inconsistent.get(), ZIP_ER_INCONS, 0);
        err_line("Failed to read ZIP entry " + name + ": " + inconsistent.text());
        return false;
    }
    return true;
}

// Copies one member into target, a new file or one cut to length 0.
bool extract_file(zip_t* archive, zip_uint64_t index, const std::string& name,
                  const fs::path& target, std::vector<char>& buffer) {
    // Made before any call whose errno it reports, so nothing clobbers it.
    const std::string target_text = target.string();

    Member member(zip_fopen_index(archive, index, 0));
    if (!member) {
        err_line("Failed to open ZIP entry " + name + ": " + zip_strerror(archive));
        return false;
    }
    FileHandle output(std::fopen(target_text.c_str(), "wb"));
    if (!output) {
        err_errno(target_text);
        return false;
    }
    // The copy buffer already hands over whole pieces; a stdio buffer would
    // only add an fstat, an allocation and a split write to every file.
    std::setvbuf(output.get(), nullptr, _IONBF, 0);
    zip_uint64_t written = 0;
    for (;;) {
        const zip_int64_t count = zip_fread(member.get(), buffer.data(), buffer.size());
        if (count < 0) {
            err_line("Failed to read ZIP entry " + name + ": " + zip_file_strerror(member.get()));
            return false;
        }
        if (count == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(count);
        if (std::fwrite(buffer.data(), 1, size, output.get()) != size) {
            err_errno(target_text);
            return false;
        }
        written += size;
    }
    if (!has_its_size(archive, index, name, written)) {
        return false;
    }
    if (std::fflush(output.get()) != 0) {
        err_errno(target_text);
        return false;
    }
    // fclose lets go of the stream even when it fails, so it is never closed again.
    if (std::fclose(output.release()) != 0) {
        err_errno(target_text);
        return false;
    }
    if (zip_fclose(member.release()) != 0) {
        err_line("Failed to close ZIP entry " + name);
        return false;
    }
    apply_stored_mode(archive, index, target);
    return true;
}

// Puts one entry under tmp_dir: a folder for a name ending in "/", else a file
// with the folders above it. last_folder is the folder that the entry before
// made or checked, which need not be made again: archives mostly list a
// folder's files together, and nothing the extraction writes can take a folder
// away once it stands.
bool extract_entry(zip_t* archive, zip_uint64_t index, const std::string& name,
                   std::vector<char>& buffer, fs::path& last_folder) {
    const bool is_directory = !name.empty() && name.back() == '/';
    const fs::path relative_name = fs::path(name).relative_path();
    if (leads_outside(relative_name)) {
        err_line("Refusing to extract ZIP entry " + name +
                 ": it leads outside the temporary directory");
        return false;
    }
    const fs::path target = tmp_dir / relative_name;
    if (opt_verbose) {
        out_line("Extracting " + quoted(target));
    }
    // A directory entry's target ends in "/", so this is the folder itself.
    fs::path folder = target.parent_path();
    if (folder != last_folder) {
        if (!create_folder(is_directory ? target : folder)) {
            return false;
        }
        last_folder = std::move(folder);
    }
    if (is_directory) {
        return true;
    }
    return extract_file(archive, index, name, target, buffer);
}

}  // namespace

bool extract_archive(FileHandle archive_file) {
    Archive archive = open_archive(std::move(archive_file));
    if (!archive) {
        return false;
    }
    if (!create_folder(tmp_dir)) {
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        err_line(std::string("Failed to list the ZIP payload: ") + zip_strerror(archive.get()));
        return false;
    }

    if (!opt_verbose) {
        out_progress("Extracting files");
    }
    std::vector<char> buffer(copy_buffer_size);
    fs::path last_folder = tmp_dir;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* name = zip_get_name(archive.get(), index, 0);
        if (name == nullptr) {
            err_line("Failed to read ZIP entry " + std::to_string(index) + ": " +
                     zip_strerror(archive.get()));
            return false;
        }
        if (!extract_entry(archive.get(), index, name, buffer, last_folder)) {
            return false;
        }
        if (!opt_verbose) {
            out_progress(".");
        }
    }
    if (!opt_verbose) {
        out_line("");
    }

    // Closing also frees the source, whose temporary file then disappears.
    if (zip_close(archive.get()) < 0) {
        err_line(std::string("Failed to close the ZIP payload: ") + zip_strerror(archive.get()));
        return false;
    }
    archive.release();
    return true;
}

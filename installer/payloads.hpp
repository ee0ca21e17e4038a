// The two payloads appended behind the executable image, and the offset table
// in the executable's read-only data that says where they lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/file_handle.hpp"
#include "installer/payload_format.hpp"

// The table as the packing tool left it in this process's memory, or nothing
// (after reporting it) when it holds a zero.
std::optional<OffsetTable> read_offset_table();

struct ConfigPayload {
    FileHandle executable;  // stays open until payload 2 has been streamed
    std::string config_text;
};

// Opens the program's own file and decodes payload 1, or reports why not.
std::optional<ConfigPayload> read_config_payload(std::uint64_t off1, std::uint64_t len1);

// Decodes payload 1 from executable, a packed installer open for reading, and
// keeps the file open in the result; or reports why not and closes it.
std::optional<ConfigPayload> decode_config_payload(FileHandle executable, std::uint64_t off1,
                                                   std::uint64_t len1);

// Decodes payload 2 into a new anonymous temporary file, returned flushed and
// positioned at its start; null after a reported failure. Closes the
// executable in every outcome.
FileHandle stream_archive_payload(FileHandle executable, std::uint64_t off2, std::uint64_t len2);

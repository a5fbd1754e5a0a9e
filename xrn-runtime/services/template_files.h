// Bounded reading of a template file: a template is small, so no more than
// a few kilobytes are ever read, whatever the file holds.
//
// Safe for concurrent use; no state.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace xrn::template_files {

struct ReadError {
    bool while_opening = false;  // the file could not be opened at all
    bool not_found = false;      // ... because it does not exist
    std::string text;            // the system's error text (strerror)
};

// At most `max_bytes` bytes from the start of the file.
std::expected<std::string, ReadError> read_prefix(const std::string& path, std::size_t max_bytes);

}  // namespace xrn::template_files

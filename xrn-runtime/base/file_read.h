// Whole-file reading for the settings readers.
//
// Safe for concurrent use; no state.
#pragma once

#include <expected>
#include <string>

namespace xrn::fsio {

struct ReadError {
    bool not_found = false;  // the path does not exist (ENOENT)
    std::string text;        // the system's error text (strerror)
};

std::expected<std::string, ReadError> read_file(const std::string& path);

// True when the path's metadata can be read (stat follows symbolic links).
bool path_exists(const std::string& path);

}  // namespace xrn::fsio

// Reading a user translation catalog from disk: the one place where the
// catalog code meets the file system.
//
// Safe to call from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace xrn {

// The whole file as UTF-8 text; nothing when the file or a folder of its path
// does not exist; "<path>: <system error text>" for any other failure,
// including a file that is not valid UTF-8.
std::expected<std::optional<std::string>, std::string> read_catalog_file(
    const std::filesystem::path& path);

}  // namespace xrn

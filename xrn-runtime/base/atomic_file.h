// Atomic replacement of profile files and backup copies.
//
// `save_file_atomically` writes the bytes to "<stem>.station-tmp" beside the
// target (created exclusively), flushes it to disk, renames it over the
// target and flushes the folder, so a reader (or a crash) sees either the old
// content whole or the new content whole. Saves that share a temporary file
// are serialized inside the process; a temporary file left behind by a
// crashed process is removed and the save tried once more.
//
// `make_backup_copy` copies an existing regular file to "<stem>.bak", itself
// through a temporary file and a rename, so a failed copy never destroys the
// previous backup. The backup keeps the source's permission bits.
//
// Errors are the system's error text (strerror) of the step that failed; the
// caller adds the path or its own context. Safe for concurrent use.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

enum class FileAccess {
    shared,    // 0644 before the umask
    owner_only // 0600: files that hold secrets or password hashes
};

// Creates missing parent folders first. On failure the target keeps its old
// content (or stays absent) and no temporary file is left.
std::expected<void, std::string> save_file_atomically(const std::string& path,
                                                      std::string_view bytes,
                                                      FileAccess access = FileAccess::shared);
// The same save under the second name that callers use.
std::expected<void, std::string> save_file_atomically_at(const std::string& path,
                                                         std::string_view bytes,
                                                         FileAccess access = FileAccess::shared);

// The backup path on success; nothing when `path` is not an existing regular
// file (absent, a folder, unreadable metadata).
std::expected<std::optional<std::string>, std::string> make_backup_copy(const std::string& path);

// "dir/name.ext" -> "dir/name.<extension>"; a name without an extension (or
// one that only begins with '.') gets ".<extension>" appended.
std::string path_with_extension(std::string_view path, std::string_view extension);

}  // namespace xrn

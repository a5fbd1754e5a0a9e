// The few folder operations of the mailbox store: make the folder, list it,
// create and remove the small files beside the messages.
//
// The message files themselves are written with the atomic save
// (atomic_file.h) and read with fsio::read_file (file_read.h); what is left
// here is what those two do not cover. Errors are the system's error text
// (strerror); the store adds its own words.
//
// Safe for concurrent use; no state.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace xrn::mailbox_files {

// Creates the folder and any missing parents; an existing folder is fine.
std::expected<void, std::string> create_folder(const std::string& dir);

struct ListError {
    bool while_opening = false;  // the folder could not be opened at all
    std::string text;
};

// The names of the folder's entries ("." and ".." left out), in no order.
std::expected<std::vector<std::string>, ListError> list_folder(const std::string& dir);

// Creates an empty file that must not exist yet and flushes it (and its
// folder) to disk. An existing file counts as done.
std::expected<void, std::string> create_marker(const std::string& path);

// Removes a file. A file that does not exist is an error only when
// `must_exist` is set.
std::expected<void, std::string> remove_file(const std::string& path, bool must_exist);

}  // namespace xrn::mailbox_files

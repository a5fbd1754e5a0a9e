// The file system under the YAPP transfers: the download folder, the
// partial files that received and uploaded data is spooled to, and the
// listing and deletion of received files.
//
// Everything here refuses to follow a symbolic link in the last path
// component: files are created exclusively (O_EXCL, so an existing entry,
// a dangling link included, is never written through), opened without
// following links, and a finished file gets its name as a new hard link,
// which fails rather than replace an existing entry. A partial file
// remembers which file it created and removes its name only while the name
// still refers to that file, so a stale handle never deletes someone
// else's file. The platform's half is yapp_files_posix.cpp.
//
// Errors are the system's error text (strerror). Thread safety: functions
// are safe from any thread; a handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace xrn {

// An error of the file system with the one distinction callers act on.
struct YappFsError {
    bool exists = false;     // the entry is already there (EEXIST)
    bool not_found = false;  // there is no such entry (ENOENT)
    std::string text;        // the system's error text
};

// Which file a name referred to when it was created.
struct YappFileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const YappFileId&, const YappFileId&) = default;
};

// An open file, closed when destroyed. Move-only.
class YappFile {
public:
    YappFile() = default;
    YappFile(int descriptor, YappFileId id) : descriptor_(descriptor), id_(id) {}
    YappFile(const YappFile&) = delete;
    YappFile& operator=(const YappFile&) = delete;
    YappFile(YappFile&& other) noexcept;
    YappFile& operator=(YappFile&& other) noexcept;
    ~YappFile();

    bool is_open() const { return descriptor_ >= 0; }
    YappFileId id() const { return id_; }
    // Writes every byte (retrying short writes).
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
    // One read of at most `size` bytes; 0 at the end of the file.
    std::expected<std::size_t, std::string> read(std::uint8_t* buffer, std::size_t size);
    // Flushes the content to the disk.
    std::expected<void, std::string> sync();
    void close();

private:
    int descriptor_ = -1;
    YappFileId id_{};
};

// The name of a file this process created; the name is removed when the
// handle is destroyed, unless it refers to another file by then. Move-only.
class YappPartialName {
public:
    YappPartialName() = default;
    YappPartialName(std::string path, YappFileId id) : path_(std::move(path)), id_(id) {}
    YappPartialName(const YappPartialName&) = delete;
    YappPartialName& operator=(const YappPartialName&) = delete;
    YappPartialName(YappPartialName&& other) noexcept;
    YappPartialName& operator=(YappPartialName&& other) noexcept;
    ~YappPartialName();

    const std::string& path() const { return path_; }
    YappFileId id() const { return id_; }

private:
    void remove();

    std::string path_;  // empty: nothing to remove
    YappFileId id_{};
};

enum class YappEntryType : std::uint8_t { regular, folder, symlink, other };

// One entry of a folder, as lstat sees it (links are not followed).
struct YappFolderEntry {
    std::string name;
    YappEntryType type = YappEntryType::other;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds
};

// Creates the folder and its parents.
std::expected<void, std::string> yapp_make_folder(const std::string& folder);

// Every entry but "." and ".."; empty when the folder cannot be read.
std::vector<YappFolderEntry> yapp_read_folder(const std::string& folder);

// A new file for writing, created only when no entry has that name.
std::expected<YappFile, YappFsError> yapp_create_new(const std::string& path);

// An existing regular file for reading, not through a symbolic link.
std::expected<YappFile, std::string> yapp_open_for_reading(const std::string& path);

// Gives the file at `existing` the further name `fresh`; fails when `fresh`
// exists in any form. The folder is flushed afterwards.
std::expected<void, YappFsError> yapp_link_new_name(const std::string& existing, const std::string& fresh);

// Removes a folder entry that is not a folder (a symbolic link is removed
// itself, never what it points to).
std::expected<void, YappFsError> yapp_remove_entry(const std::string& path);

// The process id, for names no other running station uses.
std::uint64_t yapp_process_id();

}  // namespace xrn

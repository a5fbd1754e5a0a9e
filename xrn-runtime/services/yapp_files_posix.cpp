// POSIX half of yapp_files.h: open(2) with O_EXCL and O_NOFOLLOW, link(2)
// for the final name (it never replaces an entry), lstat(2) for listings.
#include "xrn-runtime/services/yapp_files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace xrn {

namespace {

std::string system_text(int error) { return std::string(std::strerror(error)); }

// Takes the error number as an argument, so a caller can save errno before its cleanup calls
// overwrite it.
YappFsError fs_error(int error) {
    YappFsError out;
    out.exists = error == EEXIST;
    out.not_found = error == ENOENT;
    out.text = system_text(error);
    return out;
}

// Inode numbers repeat across file systems; only device and inode together identify a file.
YappFileId id_of(const struct stat& info) {
    return YappFileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Works on the text alone: "dl/a.bin" gives "dl", "/a.bin" gives "/", and a bare "a.bin" gives
// ".".
std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Flushes the folder itself, since fsync on a file does not cover the folder entry that names it.
// A failure is not reported: the entry already exists by then.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The -1 left in the source makes its destructor do nothing, so the descriptor has one owner and
// is closed once.
YappFile::YappFile(YappFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), id_(other.id_) {}

YappFile& YappFile::operator=(YappFile&& other) noexcept {
    // Without this test a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        id_ = other.id_;
    }
    return *this;
}

YappFile::~YappFile() { close(); }

void YappFile::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    // Makes a second close, or the destructor after an explicit close, do nothing; the number may
    // belong to another file by then.
    descriptor_ = -1;
}

std::expected<void, std::string> YappFile::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // write may take only part of the bytes, so `done` marks where the next call goes on. An
    // interrupted call is repeated, and a write of 0 bytes becomes an I/O error because the loop
    // would otherwise never end. On failure a part of the data may already be in the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        if (n == 0) return std::unexpected(system_text(EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::size_t, std::string> YappFile::read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(descriptor_, buffer, size);
        // 0 is passed on as the end of the file, not as an error, and fewer bytes than asked for
        // are a normal result.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(system_text(errno));
    }
}

std::expected<void, std::string> YappFile::sync() {
    if (::fsync(descriptor_) != 0) return std::unexpected(system_text(errno));
    return {};
}

// Empties the source's path explicitly, because an empty path is what tells remove() that there is
// nothing to delete.
YappPartialName::YappPartialName(YappPartialName&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), id_(other.id_) {}

YappPartialName& YappPartialName::operator=(YappPartialName&& other) noexcept {
    if (this != &other) {
        // The file this handle held so far loses its name before the handle takes over the other
        // one.
        remove();
        path_ = std::exchange(other.path_, std::string());
        id_ = other.id_;
    }
    return *this;
}

YappPartialName::~YappPartialName() { remove(); }

void YappPartialName::remove() {
    if (path_.empty()) return;
    struct stat info {};
    // Only our own file: the name may have been removed and taken again.
    if (::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && id_of(info) == id_) {
        ::unlink(path_.c_str());
    }
    // The handle gives up the name whether or not it was removed, so a later call does nothing.
    path_.clear();
}

std::expected<void, std::string> yapp_make_folder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    return {};
}

std::vector<YappFolderEntry> yapp_read_folder(const std::string& folder) {
    std::vector<YappFolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Looks the name up relative to the open folder and does not follow links. An entry that
        // vanished since readdir is left out instead of failing the whole listing.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        YappFolderEntry out;
        out.name = name;
        if (S_ISREG(info.st_mode)) {
            out.type = YappEntryType::regular;
        } else if (S_ISDIR(info.st_mode)) {
            out.type = YappEntryType::folder;
        } else if (S_ISLNK(info.st_mode)) {
            out.type = YappEntryType::symlink;
        }
        out.size = static_cast<std::uint64_t>(info.st_size);
        out.modified = static_cast<std::int64_t>(info.st_mtime);
        entries.push_back(std::move(out));
    }
    ::closedir(dir);
    return entries;
}

std::expected<YappFile, YappFsError> yapp_create_new(const std::string& path) {
    // O_EXCL makes the check for an existing entry and the creation one step, so two callers can
    // never both create the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return std::unexpected(fs_error(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close and unlink may change errno. The new file is removed again,
        // since without its id no YappPartialName could look after it.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(fs_error(error));
    }
    return YappFile(fd, id_of(info));
}

std::expected<YappFile, std::string> yapp_open_for_reading(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses everything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(system_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_text(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(system_text(EINVAL));
    }
    return YappFile(fd, id_of(info));
}

std::expected<void, YappFsError> yapp_link_new_name(const std::string& existing, const std::string& fresh) {
    // Flags 0: a link at `existing` is not followed; `fresh` must not exist.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, fresh.c_str(), 0) != 0) {
        return std::unexpected(fs_error(errno));
    }
    // Runs only after the link succeeded, and its outcome does not change the result.
    sync_folder(parent_of(fresh));
    return {};
}

std::expected<void, YappFsError> yapp_remove_entry(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(fs_error(errno));
    return {};
}

std::uint64_t yapp_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace xrn

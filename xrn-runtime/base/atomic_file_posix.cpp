// POSIX atomic save: exclusive temporary file, write, fsync, rename over the
// target, fsync of the folder. The rename is atomic on one file system, and
// the two flushes make the result survive a power loss.
//
// Saves are serialized per temporary-file path inside the process (two
// targets such as "station.conf" and "station.dat" share one temporary file),
// so a temporary file that already exists when the lock is held can only be
// a leftover of a crashed process: it is removed and the create tried again.
#include "xrn-runtime/base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace xrn {
namespace {

std::unexpected<std::string> sys_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

std::mutex& lock_for(const std::string& temp_path) {
    static std::mutex registry_mutex;
    // Never destroyed: saves may still run while static destructors do.
    static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::lock_guard guard(registry_mutex);
    auto& slot = (*registry)[temp_path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> create_folders(const std::string& folder) {
    if (folder.empty() || is_directory(folder)) return {};
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        const std::string prefix = folder.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0755) != 0) {
            const int err = errno;
            if (err == EEXIST && is_directory(prefix)) continue;
            return sys_error(err);
        }
    }
    return {};
}

std::expected<int, std::string> create_temp(const std::string& temp, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        const int err = errno;
        // Only a crashed save can have left this file: ours are serialized.
        if (err == EEXIST && attempt == 0 && ::unlink(temp.c_str()) == 0) continue;
        return sys_error(err);
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> sync_and_close(int fd) {
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return sys_error(err);
    }
    if (::close(fd) != 0) return sys_error(errno);
    return {};
}

std::expected<void, std::string> sync_folder_of(const std::string& path) {
    const std::string parent = parent_of(path);
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sys_error(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the rename itself has happened.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) return sys_error(err);
    return {};
}

// Runs `fill` on a fresh exclusive temporary file and moves it over `target`.
// The temporary file is removed on any failure before the rename.
template <typename Fill>
std::expected<void, std::string> replace_through_temp(const std::string& target, const std::string& temp,
                                                      mode_t mode, Fill&& fill) {
    std::lock_guard guard(lock_for(temp));
    auto fd = create_temp(temp, mode);
    if (!fd) return std::unexpected(fd.error());
    auto result = fill(*fd);
    if (result) {
        result = sync_and_close(*fd);
    } else {
        ::close(*fd);
    }
    if (result && ::rename(temp.c_str(), target.c_str()) != 0) result = sys_error(errno);
    if (!result) {
        ::unlink(temp.c_str());
        return result;
    }
    return sync_folder_of(target);
}

}  // namespace

std::expected<void, std::string> save_file_atomically(const std::string& path, std::string_view bytes,
                                                      FileAccess access) {
    if (auto made = create_folders(parent_of(path)); !made) return made;
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    return replace_through_temp(path, path_with_extension(path, "station-tmp"), mode,
                                [&](int fd) { return write_all(fd, bytes); });
}

std::expected<std::optional<std::string>, std::string> make_backup_copy(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::string>{};
    const int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return sys_error(errno);
    const std::string backup = path_with_extension(path, "bak");
    const mode_t mode = st.st_mode & 0777;
    auto copied = replace_through_temp(backup, path_with_extension(path, "bak-tmp"), mode,
                                       [&](int fd) -> std::expected<void, std::string> {
        // The umask must not widen or narrow what the source allows.
        if (::fchmod(fd, mode) != 0) return sys_error(errno);
        char buf[65536];
        while (true) {
            const ssize_t n = ::read(src, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return sys_error(errno);
            }
            if (n == 0) return {};
            if (auto w = write_all(fd, std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
        }
    });
    ::close(src);
    if (!copied) return std::unexpected(copied.error());
    return std::optional<std::string>(backup);
}

}  // namespace xrn

// POSIX side of the mailbox folder operations. Descriptors are close-on-exec
// because the station starts child processes.
#include "xrn-runtime/services/mailbox_files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xrn::mailbox_files {
namespace {

// Creates and lists folders and adds or removes small files through direct system calls, keeping
// no state between calls. A reported failure carries the strerror text of the call that failed, so
// errno is copied before any cleanup call can overwrite it. A result that is already in place,
// such as an existing folder or marker, counts as success.
std::string sys_text(int err) { return std::strerror(err); }

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// Tries mkdir on ever longer prefixes: "/a/b" gives "/a", then the whole path once find returns
// npos, which also ends the loop. Searching from pos + 1 steps over a leading slash.
std::expected<void, std::string> create_folder(const std::string& dir) {
    if (dir.empty() || is_directory(dir)) return {};
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        const std::string prefix = dir.substr(0, pos);
        // A doubled slash, as in "a//b", yields the prefix "a/", whose folder the step before has
        // already handled.
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0755) != 0) {
            const int err = errno;
            // A file in the way of a parent shows at the next step as "Not
            // a directory"; only the folder itself being a file ends here.
            if (err == EEXIST && (is_directory(prefix) || prefix.size() < dir.size())) continue;
            return std::unexpected(sys_text(err));
        }
    }
    return {};
}

std::expected<std::vector<std::string>, ListError> list_folder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ListError{true, sys_text(errno)});
    // On success the stream owns fd and closedir closes it; only the failure path below closes fd
    // itself.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(ListError{true, sys_text(err)});
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only a previously cleared
        // errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            const int err = errno;
            ::closedir(folder);
            if (err != 0) return std::unexpected(ListError{false, sys_text(err)});
            return names;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
}

std::expected<void, std::string> create_marker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return std::unexpected(sys_text(errno));
    }
    // The unlink after a failed flush matters: a leftover file would make the next call report
    // success through EEXIST.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(sys_text(err));
    }
    if (::close(fd) != 0) return std::unexpected(sys_text(errno));
    // The marker is the only record of the read state: make its name durable.
    const int dir_fd = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::expected<void, std::string> remove_file(const std::string& path, bool must_exist) {
    if (::unlink(path.c_str()) == 0) return {};
    if (errno == ENOENT && !must_exist) return {};
    return std::unexpected(sys_text(errno));
}

}  // namespace xrn::mailbox_files

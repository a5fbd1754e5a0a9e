// POSIX whole-file read. Interrupted reads are retried; descriptors are
// close-on-exec because the station starts child processes.
#include "xrn-runtime/base/file_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xrn::fsio {

// Reads a file in blocks of up to 64 KiB until read returns 0, so no size is needed beforehand and
// an empty file gives an empty string, not an error.
std::expected<std::string, ReadError> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(ReadError{err == ENOENT, std::strerror(err)});
    }
    std::string data;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return std::unexpected(ReadError{false, std::strerror(err)});
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // Any stat failure gives false, so a path below an unsearchable directory also counts as
    // absent.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace xrn::fsio

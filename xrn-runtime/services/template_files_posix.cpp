// POSIX half of template_files.h. The file is opened non-blocking so that a
// FIFO left in the folder cannot stall the station's start.
#include "xrn-runtime/services/template_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace xrn::template_files {

std::expected<std::string, ReadError> read_prefix(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(ReadError{true, err == ENOENT, std::strerror(err)});
    }
    std::string data(max_bytes, '\0');
    std::size_t have = 0;
    while (have < max_bytes) {
        const ssize_t n = ::read(fd, data.data() + have, max_bytes - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;  // an empty FIFO: nothing to read
            const int err = errno;
            ::close(fd);
            return std::unexpected(ReadError{false, false, std::strerror(err)});
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(have);
    return data;
}

}  // namespace xrn::template_files

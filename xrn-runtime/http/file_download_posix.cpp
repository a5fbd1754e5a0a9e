// POSIX half of file_download.h: open with O_NOFOLLOW and O_NONBLOCK (a FIFO
// must not hold the worker in open), then fstat on the descriptor.
#include "xrn-runtime/http/file_download.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace xrn {

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), length_(other.length_) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        length_ = other.length_;
    }
    return *this;
}

DownloadFile::~DownloadFile() { close(); }

void DownloadFile::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

std::expected<std::size_t, std::string> DownloadFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(descriptor_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
    }
}

std::expected<DownloadFile, DownloadOpenError> download_file_open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ELOOP: the last component is a symbolic link.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
            return std::unexpected(DownloadOpenError::not_found);
        }
        return std::unexpected(DownloadOpenError::failed);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return std::unexpected(DownloadOpenError::failed);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(DownloadOpenError::not_found);
    }
    return DownloadFile(fd, static_cast<std::uint64_t>(info.st_size));
}

}  // namespace xrn

// POSIX half of profile_lock.h: open(O_CLOEXEC) and flock(LOCK_EX | LOCK_NB).
#include "xrn-runtime/runtime/profile_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace xrn {

// The moved-from lock is left at -1, so its destructor closes nothing and one object owns the
// descriptor.
ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed first, or its file would stay locked with no owner; the
        // self check above keeps this from closing the lock being moved.
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ProfileLock::~ProfileLock() { release(); }

void ProfileLock::release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

std::expected<ProfileLock, std::string> profile_lock_take(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // From here a refused flock also closes the descriptor, after the error text has been built
    // from errno.
    ProfileLock lock(fd);
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(std::string(std::strerror(errno)));
    return lock;
}

}  // namespace xrn

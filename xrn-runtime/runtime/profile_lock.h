// The per-profile lock file ".station.lock": one running station per
// profile folder, also within one process.
//
// The lock is an exclusive flock on an open, close-on-exec descriptor; a
// record (fcntl) lock would not conflict inside one process, and an
// inherited descriptor would keep a profile locked after the station ended.
// Nothing is ever written into the file; holding it open is the lock, and
// closing it (destroying the ProfileLock) releases it.
//
// Thread safety: the functions are safe from any thread; a ProfileLock is
// owned by one thread at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace xrn {

inline constexpr std::string_view kProfileLockFileName = ".station.lock";

class ProfileLock {
public:
    ProfileLock() = default;
    explicit ProfileLock(int descriptor) : descriptor_(descriptor) {}
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;
    ProfileLock(ProfileLock&& other) noexcept;
    ProfileLock& operator=(ProfileLock&& other) noexcept;
    ~ProfileLock();

    bool held() const { return descriptor_ >= 0; }
    void release();

private:
    int descriptor_ = -1;
};

// Opens (creating, never truncating) and locks the file without waiting.
// The error is the system's text alone; the caller words the refusal.
std::expected<ProfileLock, std::string> profile_lock_take(const std::string& path);

}  // namespace xrn

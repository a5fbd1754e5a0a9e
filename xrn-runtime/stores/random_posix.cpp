// Random bytes on Linux: getrandom(2) on the blocking pool, so nothing is
// drawn before the kernel's generator is seeded. Short reads (requests over
// 256 bytes) and interrupted calls are continued.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "xrn-runtime/stores/random_bytes.h"

namespace xrn {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace xrn

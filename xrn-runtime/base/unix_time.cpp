// The system clock read as whole Unix seconds.
#include "xrn-runtime/base/unix_time.h"

#include <chrono>

namespace xrn {

std::uint64_t unix_time_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace xrn

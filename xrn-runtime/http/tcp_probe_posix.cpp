// The TCP test's connection, closed at once on POSIX.
#include "xrn-runtime/http/tcp_probe.h"

#include <unistd.h>

namespace xrn {

std::expected<void, std::string> tcp_probe_connect(const TcpAddress& address,
                                                   std::chrono::milliseconds timeout) {
    auto fd = tcp_connect_socket(address, std::chrono::steady_clock::now() + timeout);
    if (!fd) return std::unexpected(std::move(fd.error().text));
    ::close(*fd);
    return {};
}

}  // namespace xrn

// The platform half of the hardware API's TCP test: resolve "host:port" to
// socket addresses, and try one address with a time-out. The test's own
// rules (one deadline, how many addresses, what counts as success) stay in
// the hardware API.
//
// Thread safety: plain functions, safe from any thread; both block (the
// name lookup, the connect up to its time-out).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace xrn {

// One resolved address as opaque bytes (the system's socket address).
struct TcpProbeAddress {
    int family = 0;
    alignas(16) std::array<std::uint8_t, 128> bytes{};
    std::size_t length = 0;
};

// The addresses of "host:port" in the resolver's order. The host may be a
// name, an IPv4 address or an IPv6 address in brackets; the port is an
// optional '+' and decimal digits up to 65535. Errors: "invalid socket
// address" (no port), "invalid port value", or "failed to lookup address
// information: " and the resolver's text.
std::expected<std::vector<TcpProbeAddress>, std::string> tcp_probe_resolve(std::string_view host_port);

// Connects to `address` within `timeout` and closes the connection at once;
// no byte is sent. The error is the system's text.
std::expected<void, std::string> tcp_probe_connect(const TcpProbeAddress& address,
                                                   std::chrono::milliseconds timeout);

}  // namespace xrn

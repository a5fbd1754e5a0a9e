// Resolving "host:port" and connecting one TCP socket before a deadline: the
// steps the TNC's TCP transport and the hardware API's TCP test share. The
// rules around them (which deadline, how many addresses, what a failure
// shows) stay with each caller.
//
// Thread safety: plain functions, safe from any thread; both block (the
// name lookup, the connect until its deadline).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "xrn-tnc/io_error.h"

namespace xrn {

// One resolved address: the system's socket address as opaque bytes, with
// the family, socket type and protocol to open a socket for it.
struct TcpAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  alignas(16) std::array<std::uint8_t, 128> bytes{};
  std::size_t length = 0;
};

// The addresses of "host:port" in the resolver's order. The host may be a
// name, an IPv4 address or an IPv6 address in brackets; the port is an
// optional '+' and decimal digits (leading zeros allowed) up to 65535, the
// forms the configuration accepts. Errors: "invalid socket address" (no
// port) and "invalid port value", both invalid-input; "failed to lookup
// address information: " and the resolver's text (other).
std::expected<std::vector<TcpAddress>, IoError> tcp_resolve(std::string_view host_port);

// Connects a new socket to `address` before `deadline`. The socket comes
// back connected, non-blocking and close-on-exec; the caller owns it.
// Errors: the system's (strerror text), or "connection timed out"
// (timed-out) when the deadline passes first.
std::expected<int, IoError> tcp_connect_socket(const TcpAddress& address,
                                               std::chrono::steady_clock::time_point deadline);

}  // namespace xrn

// An IPv4 or IPv6 address with a port, as plain data, so that code above the
// platform layer can name a listener's address without system headers.
//
// Thread safety: a value type; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace xrn {

struct SocketAddress {
    bool ipv6 = false;
    // IPv4 uses the first 4 bytes; both in network order.
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
};

inline SocketAddress socket_address_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                       std::uint8_t d, std::uint16_t port) {
    SocketAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    address.port = port;
    return address;
}

// The address alone: dotted IPv4, or IPv6 in the RFC 5952 short form.
std::string socket_address_host_text(const SocketAddress& address);

// "127.0.0.1:8080" or "[::1]:8080".
std::string socket_address_text(const SocketAddress& address);

// True for 127.0.0.0/8 and for ::1 exactly.
bool socket_address_is_loopback(const SocketAddress& address);

inline bool operator==(const SocketAddress& a, const SocketAddress& b) {
    return a.ipv6 == b.ipv6 && a.port == b.port &&
           (a.ipv6 ? a.bytes == b.bytes
                   : (a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] &&
                      a.bytes[2] == b.bytes[2] && a.bytes[3] == b.bytes[3]));
}

}  // namespace xrn

// Text forms of socket addresses (the Host allow-list is built from them).
#include "xrn-runtime/station/socket_address.h"

#include <gtest/gtest.h>

namespace xrn {
namespace {

// Builds an address from 16-bit groups written as in the text form. At most eight fit in the 16
// bytes, and each is stored high byte first: 0x2001 becomes 0x20, 0x01.
SocketAddress v6(std::initializer_list<unsigned> groups, std::uint16_t port) {
    SocketAddress address;
    address.ipv6 = true;
    address.port = port;
    int i = 0;
    for (unsigned g : groups) {
        address.bytes[2 * i] = static_cast<std::uint8_t>(g >> 8);
        address.bytes[2 * i + 1] = static_cast<std::uint8_t>(g & 0xff);
        ++i;
    }
    return address;
}

TEST(SocketAddress, TextForms) {
    // The longest run of two or more zero groups becomes "::". In fe80:0:0:0:abcd:0:0:0 both runs
    // have three groups, so the first is shortened and the second is written out. IPv6 text is
    // bracketed to keep the port's colon apart.
    const std::pair<SocketAddress, const char*> cases[] = {
        {socket_address_v4(127, 0, 0, 1, 8080), "127.0.0.1:8080"},
        {socket_address_v4(0, 0, 0, 0, 0), "0.0.0.0:0"},
        {socket_address_v4(192, 168, 10, 255, 65535), "192.168.10.255:65535"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}, 80), "[::1]:80"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}, 1), "[::]:1"},
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x1}, 1), "[2001:db8::1]:1"},
        {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}, 1), "[2001:db8:0:1::1]:1"},  // one zero group stays
        {v6({1, 0, 0, 2, 0, 0, 3, 4}, 1), "[1::2:0:0:3:4]:1"},               // the first of equal runs
        {v6({0xfe80, 0, 0, 0, 0xabcd, 0, 0, 0}, 1), "[fe80::abcd:0:0:0]:1"},
        {v6({1, 2, 3, 4, 5, 6, 7, 0}, 1), "[1:2:3:4:5:6:7:0]:1"},
    };
    for (const auto& [address, text] : cases) EXPECT_EQ(socket_address_text(address), text);
}

TEST(SocketAddress, Loopback) {
    EXPECT_TRUE(socket_address_is_loopback(socket_address_v4(127, 0, 0, 1, 1)));
    // The whole 127.x.x.x block counts, not just 127.0.0.1.
    EXPECT_TRUE(socket_address_is_loopback(socket_address_v4(127, 9, 9, 9, 1)));
    EXPECT_FALSE(socket_address_is_loopback(socket_address_v4(10, 0, 0, 1, 1)));
    EXPECT_TRUE(socket_address_is_loopback(v6({0, 0, 0, 0, 0, 0, 0, 1}, 1)));
    EXPECT_FALSE(socket_address_is_loopback(v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}, 1)));
}

}  // namespace
}  // namespace xrn

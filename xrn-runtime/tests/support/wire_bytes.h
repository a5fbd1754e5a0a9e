// Byte strings for the codec tests, written independently of the code under
// test: the wire form of one AX.25 address, and pieces joined in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace xrn::testing {

using Bytes = std::vector<std::uint8_t>;

// Six letters (padded with spaces) shifted left by one, then the SSID byte
// with its reserved bits set, the H bit and the end-of-address bit.
inline Bytes wire(const std::string& call, int ssid, bool high = false, bool last = false) {
    Bytes out;
    std::string padded = call;
    padded.resize(6, ' ');
    for (char c : padded) out.push_back(static_cast<std::uint8_t>(c << 1));
    out.push_back(static_cast<std::uint8_t>(0x60 | (ssid << 1) | (high ? 0x80 : 0) | (last ? 1 : 0)));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace xrn::testing

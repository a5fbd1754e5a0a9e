// Portable helpers over the platform's random source: hex text of bytes and
// random hex tokens.
#include <vector>

#include "xrn-runtime/stores/random_bytes.h"

namespace xrn {

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::expected<std::string, std::string> random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (auto ok = random_bytes(bytes); !ok) return std::unexpected(ok.error());
    return hex_text(bytes);
}

}  // namespace xrn

// BLE profile form check. The inline decoder here mirrors the one the TNC
// transport uses to start the bridge; it stays private so that the two
// libraries never define the same symbol.
#include "xrn-runtime/config/ble_profile.h"

#include <optional>
#include <string>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode_inline_profile(std::string_view text) {
    constexpr std::string_view prefix = "gatt:";
    if (!text.starts_with(prefix)) return std::nullopt;
    if (text.size() < 7 || text.size() > 8197 || text.size() % 2 == 0) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    for (char c : digits) {
        if (static_cast<unsigned char>(c) >= 128) return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]);
        const int lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (!utf8_is_valid(bytes) || bytes.front() != '{' || bytes.back() != '}' ||
        bytes.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

bool ble_profile_is_valid(std::string_view text) {
    if (!utf8_is_valid(text) || config_text::has_control_char(text)) return false;
    if (text.starts_with('/')) return true;
    return decode_inline_profile(text).has_value();
}

}  // namespace xrn

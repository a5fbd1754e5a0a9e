// 128-bit UUIDs: reading the accepted text forms and writing the standard one.
// Pure functions.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace xrn::ble {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Uuid&) const = default;
};

// Hyphenated 8-4-4-4-12 (either case), the 32 digits alone, the hyphenated
// form in braces, or behind "urn:uuid:". The error is a description of the
// fault (a character, the group count, a group's length, the length).
std::expected<Uuid, std::string> uuid_parse(std::string_view text);

// Lower case, hyphenated: 36 characters.
std::string uuid_text(const Uuid& uuid);

// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

}  // namespace xrn::ble

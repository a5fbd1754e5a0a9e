// Text helpers of the settings readers: Unicode white space, line
// splitting and IP address texts.
//
// The settings files are UTF-8 (checked with utf8_is_valid of
// xrn-engine/utf8_text.h); these helpers decode just enough of it to trim
// Unicode white space, count characters and find control characters (C0,
// DEL and C1). Pure functions; safe for concurrent use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xrn::config_text {

// Code points U+0000..U+001F and U+007F..U+009F. Text must be valid UTF-8.
bool has_control_char(std::string_view text);

// Number of Unicode scalar values. Text must be valid UTF-8.
std::size_t char_count(std::string_view text);

// Unicode white space (xrn-engine/utf8_text.h) at both ends, or between
// the parts.
std::string_view trim(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);

// The text without one UTF-8 byte-order mark at its very start. Editors on
// other systems write that mark; left in place it becomes part of the first
// key, which then reads like a known key in an error message.
std::string_view skip_utf8_bom(std::string_view text);

// Lines ended by LF; a CR right before the LF is dropped. A final LF does not
// start another line.
std::vector<std::string_view> split_lines(std::string_view text);

std::string ascii_upper(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

// Dotted decimal, four octets 0..255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::string format_ipv4(const std::array<std::uint8_t, 4>& ip);

// RFC 4291 text forms (with "::" and a trailing dotted quad); no zone index.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);
// RFC 5952 form: lower case, the longest run of two or more zero groups as "::".
std::string format_ipv6(const std::array<std::uint8_t, 16>& ip);

}  // namespace xrn::config_text

// The station's one source of secret random bytes (API token, salts, session
// tokens, initial passwords, link-test keys, update-check id). Every caller
// goes through here so that the platform's secure generator is used in one
// place only (random_posix.cpp on Linux).
//
// Thread safety: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace xrn {

// Fills `out` from the system's cryptographically secure random source, or
// gives the system's error text.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// Each byte as two lowercase hexadecimal digits, in order, no separator.
std::string hex_text(std::span<const std::uint8_t> bytes);

// `count` random bytes as 2 * count lowercase hexadecimal digits.
std::expected<std::string, std::string> random_hex(std::size_t count);

}  // namespace xrn

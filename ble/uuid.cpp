// UUID text forms. Faults are described the way a reader of the text needs
// them: the first bad character with its 1-based place, then the shape.
#include "ble/uuid.h"

#include <cstdio>
#include <vector>

namespace xrn::ble {
namespace {

std::string describe_fault(std::string_view body, std::size_t offset) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (hex_value(c) < 0 && c != '-') {
      char buf[160];
      const unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F) {
        std::snprintf(buf, sizeof buf,
                      "invalid character: expected an optional prefix of `urn:uuid:` followed by "
                      "[0-9a-fA-F-], found `%c` at %zu",
                      c, i + offset + 1);
      } else {
        std::snprintf(buf, sizeof buf,
                      "invalid character: expected an optional prefix of `urn:uuid:` followed by "
                      "[0-9a-fA-F-], found byte 0x%02x at %zu",
                      u, i + offset + 1);
      }
      return buf;
    }
  }
  std::vector<std::size_t> groups{0};
  for (char c : body) {
    if (c == '-') {
      groups.push_back(0);
    } else {
      ++groups.back();
    }
  }
  char buf[128];
  if (groups.size() == 1) {
    std::snprintf(buf, sizeof buf, "invalid length: expected length 32 for simple format, found %zu",
                  body.size());
    return buf;
  }
  if (groups.size() != 5) {
    std::snprintf(buf, sizeof buf, "invalid group count: expected 5, found %zu", groups.size());
    return buf;
  }
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 5; ++g) {
    if (groups[g] != kLengths[g]) {
      std::snprintf(buf, sizeof buf, "invalid group length in group %zu: expected %zu, found %zu", g,
                    kLengths[g], groups[g]);
      return buf;
    }
  }
  return "failed to parse a UUID";
}

bool read_digits(std::string_view digits, Uuid& out) {
  if (digits.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool read_hyphenated(std::string_view text, Uuid& out) {
  if (text.size() != 36) return false;
  std::string digits;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place) digits += text[i];
  }
  return read_digits(digits, out);
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<Uuid, std::string> uuid_parse(std::string_view text) {
  Uuid out;
  std::string_view body = text;
  std::size_t offset = 0;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    offset = 9;
    if (read_hyphenated(body, out)) return out;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
    if (read_hyphenated(body, out)) return out;
  } else if (body.size() == 32) {
    if (read_digits(body, out)) return out;
  } else if (read_hyphenated(body, out)) {
    return out;
  }
  return std::unexpected(describe_fault(body, offset));
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid.bytes[i] >> 4];
    out += kHex[uuid.bytes[i] & 15];
  }
  return out;
}

}  // namespace xrn::ble

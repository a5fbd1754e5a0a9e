// The profile reader: a strict JSON reader for the one shape a profile has.
//
// It reads the bytes once, left to right, and stops at the first fault. The
// messages and the place of each fault follow one model: the place is the
// count of bytes read on the current line (a fault found by looking at the
// next byte counts that byte too), so a stray first byte is line 1, column
// 1. Errors of a value's type carry a short description of what was found.
#include "ble/profile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

#include "xrn-engine/utf8_text.h"

namespace xrn::ble {
namespace {

constexpr std::array<std::string_view, 8> kFields = {"device", "service",  "rx",    "tx",
                                                     "response", "pair", "chunk", "interval_ms"};

// A number as the reader found it.
struct Unsigned { std::uint64_t v; };
struct Signed { std::int64_t v; };
struct Float { double v; };
using Number = std::variant<Unsigned, Signed, Float>;

// Shortest text that reads back as the same double, laid out without an
// exponent for moderate magnitudes and with ".0" on whole numbers.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  int precision = 1;
  for (; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string text = buf;
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const std::size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out = digits + std::string(point - length, '0') + ".0";
    } else {
      out = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else if (point > -5 && point <= 0) {
    out = "0." + std::string(-point, '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return sign + out;
}

std::string describe_number(const Number& n) {
  if (const auto* u = std::get_if<Unsigned>(&n)) return "integer `" + std::to_string(u->v) + "`";
  if (const auto* s = std::get_if<Signed>(&n)) return "integer `" + std::to_string(s->v) + "`";
  return "floating point `" + float_text(std::get<Float>(n).v) + "`";
}

std::string json_quoted(std::string_view s) { return ble_quoted(s); }

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::expected<Profile, BleError> read() {
    auto peek = skip_white();
    if (!peek) return std::unexpected(peek_error("EOF while parsing a value"));
    std::expected<Profile, BleError> value;
    if (*peek == '{') {
      ++index_;
      auto ret = read_map();
      auto end = end_map();
      value = !ret ? std::move(ret) : (!end ? std::unexpected(end.error()) : std::move(ret));
    } else if (*peek == '[') {
      ++index_;
      auto ret = read_seq();
      auto end = end_seq();
      value = !ret ? std::move(ret) : (!end ? std::unexpected(end.error()) : std::move(ret));
    } else {
      value = std::unexpected(peek_invalid_type("struct Profile"));
    }
    if (!value) return std::unexpected(fix(std::move(value.error())));
    if (auto rest = skip_white()) return std::unexpected(peek_error("trailing characters"));
    return value;
  }

 private:
  std::string_view data_;
  std::size_t index_ = 0;

  BleError at(std::size_t i, std::string message) const {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < i && k < data_.size(); ++k) {
      if (data_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return ble_json_error(std::move(message), line, column);
  }
  BleError error(std::string message) const { return at(index_, std::move(message)); }
  BleError peek_error(std::string message) const {
    return at(std::min(data_.size(), index_ + 1), std::move(message));
  }
  // A fault found by a value check: placed where the reader now stands.
  static BleError unplaced(std::string message) { return ble_json_error(std::move(message), 0, 0); }
  BleError fix(BleError e) const {
    if (e.kind == BleErrorKind::Json && e.line == 0) return error(std::move(e.message));
    return e;
  }

  std::optional<char> peek() const {
    if (index_ < data_.size()) return data_[index_];
    return std::nullopt;
  }
  std::optional<char> skip_white() {
    while (index_ < data_.size()) {
      const char c = data_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }

  std::expected<void, BleError> ident(std::string_view rest) {
    for (char want : rest) {
      if (index_ >= data_.size()) return std::unexpected(error("EOF while parsing a value"));
      const char c = data_[index_++];
      if (c != want) return std::unexpected(error("expected ident"));
    }
    return {};
  }

  std::expected<std::uint16_t, BleError> hex4() {
    if (index_ + 4 > data_.size()) {
      index_ = data_.size();
      return std::unexpected(error("EOF while parsing a string"));
    }
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_value(data_[index_++]);
      if (d < 0) return std::unexpected(error("invalid escape"));
      v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(v);
  }

  // After the opening quote; leaves the reader after the closing quote.
  std::expected<std::string, BleError> string_body() {
    std::string out;
    while (true) {
      if (index_ >= data_.size()) return std::unexpected(error("EOF while parsing a string"));
      const char c = data_[index_];
      if (c == '"') {
        ++index_;
        if (!utf8_is_valid(out)) return std::unexpected(error("invalid unicode code point"));
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        ++index_;
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      ++index_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (index_ >= data_.size()) return std::unexpected(error("EOF while parsing a string"));
      const char e = data_[index_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto n = hex4();
          if (!n) return std::unexpected(n.error());
          char32_t code = *n;
          if (code >= 0xDC00 && code <= 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (index_ >= data_.size() || data_[index_] != '\\') {
              if (index_ < data_.size()) ++index_;
              return std::unexpected(error("unexpected end of hex escape"));
            }
            ++index_;
            if (index_ >= data_.size() || data_[index_] != 'u') {
              if (index_ < data_.size()) ++index_;
              return std::unexpected(error("unexpected end of hex escape"));
            }
            ++index_;
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          utf8_append(out, code);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
    }
  }

  std::expected<Number, BleError> number_after_significand(bool positive, std::uint64_t significand,
                                                           std::size_t start) {
    const auto p = peek();
    if (p == '.' || p == 'e' || p == 'E') {
      if (p == '.') {
        ++index_;
        bool digit = false;
        while (index_ < data_.size() && data_[index_] >= '0' && data_[index_] <= '9') ++index_, digit = true;
        if (!digit) {
          if (index_ < data_.size()) return std::unexpected(peek_error("invalid number"));
          return std::unexpected(peek_error("EOF while parsing a value"));
        }
      }
      if (peek() == 'e' || peek() == 'E') {
        ++index_;
        if (peek() == '+' || peek() == '-') ++index_;
        if (index_ >= data_.size()) return std::unexpected(error("EOF while parsing a value"));
        const char c = data_[index_++];
        if (c < '0' || c > '9') return std::unexpected(error("invalid number"));
        while (index_ < data_.size() && data_[index_] >= '0' && data_[index_] <= '9') ++index_;
      }
      return float_from(start);
    }
    if (positive) return Number{Unsigned{significand}};
    if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return Number{Float{-static_cast<double>(significand)}};
    }
    return Number{Signed{static_cast<std::int64_t>(0 - significand)}};
  }

  std::expected<Number, BleError> float_from(std::size_t start) {
    const std::string text(data_.substr(start, index_ - start));
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v)) return std::unexpected(error("number out of range"));
    return Number{Float{v}};
  }

  // At the first digit (after a '-' when negative).
  std::expected<Number, BleError> integer(bool positive, std::size_t start) {
    if (index_ >= data_.size()) return std::unexpected(error("EOF while parsing a value"));
    const char first = data_[index_++];
    if (first == '0') {
      const auto p = peek();
      if (p && *p >= '0' && *p <= '9') return std::unexpected(peek_error("invalid number"));
      return number_after_significand(positive, 0, start);
    }
    if (first < '1' || first > '9') return std::unexpected(error("invalid number"));
    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    while (true) {
      const auto p = peek();
      if (!p || *p < '0' || *p > '9') return number_after_significand(positive, significand, start);
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too long for an integer: read on as a floating-point number.
        while (peek() && *peek() >= '0' && *peek() <= '9') ++index_;
        return number_after_significand_float(start);
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  }

  std::expected<Number, BleError> number_after_significand_float(std::size_t start) {
    auto n = number_after_significand(true, 0, start);
    if (!n) return n;
    if (std::holds_alternative<Float>(*n)) return n;
    return float_from(start);
  }

  std::expected<Number, BleError> any_number() {
    const std::size_t start = index_;
    if (peek() == '-') {
      ++index_;
      return integer(false, start);
    }
    return integer(true, start);
  }

  // What stands at the reader, for a value of the wrong type.
  BleError peek_invalid_type(std::string_view expected) {
    const auto invalid = [&](const std::string& found) {
      return fix(unplaced("invalid type: " + found + ", expected " + std::string(expected)));
    };
    const char c = peek().value_or('\0');
    switch (c) {
      case 'n': {
        ++index_;
        if (auto r = ident("ull"); !r) return r.error();
        return invalid("null");
      }
      case 't': {
        ++index_;
        if (auto r = ident("rue"); !r) return r.error();
        return invalid("boolean `true`");
      }
      case 'f': {
        ++index_;
        if (auto r = ident("alse"); !r) return r.error();
        return invalid("boolean `false`");
      }
      case '"': {
        ++index_;
        auto s = string_body();
        if (!s) return s.error();
        return invalid("string " + json_quoted(*s));
      }
      case '[': return invalid("sequence");
      case '{': return invalid("map");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          auto n = any_number();
          if (!n) return n.error();
          return invalid(describe_number(*n));
        }
        return peek_error("expected value");
    }
  }

  std::expected<std::string, BleError> read_string_value(std::string_view expected) {
    auto p = skip_white();
    if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*p != '"') return std::unexpected(peek_invalid_type(expected));
    ++index_;
    return string_body();
  }

  std::expected<Uuid, BleError> read_uuid() {
    auto s = read_string_value("a formatted UUID string");
    if (!s) return std::unexpected(s.error());
    auto uuid = uuid_parse(*s);
    if (!uuid) return std::unexpected(error("UUID parsing failed: " + uuid.error()));
    return *uuid;
  }

  std::expected<bool, BleError> read_bool() {
    auto p = skip_white();
    if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*p == 't' || *p == 'f') {
      ++index_;
      if (auto r = ident(*p == 't' ? "rue" : "alse"); !r) return std::unexpected(r.error());
      return *p == 't';
    }
    return std::unexpected(peek_invalid_type("a boolean"));
  }

  std::expected<std::uint64_t, BleError> read_unsigned(std::string_view expected) {
    auto p = skip_white();
    if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*p != '-' && (*p < '0' || *p > '9')) return std::unexpected(peek_invalid_type(expected));
    auto n = any_number();
    if (!n) return std::unexpected(n.error());
    if (const auto* u = std::get_if<Unsigned>(&*n)) return u->v;
    if (std::holds_alternative<Signed>(*n)) {
      return std::unexpected(error("invalid value: " + describe_number(*n) + ", expected " + std::string(expected)));
    }
    return std::unexpected(error("invalid type: " + describe_number(*n) + ", expected " + std::string(expected)));
  }

  // One field's value into the profile.
  std::expected<void, BleError> read_field(std::size_t field, Profile& p) {
    switch (field) {
      case 0: {
        auto s = read_string_value("a string");
        if (!s) return std::unexpected(s.error());
        p.device = std::move(*s);
        return {};
      }
      case 1:
      case 2:
      case 3: {
        auto u = read_uuid();
        if (!u) return std::unexpected(u.error());
        (field == 1 ? p.service : field == 2 ? p.rx : p.tx) = *u;
        return {};
      }
      case 4:
      case 5: {
        auto b = read_bool();
        if (!b) return std::unexpected(b.error());
        (field == 4 ? p.response : p.pair) = *b;
        return {};
      }
      default: {
        auto n = read_unsigned(field == 6 ? "usize" : "u64");
        if (!n) return std::unexpected(n.error());
        (field == 6 ? p.chunk : p.interval_ms) = *n;
        return {};
      }
    }
  }

  std::expected<Profile, BleError> read_map() {
    Profile p;
    std::array<bool, 8> seen{};
    bool first = true;
    while (true) {
      auto c = skip_white();
      if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*c == '}') break;
      if (!first) {
        if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++index_;
        c = skip_white();
      }
      first = false;
      if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
      if (*c == '}') return std::unexpected(peek_error("trailing comma"));
      if (*c == ',') return std::unexpected(peek_error("trailing comma"));
      if (*c != '"') return std::unexpected(peek_error("key must be a string"));
      ++index_;
      auto key = string_body();
      if (!key) return std::unexpected(key.error());
      const auto it = std::find(kFields.begin(), kFields.end(), *key);
      if (it == kFields.end()) {
        std::string message = "unknown field `" + *key + "`, expected one of ";
        for (std::size_t i = 0; i < kFields.size(); ++i) {
          if (i) message += ", ";
          message += "`" + std::string(kFields[i]) + "`";
        }
        return std::unexpected(unplaced(std::move(message)));
      }
      const auto field = static_cast<std::size_t>(it - kFields.begin());
      if (seen[field]) return std::unexpected(unplaced("duplicate field `" + *key + "`"));
      const auto colon = skip_white();
      if (!colon) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*colon != ':') return std::unexpected(peek_error("expected `:`"));
      ++index_;
      if (auto r = read_field(field, p); !r) return std::unexpected(r.error());
      seen[field] = true;
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i]) return std::unexpected(unplaced("missing field `" + std::string(kFields[i]) + "`"));
    }
    return p;
  }

  std::expected<void, BleError> end_map() {
    const auto c = skip_white();
    if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c == '}') {
      ++index_;
      return {};
    }
    if (*c == ',') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }

  std::expected<Profile, BleError> read_seq() {
    Profile p;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto c = skip_white();
      if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
      if (*c == ']') {
        return std::unexpected(
            unplaced("invalid length " + std::to_string(i) + ", expected struct Profile with 8 elements"));
      }
      if (i > 0) {
        if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++index_;
        c = skip_white();
        if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*c == ']') return std::unexpected(peek_error("trailing comma"));
      }
      if (auto r = read_field(i, p); !r) return std::unexpected(r.error());
    }
    return p;
  }

  std::expected<void, BleError> end_seq() {
    const auto c = skip_white();
    if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*c == ']') {
      ++index_;
      return {};
    }
    if (*c == ',') {
      ++index_;
      const auto next = skip_white();
      if (next == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
  }
};

bool has_non_white(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = utf8_next(text, i);
    if (step.kind != Utf8StepKind::Char || !unicode_white_space(step.code_point)) return true;
    i += step.length;
  }
  return false;
}

}  // namespace

std::expected<Profile, BleError> parse_profile(std::string_view json) {
  auto profile = Reader(json).read();
  if (!profile) return profile;
  if (!has_non_white(profile->device) || profile->chunk < 1 || profile->chunk > 512 ||
      profile->interval_ms > 1000) {
    return std::unexpected(ble_message("invalid BLE profile"));
  }
  if (profile->pair) {
    return std::unexpected(ble_message("Pair via the system first, then set pair=false, or use Bleak"));
  }
  return profile;
}

std::expected<Profile, BleError> load_profile_inline(std::string_view text) {
  if (text.size() > kMaxProfileBytes) return std::unexpected(ble_message("oversized profile"));
  return parse_profile(text);
}

}  // namespace xrn::ble

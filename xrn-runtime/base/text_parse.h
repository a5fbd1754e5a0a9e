// Small text parsers shared by the settings readers and the API.
//
// Every caller that reads a number or a true/false word from a form field or
// a settings line goes through these, so that "007", "+7" and "7 " get the
// same answer everywhere. Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

// An optional single leading '+', then one or more ASCII digits whose value
// fits in 64 bits unsigned. No blanks, no '-'. The caller words the refusal.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Exactly "true" or "false"; anything else (including "True") is refused.
inline std::optional<bool> parse_true_false(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// Line errors of the web settings reader: "PATH:LINE: " then the text.
inline constexpr std::string_view kWebErrRetention =
    "statistics_retention_days must be continuous or a number";
inline constexpr std::string_view kWebErrMqttEnabled = "mqtt_enabled must be true/false";
inline constexpr std::string_view kWebErrHeartbeat = "invalid heartbeat_timeout";
inline constexpr std::string_view kWebErrMqttTls = "mqtt_tls must be true/false";
inline constexpr std::string_view kWebErrMqttDiscovery =
    "mqtt_discovery_enabled must be true/false";
inline constexpr std::string_view kWebErrStatisticsEnabled =
    "statistics_enabled must be true/false";

inline std::string settings_line_error(std::string_view path, std::size_t line,
                                       std::string_view text) {
    std::string out(path);
    out += ':';
    out += std::to_string(line);
    out += ": ";
    out += text;
    return out;
}

// File-name character test: ASCII letters, digits and ". _ - ( ) [ ]" plus
// blank. Returns the byte index of the first character that is none of these,
// or nothing when every character passes (an empty name passes).
inline std::optional<std::size_t> file_name_bad_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
                        c == ' ' || c == '(' || c == ')' || c == '[' || c == ']';
        if (!ok) return i;
    }
    return std::nullopt;
}

// Whether a text holds the first placeholder "{0}".
inline bool text_has_placeholder(std::string_view text) {
    return text.find("{0}") != std::string_view::npos;
}

// Whether `text` equals the first `n` characters of `other` (all of it when
// it is shorter). Characters are UTF-8 sequences, so a cut never splits one.
inline bool text_equals_prefix(std::string_view text, std::string_view other, std::size_t n) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < n && end < other.size(); ++count) {
        ++end;
        while (end < other.size() && (static_cast<unsigned char>(other[end]) & 0xC0) == 0x80) ++end;
    }
    return text == other.substr(0, end);
}

}  // namespace xrn

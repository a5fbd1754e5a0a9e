// JSON writing: the few primitives from which every API answer and the state
// snapshot are built by appending text. There is no document model on the
// writing side: a value is finished text, and containers copy their members'
// texts unchanged. Output has no whitespace, members keep the order in which
// the caller lists them, and every string (keys included) passes through the
// one escaper below, so equal records always give equal bytes.
//
// Inputs are expected to be valid UTF-8 (the stores and readers convert
// outside text before it gets here); the escaper copies non-ASCII bytes as
// they are and never fails.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "xrn-runtime/base/callsign.h"

namespace xrn {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
// Body of every command that acts without returning data.
inline constexpr std::string_view kJsonOkBody = "{\"ok\":true}";

// One object member: a key (a fixed word of the program) and its finished
// value text.
struct JsonMember {
    std::string_view key;
    std::string value;
};

// Appends the JSON string literal of `text`, quotes included.
void json_append_string(std::string& out, std::string_view text);

// The JSON string literal of `text`, quotes included.
std::string json_string(std::string_view text);

// "[" + values joined by "," + "]".
std::string json_array(std::span<const std::string> values);
std::string json_array(std::initializer_list<std::string> values);

// "{" + members joined by "," + "}", each as escaped key, ":", value text.
std::string json_object(std::span<const JsonMember> members);
std::string json_object(std::initializer_list<JsonMember> members);

std::string json_number(std::uint64_t value);
std::string json_bool(bool value);
std::string json_null();
// Decimal digits, or "null" when absent.
std::string json_optional_number(std::optional<std::uint64_t> value);
// The callsign text as a JSON string, or "" when absent.
std::string json_optional_callsign(const std::optional<Callsign>& callsign);

}  // namespace xrn

// The form-field readers that many API commands share, and the router-level
// messages they answer with.
//
// An absent field reads as the empty text: no command tells the two apart.
// Each reader gives the value or the exact message the command answers.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/http/http_server.h"

namespace xrn {

inline constexpr std::string_view kApiInvalidInterface = "Invalid interface";
inline constexpr std::string_view kApiTncOffline = "TNC interface is offline";
inline constexpr std::string_view kApiInvalidSession = "Invalid session";
inline constexpr std::string_view kApiConfigureCallsign = "Configure your callsign first";

// The field's text, or "" when the form has no such field.
std::string_view api_field(const FormFields& fields, std::string_view name);

// The field `interface` as a decimal number; "Invalid interface" when it is
// not one. Whether the number names an interface is the command's check.
std::expected<std::size_t, std::string> api_interface_number(const FormFields& fields);

// The field `session` as a slot 0..7; "Invalid session" otherwise (also
// when empty or missing).
std::expected<std::size_t, std::string> api_session_slot(const FormFields& fields);

// The callsign parser's answer, its error text unchanged.
std::expected<Callsign, std::string> api_callsign(std::string_view text);

// A digipeater path: words split at any run of Unicode white space, each a
// callsign; the first bad word's callsign error ends it. "" is no hops.
std::expected<std::vector<Callsign>, std::string> api_via_path(std::string_view text);

// Message and message-id numbers: decimal as for the interface number.
std::optional<std::uint64_t> api_decimal(std::string_view text);

}  // namespace xrn

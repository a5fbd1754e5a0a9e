// Shared field readers of the API commands. Numbers go through the one
// decimal reader, so "+3" and "007" mean the same in every command.
#include "xrn-runtime/api/api_fields.h"

#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/sessions/session_table.h"

namespace xrn {

// A missing field and an empty one both give an empty view, so callers cannot tell them apart. The
// view points into `fields` and must not outlive it.
std::string_view api_field(const FormFields& fields, std::string_view name) {
    const auto it = fields.find(std::string(name));
    return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<std::uint64_t> api_decimal(std::string_view text) { return parse_decimal_u64(text); }

// Checks only that the field is a number; no upper bound is applied, so the caller must test it
// against the interface list before indexing.
std::expected<std::size_t, std::string> api_interface_number(const FormFields& fields) {
    const auto number = parse_decimal_u64(api_field(fields, "interface"));
    if (!number) return std::unexpected(std::string(kApiInvalidInterface));
    return static_cast<std::size_t>(*number);
}

std::expected<std::size_t, std::string> api_session_slot(const FormFields& fields) {
    const auto number = parse_decimal_u64(api_field(fields, "session"));
    if (!number || *number >= kSessionSlots) return std::unexpected(std::string(kApiInvalidSession));
    return static_cast<std::size_t>(*number);
}

std::expected<Callsign, std::string> api_callsign(std::string_view text) { return parse_callsign(text); }

// Keeps the order and any repeats. The first bad word ends the reading with its own error, and the
// calls read so far are dropped.
std::expected<std::vector<Callsign>, std::string> api_via_path(std::string_view text) {
    std::vector<Callsign> path;
    for (const std::string_view word : config_text::split_whitespace(text)) {
        auto call = parse_callsign(word);
        if (!call) return std::unexpected(std::move(call.error()));
        path.push_back(std::move(*call));
    }
    return path;
}

}  // namespace xrn

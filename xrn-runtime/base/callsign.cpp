// Callsign parsing and text form. The SSID is read with the shared decimal
// parser so that "+3" and "03" behave as in every other numeric field.
#include "xrn-runtime/base/callsign.h"

#include "xrn-runtime/base/text_parse.h"

namespace xrn {

// Text becomes a checked callsign in capitals, split at the first dash, and goes back to text. The
// SSID number is judged before the call, so "TOOLONG-X" reports the SSID error.
std::expected<Callsign, std::string> parse_callsign(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view all(upper);
    const std::size_t dash = all.find('-');
    // Without a dash the length is npos, which takes the whole text, and the SSID stays 0.
    const std::string_view call = all.substr(0, dash);
    unsigned ssid = 0;
    bool third_part = false;
    if (dash != std::string_view::npos) {
        std::string_view rest = all.substr(dash + 1);
        const std::size_t dash2 = rest.find('-');
        third_part = dash2 != std::string_view::npos;
        const auto value = parse_decimal_u64(rest.substr(0, dash2));
        // Two limits, two errors: "AB1C-300" stops here with kInvalidSsid, while "AB1C-16" passes
        // and gets kInvalidCallsign below.
        if (!value || *value > 255) return std::unexpected(std::string(kInvalidSsid));
        ssid = static_cast<unsigned>(*value);
    }
    bool call_ok = !call.empty() && call.size() <= 6;
    for (char c : call) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) call_ok = false;
    }
    if (third_part || ssid > 15 || !call_ok) {
        return std::unexpected(std::string(kInvalidCallsign));
    }
    return Callsign{std::string(call), static_cast<std::uint8_t>(ssid)};
}

std::string fmt_callsign(const Callsign& callsign) {
    std::string out = callsign.call;
    // An explicit zero is not kept: "AB1C-0" parses and is written back as "AB1C".
    if (callsign.ssid != 0) {
        out += '-';
        out += std::to_string(callsign.ssid);
    }
    return out;
}

}  // namespace xrn

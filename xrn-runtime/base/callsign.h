// The base layer (xrn-runtime/base/): the plain values and helpers that
// every layer above uses: callsigns and AX.25 frames, JSON writing, the
// channels between threads and the command channel's records, file reading
// and atomic writing, Unix time and text parsing. It uses only xrn-engine
// and xrn-tnc, never another folder of the runtime.
//
// Callsign with SSID as the station runtime keeps it.
//
// A `Callsign` is 1 to 6 ASCII capitals or digits and an SSID 0..15; only
// `parse_callsign` makes one from text, so code holding a Callsign may rely
// on it being valid. Pure functions; safe for concurrent use.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace xrn {

struct Callsign {
    std::string call;       // 1..6 of A-Z, 0-9
    std::uint8_t ssid = 0;  // 0..15

    friend bool operator==(const Callsign&, const Callsign&) = default;
    friend auto operator<=>(const Callsign&, const Callsign&) = default;
};

inline constexpr std::string_view kInvalidSsid = "Invalid SSID";
inline constexpr std::string_view kInvalidCallsign =
    "Call must be 1-6 letters/digits with optional SSID 0-15";

// Lower-case letters are raised; "CALL" or "CALL-SSID" (SSID decimal with an
// optional '+'). Errors: kInvalidSsid, kInvalidCallsign.
std::expected<Callsign, std::string> parse_callsign(std::string_view text);

// "CALL", or "CALL-SSID" when the SSID is not 0.
std::string fmt_callsign(const Callsign& callsign);

}  // namespace xrn

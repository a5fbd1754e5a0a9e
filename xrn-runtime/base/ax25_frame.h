// The station's own AX.25 frame record and its codec.
//
// The link engine has a strict codec of its own; the station keeps this
// lenient one beside it for everything it looks at or builds outside a
// connected session: the monitor, MHeard, mail announcements, digipeating,
// beacons and PROXY logs. It decodes any frame a TNC can plausibly hand up
// (within the address and size limits below) into plain owned fields, and it
// encodes frames that trusted station code has built, without checking them.
//
// Pure functions over values; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "xrn-runtime/base/callsign.h"

namespace xrn {

struct Ax25Digipeater {
    Callsign callsign;
    bool repeated = false;  // has-been-repeated (H) bit

    friend bool operator==(const Ax25Digipeater&, const Ax25Digipeater&) = default;
};

struct Ax25Frame {
    Callsign destination;
    Callsign source;
    std::vector<Ax25Digipeater> digipeaters;
    std::vector<std::uint8_t> information;
    bool pid_present = false;
    std::uint8_t pid = 0;
    // First control byte in the low 8 bits; the second one (modulo-128 I and
    // S frames) in the high 8 bits.
    std::uint16_t control = 0;
    bool destination_c = false;  // bit 7 of the destination's SSID byte
    bool source_c = false;       // bit 7 of the source's SSID byte
    bool extended = false;       // modulo 128: two control bytes for I and S frames

    friend bool operator==(const Ax25Frame&, const Ax25Frame&) = default;
};

// Which link engine owns a frame that the station transmits.
enum class TransmitSide : std::uint8_t {
    Terminal = 0,
    Mailbox = 1,
    Unattached = 2,  // frames of no session, e.g. digipeated frames
};

// Error texts of the decoders, used as they stand.
inline constexpr std::string_view kInvalidAddressEncoding = "Invalid address encoding";
inline constexpr std::string_view kInvalidCall = "Invalid call";
inline constexpr std::string_view kInvalidAddressLength = "Invalid address length";
inline constexpr std::string_view kMissingAddressControl = "Missing address/control";
inline constexpr std::string_view kMissingExtendedControl = "Missing extended control octet";
inline constexpr std::string_view kMissingPid = "Missing PID";
inline constexpr std::string_view kInformationTooLong = "Information field too long";
inline constexpr std::string_view kSupervisoryWithInformation =
    "Supervisory frame with information";

// Control-field classes, from the first control byte.
inline bool control_is_information(std::uint16_t control) { return (control & 0x01) == 0; }
inline bool control_is_supervisory(std::uint16_t control) { return (control & 0x03) == 0x01; }
inline bool control_is_unnumbered(std::uint16_t control) { return (control & 0x03) == 0x03; }

// The first address (destination) of a raw frame. Errors: kInvalidAddressLength
// (fewer than 7 bytes), kInvalidAddressEncoding, kInvalidCall.
std::expected<Callsign, std::string> decode_destination(std::span<const std::uint8_t> bytes);

// The second address (source); the first is validated too.
std::expected<Callsign, std::string> decode_source(std::span<const std::uint8_t> bytes);

// A whole frame; `extended` reads two control bytes for I and S frames.
std::expected<Ax25Frame, std::string> decode_frame(std::span<const std::uint8_t> bytes,
                                                   bool extended);

enum class FrameModulo : std::uint8_t { Mod8, Mod128, Open };

// A frame that decodes only as a modulo-128 supervisory frame: without a
// session the modulo cannot be told, so only the addresses are given.
struct ModuloUnknown {
    Callsign source;
    Callsign destination;

    friend bool operator==(const ModuloUnknown&, const ModuloUnknown&) = default;
};

using AnyModuloFrame = std::variant<Ax25Frame, ModuloUnknown>;

// Mod8 / Mod128 decode with that modulo. Open tries modulo 8 first; when that
// fails and modulo 128 gives a supervisory frame with its upper four bits zero,
// the answer is ModuloUnknown; otherwise the modulo-8 error.
std::expected<AnyModuloFrame, std::string> decode_frame_any_modulo(
    std::span<const std::uint8_t> bytes, FrameModulo modulo);

// Wire bytes of a frame built by station code (no limits are checked). A
// call longer than 6 characters is cut to 6; the SSID uses its low 4 bits.
std::vector<std::uint8_t> encode_frame(const Ax25Frame& frame);

// The monitor text of a frame:
// "{source} > {destination}{path} [{control} {C|R} P/F={p}] {n} bytes".
std::string ax25_frame_monitor_line(const Ax25Frame& frame);

// The information field as a monitor shows it: invalid UTF-8 replaced by
// U+FFFD, each CR written "<CR>" and each LF "<LF>".
std::string monitor_information_text(std::span<const std::uint8_t> information);

// The received-frame monitor text: the monitor line, a blank and the
// information text (the receive path puts "[{name}] " and a prefix before it).
std::string ax25_frame_rx_monitor_text(const Ax25Frame& frame);

}  // namespace xrn

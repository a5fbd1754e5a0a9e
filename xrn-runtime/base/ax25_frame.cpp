// The station's lenient AX.25 codec and the monitor text of a frame.
//
// Decoding walks the address field 7 bytes at a time, validating each call
// through parse_callsign so that the runtime has a single notion of a valid
// callsign, then reads the control byte(s), the PID where the frame kind has
// one and keeps the rest as the information field. Encoding is the plain
// inverse. The monitor line names the control field the way operators read
// it ("I N(S)=3 N(R)=5", "RR N(R)=2", "UI", ...).
#include "xrn-runtime/base/ax25_frame.h"

#include "xrn-engine/utf8_text.h"


namespace xrn {
namespace {

constexpr std::size_t kAddressLen = 7;
constexpr std::size_t kMaxAddresses = 10;  // destination, source, 8 digipeaters
constexpr std::size_t kMaxInfo = 256;
constexpr std::size_t kMaxInfoLong = 1024;  // FRMR, XID, TEST

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

struct WireAddress {
    Callsign callsign;
    bool high_bit = false;  // C or H bit
    bool last = false;      // extension bit: the address field ends here
};

// One 7-byte address; the caller guarantees 7 bytes.
std::expected<WireAddress, std::string> decode_address(std::span<const std::uint8_t> b) {
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        if (b[i] & 0x01) return fail(kInvalidAddressEncoding);
        call.push_back(static_cast<char>(b[i] >> 1));
    }
    while (!call.empty() && call.back() == ' ') call.pop_back();
    const unsigned ssid = (b[6] >> 1) & 0x0F;
    // The text goes through the one callsign parser; a '-' inside the call
    // would split it into a third part and is refused there.
    auto parsed = parse_callsign(call + "-" + std::to_string(ssid));
    if (!parsed) return fail(kInvalidCall);
    return WireAddress{std::move(*parsed), (b[6] & 0x80) != 0, (b[6] & 0x01) != 0};
}

// Info limit by the first control byte with the P/F bit cleared.
std::size_t info_limit(std::uint8_t first) {
    const std::uint8_t code = first & static_cast<std::uint8_t>(~0x10);
    return (code == 0x87 || code == 0xAF || code == 0xE3) ? kMaxInfoLong : kMaxInfo;
}

void put_address(std::vector<std::uint8_t>& out, const Callsign& c, bool high_bit, bool last) {
    for (std::size_t i = 0; i < 6; ++i) {
        const char ch = i < c.call.size() ? c.call[i] : ' ';
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) << 1));
    }
    std::uint8_t ssid = static_cast<std::uint8_t>(((c.ssid & 0x0F) << 1) | 0x60);
    if (high_bit) ssid |= 0x80;
    if (last) ssid |= 0x01;
    out.push_back(ssid);
}

void append_number(std::string& out, unsigned value) { out += std::to_string(value); }

std::string control_text(const Ax25Frame& f) {
    const std::uint8_t first = static_cast<std::uint8_t>(f.control & 0xFF);
    const std::uint8_t second = static_cast<std::uint8_t>(f.control >> 8);
    std::string out;
    if (control_is_information(f.control)) {
        out = "I N(S)=";
        append_number(out, f.extended ? (first >> 1) & 0x7F : (first >> 1) & 0x07);
        out += " N(R)=";
        append_number(out, f.extended ? (second >> 1) & 0x7F : (first >> 5) & 0x07);
        return out;
    }
    if (control_is_supervisory(f.control)) {
        switch (first & 0x0D) {
            case 0x01: out = "RR"; break;
            case 0x05: out = "RNR"; break;
            case 0x09: out = "REJ"; break;
            default: out = "SREJ"; break;  // 0x0D
        }
        out += " N(R)=";
        append_number(out, f.extended ? (second >> 1) & 0x7F : (first >> 5) & 0x07);
        return out;
    }
    switch (first & static_cast<std::uint8_t>(~0x10)) {
        case 0x03: return "UI";
        case 0x0F: return "DM";
        case 0x2F: return "SABM";
        case 0x43: return "DISC";
        case 0x63: return "UA";
        case 0x6F: return "SABME (modulo 128)";
        case 0x87: return "FRMR";
        case 0xAF: return "XID";
        case 0xE3: return "TEST";
        default: return "U?";
    }
}

bool poll_final(const Ax25Frame& f) {
    const bool two_bytes = f.extended && !control_is_unnumbered(f.control);
    return two_bytes ? (f.control & 0x0100) != 0 : (f.control & 0x10) != 0;
}

}  // namespace

std::expected<Callsign, std::string> decode_destination(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kAddressLen) return fail(kInvalidAddressLength);
    auto a = decode_address(bytes.first(kAddressLen));
    if (!a) return std::unexpected(std::move(a.error()));
    return std::move(a->callsign);
}

std::expected<Callsign, std::string> decode_source(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 * kAddressLen) return fail(kInvalidAddressLength);
    auto d = decode_address(bytes.first(kAddressLen));
    if (!d) return std::unexpected(std::move(d.error()));
    auto s = decode_address(bytes.subspan(kAddressLen, kAddressLen));
    if (!s) return std::unexpected(std::move(s.error()));
    return std::move(s->callsign);
}

std::expected<Ax25Frame, std::string> decode_frame(std::span<const std::uint8_t> bytes,
                                                   bool extended) {
    std::vector<WireAddress> addresses;
    std::size_t pos = 0;
    for (;;) {
        if (addresses.size() == kMaxAddresses || bytes.size() - pos < kAddressLen) {
            return fail(kInvalidAddressLength);
        }
        auto a = decode_address(bytes.subspan(pos, kAddressLen));
        if (!a) return std::unexpected(std::move(a.error()));
        pos += kAddressLen;
        const bool last = a->last;
        addresses.push_back(std::move(*a));
        if (last) break;
    }
    if (pos >= bytes.size() || addresses.size() < 2) return fail(kMissingAddressControl);

    Ax25Frame f;
    f.extended = extended;
    const std::uint8_t first = bytes[pos++];
    f.control = first;
    if (extended && !control_is_unnumbered(first)) {
        if (pos >= bytes.size()) return fail(kMissingExtendedControl);
        f.control = static_cast<std::uint16_t>(bytes[pos++] << 8 | first);
    }
    if (control_is_information(first) || first == 0x03 || first == 0x13) {
        if (pos >= bytes.size()) return fail(kMissingPid);
        f.pid_present = true;
        f.pid = bytes[pos++];
    }
    const auto info = bytes.subspan(pos);
    if (info.size() > info_limit(first)) return fail(kInformationTooLong);
    if (control_is_supervisory(first) && !info.empty()) return fail(kSupervisoryWithInformation);
    f.information.assign(info.begin(), info.end());

    f.destination = std::move(addresses[0].callsign);
    f.destination_c = addresses[0].high_bit;
    f.source = std::move(addresses[1].callsign);
    f.source_c = addresses[1].high_bit;
    for (std::size_t i = 2; i < addresses.size(); ++i) {
        f.digipeaters.push_back({std::move(addresses[i].callsign), addresses[i].high_bit});
    }
    return f;
}

std::expected<AnyModuloFrame, std::string> decode_frame_any_modulo(
    std::span<const std::uint8_t> bytes, FrameModulo modulo) {
    if (modulo != FrameModulo::Open) {
        auto f = decode_frame(bytes, modulo == FrameModulo::Mod128);
        if (!f) return std::unexpected(std::move(f.error()));
        return AnyModuloFrame{std::move(*f)};
    }
    auto as8 = decode_frame(bytes, false);
    if (as8) return AnyModuloFrame{std::move(*as8)};
    auto as128 = decode_frame(bytes, true);
    if (as128 && (as128->control & 0xF3) == 0x01) {
        return AnyModuloFrame{ModuloUnknown{std::move(as128->source),
                                            std::move(as128->destination)}};
    }
    return std::unexpected(std::move(as8.error()));
}

std::vector<std::uint8_t> encode_frame(const Ax25Frame& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(kAddressLen * (2 + frame.digipeaters.size()) + 3 + frame.information.size());
    const bool no_path = frame.digipeaters.empty();
    put_address(out, frame.destination, frame.destination_c, false);
    put_address(out, frame.source, frame.source_c, no_path);
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
        const auto& d = frame.digipeaters[i];
        put_address(out, d.callsign, d.repeated, i + 1 == frame.digipeaters.size());
    }
    out.push_back(static_cast<std::uint8_t>(frame.control & 0xFF));
    if (frame.extended && !control_is_unnumbered(frame.control)) {
        out.push_back(static_cast<std::uint8_t>(frame.control >> 8));
    }
    if (frame.pid_present) out.push_back(frame.pid);
    out.insert(out.end(), frame.information.begin(), frame.information.end());
    return out;
}

std::string ax25_frame_monitor_line(const Ax25Frame& frame) {
    std::string out = fmt_callsign(frame.source);
    out += " > ";
    out += fmt_callsign(frame.destination);
    for (const auto& d : frame.digipeaters) {
        out += ' ';
        out += fmt_callsign(d.callsign);
        if (d.repeated) out += '*';
    }
    out += " [";
    out += control_text(frame);
    out += (frame.destination_c && !frame.source_c) ? " C" : " R";
    out += poll_final(frame) ? " P/F=1] " : " P/F=0] ";
    out += std::to_string(frame.information.size());
    out += " bytes";
    return out;
}

std::string monitor_information_text(std::span<const std::uint8_t> information) {
    const std::string text = utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(information.data()), information.size()));
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r') {
            out += "<CR>";
        } else if (c == '\n') {
            out += "<LF>";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ax25_frame_rx_monitor_text(const Ax25Frame& frame) {
    std::string out = ax25_frame_monitor_line(frame);
    out += ' ';
    out += monitor_information_text(frame.information);
    return out;
}

}  // namespace xrn

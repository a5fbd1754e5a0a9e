// Wire helpers of the AX.25 codec, shared by its source files only (not part
// of the public contract). Inline so the hot decode path keeps no calls
// between the codec's files.
//
// Address: 6 name octets shifted left by one, then the SSID octet
// (C/H << 7 | 0x60 | ssid << 1 | extension). The two 0x60 bits are always
// written as ones and never looked at on receive: stations in the field do
// not all set them, and some use them for their own signalling. Control:
// one octet for U frames and for every frame in modulo 8; two for I and S
// frames in modulo 128.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "xrn-engine/ax25.h"

namespace xrn::ax25_wire {

inline constexpr std::size_t kAddressLen = 7;

inline constexpr bool is_call_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name rules: letters and digits, left-aligned, space padded, not empty.
inline bool name_valid(const std::array<char, 6>& name) {
    if (name[0] == ' ') return false;
    bool seen_space = false;
    for (char c : name) {
        if (c == ' ') {
            seen_space = true;
        } else if (!is_call_char(c) || seen_space) {
            return false;
        }
    }
    return true;
}

// What one octet of a callsign field is, looked up by the raw octet.
enum class NameOctet : std::uint8_t { CallChar, Space, BadChar, ExtensionBit };

inline constexpr std::array<NameOctet, 256> kNameOctets = [] {
    std::array<NameOctet, 256> t{};
    for (unsigned o = 0; o < 256; ++o) {
        const char c = static_cast<char>(o >> 1);
        t[o] = (o & 1) ? NameOctet::ExtensionBit
               : c == ' ' ? NameOctet::Space
               : is_call_char(c) ? NameOctet::CallChar
                                 : NameOctet::BadChar;
    }
    return t;
}();

struct AddressBits {
    bool bit7 = false;  // C bit (destination, source) or H bit (hop)
    bool extension = false;
};

// The error of a callsign field that failed the quick check: the first
// octet that breaks a rule decides, then the leading-space rule.
inline Ax25Error name_error(const std::uint8_t* p) {
    bool seen_space = false;
    for (std::size_t i = 0; i < 6; ++i) {
        switch (kNameOctets[p[i]]) {
            case NameOctet::ExtensionBit: return Ax25Error::InvalidAddress;
            case NameOctet::BadChar: return Ax25Error::InvalidCall;
            case NameOctet::Space: seen_space = true; break;
            case NameOctet::CallChar:
                if (seen_space) return Ax25Error::InvalidCall;
                break;
        }
    }
    return Ax25Error::InvalidCall;  // only a leading space is left
}

// Decodes one address from `p` with `left` octets available, straight into
// `out`, which is left unchanged on failure.
inline std::optional<Ax25Error> decode_address(const std::uint8_t* p, std::size_t left,
                                               Address& out, AddressBits& bits) {
    if (left < kAddressLen) return Ax25Error::Truncated;
    // Quick check without branches per octet: a valid name is a non-empty
    // run of letters and digits followed only by spaces.
    unsigned call = 0, space = 0;
    for (unsigned i = 0; i < 6; ++i) {
        const NameOctet c = kNameOctets[p[i]];
        call |= static_cast<unsigned>(c == NameOctet::CallChar) << i;
        space |= static_cast<unsigned>(c == NameOctet::Space) << i;
    }
    if ((call | space) != 0x3F || (call & 1) == 0 || (call & (call + 1)) != 0)
        return name_error(p);
    const std::uint8_t s = p[6];
    for (std::size_t i = 0; i < 6; ++i) out.name[i] = static_cast<char>(p[i] >> 1);
    out.ssid = static_cast<std::uint8_t>((s >> 1) & 0x0F);
    bits.bit7 = (s & 0x80) != 0;
    bits.extension = (s & 0x01) != 0;
    return std::nullopt;
}

inline void encode_address(std::uint8_t* out, const Address& a, bool bit7, bool extension) {
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(a.name[i]) << 1);
    out[6] = static_cast<std::uint8_t>((bit7 ? 0x80 : 0x00) | 0x60 | ((a.ssid & 0x0F) << 1) |
                                       (extension ? 0x01 : 0x00));
}

// U-frame control codes with P/F cleared; 0 for the I and S kinds.
inline std::uint8_t u_code(FrameTag tag) {
    switch (tag) {
        case FrameTag::Ui: return 0x03;
        case FrameTag::Sabm: return 0x2F;
        case FrameTag::Sabme: return 0x6F;
        case FrameTag::Ua: return 0x63;
        case FrameTag::Dm: return 0x0F;
        case FrameTag::Disc: return 0x43;
        case FrameTag::Test: return 0xE3;
        case FrameTag::Xid: return 0xAF;
        case FrameTag::Frmr: return 0x87;
        case FrameTag::Information:
        case FrameTag::Supervision: return 0;
    }
    return 0;
}

// The U kind of a control octet with P/F cleared.
inline std::optional<FrameTag> u_tag(std::uint8_t code) {
    switch (code) {
        case 0x03: return FrameTag::Ui;
        case 0x2F: return FrameTag::Sabm;
        case 0x6F: return FrameTag::Sabme;
        case 0x63: return FrameTag::Ua;
        case 0x0F: return FrameTag::Dm;
        case 0x43: return FrameTag::Disc;
        case 0xE3: return FrameTag::Test;
        case 0xAF: return FrameTag::Xid;
        case 0x87: return FrameTag::Frmr;
        default: return std::nullopt;
    }
}

inline bool uses_long_control(FrameTag tag, bool modulo_128) {
    return modulo_128 && (tag == FrameTag::Information || tag == FrameTag::Supervision);
}

// Writes the control field (1 or 2 octets); returns its length. The caller
// has checked the sequence numbers against the modulus.
inline std::size_t encode_control(std::uint8_t* out, const FrameKind& k, bool pf,
                                  bool modulo_128) {
    const std::uint8_t pf4 = pf ? 0x10 : 0x00;
    switch (k.tag) {
        case FrameTag::Information:
            if (modulo_128) {
                out[0] = static_cast<std::uint8_t>(k.ns << 1);
                out[1] = static_cast<std::uint8_t>((k.nr << 1) | (pf ? 1 : 0));
                return 2;
            }
            out[0] = static_cast<std::uint8_t>((k.nr << 5) | pf4 | (k.ns << 1));
            return 1;
        case FrameTag::Supervision:
            if (modulo_128) {
                out[0] = static_cast<std::uint8_t>(k.supervisory);
                out[1] = static_cast<std::uint8_t>((k.nr << 1) | (pf ? 1 : 0));
                return 2;
            }
            out[0] = static_cast<std::uint8_t>((k.nr << 5) | pf4 |
                                               static_cast<std::uint8_t>(k.supervisory));
            return 1;
        default:
            out[0] = static_cast<std::uint8_t>(u_code(k.tag) | pf4);
            return 1;
    }
}

}  // namespace xrn::ax25_wire

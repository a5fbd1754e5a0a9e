// Debug and diagnostic text forms of the engine's codec values. The names
// are the engine's own identifiers so that an operator's report can be read
// against the engine's code and the AX.25 terms without translation.
#include "xrn-runtime/sessions/engine_text.h"

#include "xrn-engine/link.h"

namespace xrn {
namespace {

// Returns a plain C string, so it can be appended to a std::string but not joined to a literal
// with +. That is why callers below start such expressions with a std::string.
const char* bool_text(bool b) { return b ? "true" : "false"; }

// The result of show is joined to a literal with +, so it must be a std::string. Callers whose
// helper returns a view or a C string wrap it in a lambda that converts it. Calls can nest: an
// absent value inside a present record prints as None within the outer Some(...).
template <class T, class F>
std::string optional_debug(const std::optional<T>& value, F&& show) {
    if (!value) return "None";
    return "Some(" + show(*value) + ")";
}

// Short address form for the one-line detail, unlike address_debug, which prints the SSID even
// when it is 0. SSID 7 adds "-7" to the callsign.
std::string address_text(const std::optional<Address>& a) {
    if (!a) return "?";
    std::string out = ax25_address_callsign(*a);
    if (a->ssid != 0) out += "-" + std::to_string(a->ssid);
    return out;
}

// Capitals for decode_error_detail only; the debug forms take their spelling from frame_tag_name.
// A new tag needs a case in both switches, otherwise it falls through to "?" here and to "Unknown"
// there.
std::string_view class_capitals(FrameTag tag) {
    switch (tag) {
        case FrameTag::Ui: return "UI";
        case FrameTag::Information: return "INFORMATION";
        case FrameTag::Supervision: return "SUPERVISION";
        case FrameTag::Sabm: return "SABM";
        case FrameTag::Sabme: return "SABME";
        case FrameTag::Ua: return "UA";
        case FrameTag::Dm: return "DM";
        case FrameTag::Disc: return "DISC";
        case FrameTag::Test: return "TEST";
        case FrameTag::Xid: return "XID";
        case FrameTag::Frmr: return "FRMR";
    }
    return "?";
}

}  // namespace

// Forwards the engine's own wording, so a changed text there changes both the debug form and the
// one-line detail.
std::string_view ax25_error_name(Ax25Error error) { return ax25_error_text(error); }

std::string_view decode_stage_name(DecodeStage stage) {
    switch (stage) {
        case DecodeStage::Frame: return "Frame";
        case DecodeStage::Destination: return "Destination";
        case DecodeStage::Source: return "Source";
        case DecodeStage::Role: return "Role";
        case DecodeStage::Path: return "Path";
        case DecodeStage::Control: return "Control";
        case DecodeStage::Pid: return "Pid";
        case DecodeStage::Information: return "Information";
        case DecodeStage::N1: return "N1";
        case DecodeStage::Ui: return "Ui";
        case DecodeStage::ControlInfo: return "ControlInfo";
        case DecodeStage::Profile: return "Profile";
    }
    return "Unknown";
}

std::string_view frame_tag_name(FrameTag tag) {
    switch (tag) {
        case FrameTag::Ui: return "Ui";
        case FrameTag::Information: return "Information";
        case FrameTag::Supervision: return "Supervision";
        case FrameTag::Sabm: return "Sabm";
        case FrameTag::Sabme: return "Sabme";
        case FrameTag::Ua: return "Ua";
        case FrameTag::Dm: return "Dm";
        case FrameTag::Disc: return "Disc";
        case FrameTag::Test: return "Test";
        case FrameTag::Xid: return "Xid";
        case FrameTag::Frmr: return "Frmr";
    }
    return "Unknown";
}

std::string_view supervisory_kind_name(SupervisoryKind kind) {
    switch (kind) {
        case SupervisoryKind::Rr: return "Rr";
        case SupervisoryKind::Rnr: return "Rnr";
        case SupervisoryKind::Rej: return "Rej";
        case SupervisoryKind::Srej: return "Srej";
    }
    return "Unknown";
}

std::string_view command_response_name(CommandResponse role) {
    return role == CommandResponse::Command ? "Command" : "Response";
}

// The supervisory kind is read only under the Supervision tag; for other tags the field is ignored
// and the bare tag name is the whole result.
std::string control_class_debug(const ControlClass& kind) {
    std::string out(frame_tag_name(kind.tag));
    if (kind.tag == FrameTag::Supervision) {
        out += '(';
        out += supervisory_kind_name(kind.supervisory);
        out += ')';
    }
    return out;
}

std::string address_debug(const Address& address) {
    return "Address { name: \"" + ax25_address_callsign(address) +
           "\", ssid: " + std::to_string(address.ssid) + " }";
}

std::string hop_debug(const Hop& hop) {
    return "Hop { address: " + address_debug(hop.address) +
           ", repeated: " + bool_text(hop.repeated) + " }";
}

// Builds the record field by field in a fixed order. Fields the decoder did not reach print as
// None, so the text also shows how far decoding got.
std::string decode_error_debug(const DecodeError& e) {
    std::string out = "DecodeError { error: ";
    out += ax25_error_name(e.error);
    out += ", stage: ";
    out += decode_stage_name(e.stage);
    out += ", destination: " + optional_debug(e.destination, address_debug);
    out += ", source: " + optional_debug(e.source, address_debug);
    out += ", path: [";
    // The separator goes before each hop but the first, so two hops read "[Hop { .. }, Hop { ..
    // }]" and an empty path reads "[]".
    for (std::size_t i = 0; i < e.path.size(); ++i) {
        if (i) out += ", ";
        out += hop_debug(e.path[i]);
    }
    out += "], role: " + optional_debug(e.role, [](CommandResponse r) {
               return std::string(command_response_name(r));
           });
    out += ", cr: " + optional_debug(e.cr, [](const CrBits& c) {
               return std::string("CrBits { destination: ") + bool_text(c.destination) +
                      ", source: " + bool_text(c.source) + " }";
           });
    // Octets print in decimal, because std::to_string takes them as integers: a first octet of
    // 0x2F with no second one gives "Some(ControlOctets { first: 47, second: None })".
    out += ", control: " + optional_debug(e.control, [](const ControlOctets& c) {
               return "ControlOctets { first: " + std::to_string(c.first) + ", second: " +
                      optional_debug(c.second,
                                     [](std::uint8_t v) { return std::to_string(v); }) +
                      " }";
           });
    out += ", poll_final: " +
           optional_debug(e.poll_final, [](bool b) { return std::string(bool_text(b)); });
    out += ", kind: " + optional_debug(e.kind, control_class_debug);
    out += " }";
    return out;
}

// The kind decides which payload is read: decode only for Decode, encode only for Encode. Other
// kinds go whole to the engine's text, so a kind added later also lands there without a change
// here.
std::string link_error_debug(const LinkError& error) {
    switch (error.kind) {
        case LinkErrorKind::Decode:
            return "Decode(" + decode_error_debug(error.decode) + ")";
        case LinkErrorKind::Encode:
            return "Encode(" + std::string(ax25_error_name(error.encode)) + ")";
        default:
            // The engine's own text names the kind and the payload of the
            // remaining variants (Negotiation, Segment) already.
            return link_error_text(error);
    }
}

std::string decode_error_detail(const DecodeError& e) {
    std::string out(ax25_error_name(e.error));
    out += " · ";
    out += address_text(e.source);
    out += " → ";
    out += address_text(e.destination);
    out += " | ";
    out += e.kind ? class_capitals(e.kind->tag) : std::string_view("?");
    out += " | C/R=";
    // Destination bit first, then source bit: destination set and source clear gives "C/R=10".
    // Both tests look at the same optional, so the two marks are either both digits or both "?".
    out += e.cr ? (e.cr->destination ? "1" : "0") : "?";
    out += e.cr ? (e.cr->source ? "1" : "0") : "?";
    out += " | P/F=";
    // The outer test asks whether the bit was decoded, the inner one reads its value; a decoded 0
    // must show as "0" and not as "?".
    out += e.poll_final ? (*e.poll_final ? "1" : "0") : "?";
    return out;
}

}  // namespace xrn

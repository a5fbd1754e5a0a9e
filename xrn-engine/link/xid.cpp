// AX.25 2.2 parameter negotiation with XID frames.
//
// The field is the ISO 8885 form: format 0x82, group 0x80 with its length,
// then parameters in increasing identifier order (classes of procedures,
// optional functions, receive I-field length in bits, receive window, T1,
// retries). The pure part (build, start, poll, negotiate) knows nothing of
// sessions; the session part applies a settled outcome, changes a
// session's modulus and falls back to AX.25 2.0 rules when the peer will
// not negotiate.

#include <algorithm>

#include "xrn-engine/link/session.h"

namespace xrn {

namespace {

constexpr std::uint8_t kFormat = 0x82;
constexpr std::uint8_t kGroup = 0x80;
constexpr std::uint8_t kPiClasses = 2;
constexpr std::uint8_t kPiOptional = 3;
constexpr std::uint8_t kPiN1 = 6;
constexpr std::uint8_t kPiWindow = 8;
constexpr std::uint8_t kPiT1 = 9;
constexpr std::uint8_t kPiN2 = 10;

bool params_sendable(const LinkParams& p) {
    const unsigned max_window = p.modulo_128 ? 127 : 7;
    return p.paclen >= 1 && p.paclen <= 8191 && p.window >= 1 && p.window <= max_window &&
           p.t1_ms != 0 && p.n2 != 0;
}

// A big-endian number of at most `bits` significant bits (leading zero
// octets allowed).
std::optional<std::uint32_t> read_number(std::span<const std::uint8_t> v, unsigned bits) {
    std::uint64_t n = 0;
    for (std::uint8_t b : v) {
        n = n << 8 | b;
        if (n >> bits) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

struct PeerValues {
    std::uint32_t n1 = 256;
    std::uint32_t window = 4;
    std::uint32_t t1 = 3000;
    std::uint32_t n2 = 10;
    bool srej = true;
    bool segmentation = false;
};

std::expected<PeerValues, NegotiationError> read_field(std::span<const std::uint8_t> info,
                                                       const LinkParams& starting) {
    const bool m128 = starting.modulo_128;
    if (info.size() < 4 || info[0] != kFormat || info[1] != kGroup)
        return std::unexpected(NegotiationError::Invalid);
    const std::size_t group_len = static_cast<std::size_t>(info[2]) << 8 | info[3];
    if (group_len != info.size() - 4) return std::unexpected(NegotiationError::Invalid);
    PeerValues v;
    if (group_len == 0) {
        v.window = m128 ? 32 : 4;
        return v;
    }
    v.n1 = starting.paclen;
    v.window = starting.window;
    v.t1 = starting.t1_ms;
    v.n2 = starting.n2;
    v.srej = starting.srej;
    v.segmentation = starting.segmentation;
    std::size_t at = 4;
    int previous = -1;
    while (at < info.size()) {
        if (info.size() - at < 2) return std::unexpected(NegotiationError::Invalid);
        const std::uint8_t pi = info[at];
        const std::size_t pl = info[at + 1];
        at += 2;
        if (static_cast<int>(pi) <= previous || pl > info.size() - at)
            return std::unexpected(NegotiationError::Invalid);
        previous = pi;
        const auto value = info.subspan(at, pl);
        at += pl;
        switch (pi) {
            case kPiClasses:
                if (!(pl == 0 || (pl == 2 && (value[0] == 0x21 || value[0] == 0x41) &&
                                  value[1] == 0x00)))
                    return std::unexpected(NegotiationError::Invalid);
                break;
            case kPiOptional:
                if (pl == 0) {
                    v.srej = true;
                    v.segmentation = false;
                    break;
                }
                if (pl != 3) return std::unexpected(NegotiationError::Invalid);
                if (value[0] == 0x82)
                    v.srej = false;
                else if (value[0] == 0x84 || value[0] == 0x86)
                    v.srej = true;
                else
                    return std::unexpected(NegotiationError::Invalid);
                if (value[1] != 0xA4 && value[1] != 0xA8)
                    return std::unexpected(NegotiationError::Invalid);
                if ((value[1] == 0xA8) != m128) return std::unexpected(NegotiationError::Modulo);
                if ((value[2] & 0x9F) != 0x02) return std::unexpected(NegotiationError::Invalid);
                v.segmentation = (value[2] & 0x40) != 0;
                break;
            case kPiN1: {
                if (pl == 0) {
                    v.n1 = 256;
                    break;
                }
                auto bits = read_number(value, 16);
                if (!bits || *bits % 8 != 0) return std::unexpected(NegotiationError::Invalid);
                v.n1 = *bits / 8;
                break;
            }
            case kPiWindow:
                if (pl == 0)
                    v.window = m128 ? 32 : 4;
                else if (pl == 1)
                    v.window = value[0];
                else
                    return std::unexpected(NegotiationError::Invalid);
                break;
            case kPiT1: {
                if (pl == 0) {
                    v.t1 = 3000;
                    break;
                }
                auto t1 = read_number(value, 16);
                if (!t1) return std::unexpected(NegotiationError::Invalid);
                v.t1 = *t1;
                break;
            }
            case kPiN2: {
                if (pl == 0) {
                    v.n2 = 10;
                    break;
                }
                auto n2 = read_number(value, 8);
                if (!n2) return std::unexpected(NegotiationError::Invalid);
                v.n2 = *n2;
                break;
            }
            default: break;  // parameters we do not use
        }
    }
    return v;
}

}  // namespace

const char* negotiation_error_name(NegotiationError error) {
    switch (error) {
        case NegotiationError::Invalid: return "Invalid";
        case NegotiationError::Modulo: return "Modulo";
        case NegotiationError::Unexpected: return "Unexpected";
        case NegotiationError::Timeout: return "Timeout";
    }
    return "Invalid";
}

std::expected<std::vector<std::uint8_t>, NegotiationError> xid_build(const LinkParams& p) {
    if (!params_sendable(p)) return std::unexpected(NegotiationError::Invalid);
    const std::uint16_t n1_bits = static_cast<std::uint16_t>(p.paclen * 8);
    return std::vector<std::uint8_t>{
        kFormat, kGroup, 0x00, 23,
        kPiClasses, 2, 0x21, 0x00,
        kPiOptional, 3, static_cast<std::uint8_t>(0x82 + (p.srej ? 2 : 0)),
        static_cast<std::uint8_t>(0xA4 + (p.modulo_128 ? 4 : 0)),
        static_cast<std::uint8_t>(0x02 + (p.segmentation ? 0x40 : 0)),
        kPiN1, 2, static_cast<std::uint8_t>(n1_bits >> 8), static_cast<std::uint8_t>(n1_bits),
        kPiWindow, 1, p.window,
        kPiT1, 2, static_cast<std::uint8_t>(p.t1_ms >> 8), static_cast<std::uint8_t>(p.t1_ms),
        kPiN2, 1, p.n2};
}

std::expected<std::vector<std::uint8_t>, NegotiationError> xid_start(XidExchange& ex,
                                                                     std::uint64_t now,
                                                                     const LinkParams& params) {
    if (ex.offered) return std::unexpected(NegotiationError::Unexpected);
    auto field = xid_build(params);
    if (!field) return field;
    ex.offered = params;
    ex.retries = 0;
    ex.deadline_ms = link::saturating_add(now, params.t1_ms);
    return field;
}

std::expected<std::optional<std::vector<std::uint8_t>>, NegotiationError> xid_poll(
    XidExchange& ex, std::uint64_t now) {
    if (!ex.offered || now < ex.deadline_ms) return std::nullopt;
    if (ex.retries >= ex.offered->n2) {
        ex.offered.reset();
        return std::unexpected(NegotiationError::Timeout);
    }
    ++ex.retries;
    ex.deadline_ms = link::saturating_add(now, ex.offered->t1_ms);
    auto field = xid_build(*ex.offered);
    if (!field) {
        ex.offered.reset();
        return std::unexpected(field.error());
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(*field));
}

std::expected<XidOutcome, NegotiationError> xid_negotiate(const XidExchange& ex,
                                                          bool is_response, bool poll_final,
                                                          std::span<const std::uint8_t> info,
                                                          const LinkParams& own,
                                                          const LinkParams& starting) {
    if (!poll_final) return std::unexpected(NegotiationError::Unexpected);
    if (is_response && !ex.offered) return std::unexpected(NegotiationError::Unexpected);
    if (!params_sendable(own)) return std::unexpected(NegotiationError::Invalid);
    if (own.modulo_128 != starting.modulo_128) return std::unexpected(NegotiationError::Modulo);
    auto peer = read_field(info, starting);
    if (!peer) return std::unexpected(peer.error());
    const unsigned max_window = starting.modulo_128 ? 127 : 7;
    if (peer->n1 < 1 || peer->n1 > 8191 || peer->window < 1 || peer->window > max_window ||
        peer->t1 == 0 || peer->n2 == 0)
        return std::unexpected(NegotiationError::Invalid);
    XidOutcome out;
    out.settled.paclen = static_cast<std::uint16_t>(peer->n1);
    out.settled.window = static_cast<std::uint8_t>(peer->window);
    out.settled.t1_ms = static_cast<std::uint16_t>(std::max<std::uint32_t>(own.t1_ms, peer->t1));
    out.settled.n2 = static_cast<std::uint8_t>(std::max<std::uint32_t>(own.n2, peer->n2));
    out.settled.modulo_128 = starting.modulo_128;
    out.settled.srej = own.srej && peer->srej;
    out.settled.segmentation = own.segmentation && peer->segmentation;
    if (!is_response) {
        LinkParams answer = out.settled;
        answer.paclen = own.paclen;
        answer.window = own.window;
        auto field = xid_build(answer);
        if (!field) return std::unexpected(field.error());
        out.answer = std::move(*field);
    }
    return out;
}

}  // namespace xrn

namespace xrn::link {

namespace {

LinkParams with_modulus(LinkParams p, bool modulo_128) {
    p.modulo_128 = modulo_128;
    if (!modulo_128) p.window = std::min<std::uint8_t>(p.window, 7);
    return p;
}

// Settled values that would strand what is already in flight are refused.
bool settled_fits(const LinkSession& s, const LinkParams& settled) {
    if (s.outstanding.size() > settled.window) return false;
    auto unfit = [&](std::uint8_t pid, std::size_t len) {
        return len > settled.paclen || (pid == kSegmentPid && !settled.segmentation);
    };
    for (const auto& f : s.outstanding)
        if (unfit(f.pid, f.info.size())) return false;
    for (const auto& r : s.ready)
        if (unfit(r.pid, r.info.size())) return false;
    if (!settled.srej && !s.kept.empty()) return false;
    return true;
}

void emit_negotiation_error(LinkSession& s, NegotiationError code) {
    LinkError e = link_error(LinkErrorKind::Negotiation);
    e.negotiation = code;
    emit_error(s, e);
}

}  // namespace

void end_xid_exchange(LinkSession& s) { s.xid = XidExchange{}; }

void set_session_modulo(LinkSession& s, bool modulo_128) {
    if (s.offered.modulo_128 == modulo_128) return;
    s.offered = with_modulus(s.configured, modulo_128);
    LinkParams base = s.configured;
    base.window = s.offered.window;
    base.modulo_128 = modulo_128;
    s.current = new_session_params(base, s.paclen_override);
    s.hold_active = false;
    s.hold_seq = 0;
}

void fall_back_to_v20(LinkSession& s) {
    set_session_modulo(s, false);
    s.config.version = 0;
    s.config.ui_segmentation = false;
    reassembler_reset(s.ui_reassembler);
    const std::uint16_t paclen = std::min<std::uint16_t>(s.offered.paclen, 256);
    s.offered.paclen = paclen;
    s.configured.paclen = paclen;
    s.offered.srej = s.offered.segmentation = false;
    s.configured.srej = s.configured.segmentation = false;
    s.current = new_session_params(s.offered, s.paclen_override);
}

void negotiation_failed(LinkSession& s, std::uint64_t now, const LinkError& error) {
    emit_error(s, error);
    if (s.state == LinkState::XidNegotiation) {
        fall_back_to_v20(s);
        start_connection(s, now);
    } else {
        send_i_frames(s, now);
    }
}

void receive_xid(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const bool is_response = f.command_response == CommandResponse::Response;
    const LinkParams own = is_response && s.xid.offered ? *s.xid.offered : s.offered;
    auto outcome = xid_negotiate(s.xid, is_response, f.poll_final, f.kind.info, own, s.current);
    // A caller that opens with XID in the other modulus, or a peer that
    // answers ours in it: take that modulus.
    const bool retry_modulus = is_response ? s.state == LinkState::XidNegotiation
                                           : s.state == LinkState::Disconnected;
    if (!outcome && outcome.error() == NegotiationError::Modulo && retry_modulus) {
        const bool other = !s.current.modulo_128;
        const LinkParams own2 = with_modulus(s.configured, other);
        LinkParams base = s.configured;
        base.window = own2.window;
        base.modulo_128 = other;
        const LinkParams starting2 = new_session_params(base, s.paclen_override);
        outcome = xid_negotiate(s.xid, is_response, f.poll_final, f.kind.info, own2, starting2);
        if (outcome) set_session_modulo(s, other);
    }
    if (!outcome) {
        emit_negotiation_error(s, outcome.error());
        return;
    }
    LinkParams settled = outcome->settled;
    settled.paclen = std::min(settled.paclen, s.paclen_override);
    if (!settled_fits(s, settled)) {
        if (is_response) {
            end_xid_exchange(s);
            if (s.state == LinkState::XidNegotiation) {
                negotiation_failed(s, now, link_error(LinkErrorKind::Refused));
                return;
            }
        }
        emit_error(s, link_error(LinkErrorKind::Refused));
        return;
    }
    s.current = settled;
    if (!is_response) {
        send_frame(s, frame_unnumbered(FrameTag::Xid, *outcome->answer), CommandResponse::Response,
                   true);
    } else {
        end_xid_exchange(s);
    }
    if (s.state != LinkState::Disconnected) {
        LinkOutput o;
        o.kind = LinkOutputKind::Negotiated;
        o.params = s.current;
        emit(s, std::move(o));
        if (s.state == LinkState::XidNegotiation && is_response)
            start_connection(s, now);
        else
            send_i_frames(s, now);
    } else {
        s.hold_active = true;
        s.hold_deadline_ms = saturating_add(now, s.config.t3_ms);
        s.hold_seq = 0;  // the engine stamps the hold's age
    }
}

}  // namespace xrn::link

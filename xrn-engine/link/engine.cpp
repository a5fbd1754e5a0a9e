// The link engine's public calls: endpoints with their generations, the
// session table with its memory budget, and the hand-over of outputs.
//
// Every call ends in finish_call: the sessions' outputs are handed over in
// session order, new XID holds are stamped and capped, and sessions that
// are disconnected with nothing left to keep are removed (with their
// Disconnected output when the caller has seen them). Disconnected
// sessions are the ones that give way when a SABM, SABME or our own
// connect needs room in the table or the budget, the oldest hold first.

#include <algorithm>
#include <limits>

#include "xrn-engine/link/session.h"

namespace xrn {

// ------------------------------------------------------------ small values

LinkConfig link_config_default() { return LinkConfig{}; }

// Sets only the kind. A caller that reports Decode, Encode, Negotiation or Segment fills in the
// matching detail member afterwards, since link_error_text reads that member for those four kinds.
LinkError link_error(LinkErrorKind kind) {
    LinkError e;
    e.kind = kind;
    return e;
}

// The return after the switch catches a value that matches no enumerator, so the caller gets a
// printable text in every case.
const char* ax25_error_text(Ax25Error error) {
    switch (error) {
        case Ax25Error::InvalidCall: return "InvalidCall";
        case Ax25Error::InvalidSsid: return "InvalidSsid";
        case Ax25Error::InvalidAddress: return "InvalidAddress";
        case Ax25Error::TooManyHops: return "TooManyHops";
        case Ax25Error::InvalidRole: return "InvalidRole";
        case Ax25Error::InvalidSequence: return "InvalidSequence";
        case Ax25Error::Truncated: return "Truncated";
        case Ax25Error::MissingPid: return "MissingPid";
        case Ax25Error::UnexpectedInfo: return "UnexpectedInfo";
        case Ax25Error::TooLong: return "TooLong";
        case Ax25Error::Unsupported: return "Unsupported";
    }
    return "Unsupported";
}

// Gives the kind's name, with the detail in brackets for the four kinds that carry one: a Decode
// error holding MissingPid reads "Decode(MissingPid)".
std::string link_error_text(const LinkError& e) {
    // The table is indexed by the numeric value of LinkErrorKind, so its order must follow the
    // enumerators. A new kind needs its name at the same position; a value past the end reads
    // "Protocol".
    static constexpr const char* kNames[] = {
        "Configuration", "Stale",   "Full",     "State",  "Clock",  "Size",        "Sequence",
        "Timeout",       "Refused", "Protocol", "Decode", "Encode", "Negotiation", "Segment"};
    const auto index = static_cast<std::size_t>(e.kind);
    std::string text = index < std::size(kNames) ? kNames[index] : "Protocol";
    switch (e.kind) {
        case LinkErrorKind::Decode: text += std::string("(") + ax25_error_text(e.decode.error) + ")"; break;
        case LinkErrorKind::Encode: text += std::string("(") + ax25_error_text(e.encode) + ")"; break;
        case LinkErrorKind::Negotiation:
            text += std::string("(") + negotiation_error_name(e.negotiation) + ")";
            break;
        case LinkErrorKind::Segment:
            text += std::string("(") + segment_error_name(e.segment) + ")";
            break;
        default: break;
    }
    return text;
}

// The engine owns its state through a pointer that a move takes along. A moved-from engine has no
// state left, and the calls below dereference it without a check, so it may only be assigned to or
// destroyed.
LinkEngine::LinkEngine() : state(std::make_unique<LinkEngineState>()) {}
LinkEngine::~LinkEngine() = default;
LinkEngine::LinkEngine(LinkEngine&&) noexcept = default;
LinkEngine& LinkEngine::operator=(LinkEngine&&) noexcept = default;

}  // namespace xrn

// ------------------------------------------------- helpers of the procedures

namespace xrn::link {

// The comparison is made before the addition, so the sum cannot wrap. With a = max - 3 and b = 5,
// a is above max - 5 and the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Follows the current parameters, not the configured ones, so sequence arithmetic changes together
// with the modulus the session really runs.
std::uint8_t modulus(const LinkSession& s) { return s.current.modulo_128 ? 128 : 8; }

// Both directions of a session are coded with this mode. It is worked out afresh on each call, so
// a change to current.paclen or current.modulo_128 applies from the next frame on.
Ax25CodecMode session_mode(const LinkSession& s) {
    return ax25_codec_mode(s.current.paclen,
                           s.config.version == 0 ? Ax25Profile::V20 : Ax25Profile::V22,
                           s.current.modulo_128);
}

Ax25Limits session_encode_limits(const LinkSession& s) {
    Ax25Limits l;
    l.max_frame_len = kMaxFrameLen;
    l.max_info_i = s.current.paclen;
    l.max_info_ui = kMaxInfoUi;
    l.max_info_other = kMaxInfoOther;
    return l;
}

// Our PACLEN limits what we send; a peer that negotiated nothing may send
// AX.25's default N1, and one that did may send what we offered.
Ax25Limits session_decode_limits(const LinkSession& s) {
    Ax25Limits l = session_encode_limits(s);
    l.max_info_i = std::max({kDefaultN1, s.current.paclen, s.configured.paclen});
    return l;
}

// The room reserved for a session before it holds any data: paclen octets for each frame of the
// window but one, and a full message for each buffer. Window 4, paclen 256, messages of 4096 and
// only segmentation on give 3 * 256 + 2 * 4096 = 8960. The configured values are used, so a change
// of the current ones does not move the charge. checked_config keeps the window at 1 or more, so
// window - 1 cannot wrap.
std::uint64_t session_base_charge(const LinkSession& s) {
    const std::uint64_t window = std::min<std::uint64_t>(s.configured.window, 64);
    const std::uint64_t buffers =
        1 + (s.configured.segmentation ? 1 : 0) + (s.config.ui_segmentation ? 1 : 0);
    return (window - 1) * s.configured.paclen + buffers * s.config.max_message_bytes;
}

// Adds what the session holds now to its reserve. queued_octets covers outstanding frames, ready
// segments and the unsent rest of the queue, as engine_audit checks, so an octet stays charged
// after it has left the queue. The item charge makes many tiny or empty messages count too.
std::uint64_t session_charge(const LinkSession& s) {
    return session_base_charge(s) + s.queued_octets + kLinkItemCharge * s.queue.size();
}

// Outputs wait in the session until flush moves them to the caller's list. UiData and TestReply
// keep the default session value, because they do not belong to a connection; the endpoint is
// filled in for every kind.
void emit(LinkSession& s, LinkOutput output) {
    if (output.kind != LinkOutputKind::UiData && output.kind != LinkOutputKind::TestReply)
        output.session = s.id;
    output.endpoint = s.endpoint;
    s.outputs.push_back(std::move(output));
}

// session_open is read from the state at this moment, so a caller that ends the session because of
// the error must change the state first for the output to say so.
void emit_error(LinkSession& s, const LinkError& error) {
    LinkOutput o;
    o.kind = LinkOutputKind::Error;
    o.session_open = s.state != LinkState::Disconnected;
    o.error = error;
    emit(s, std::move(o));
}

void emit_simple(LinkSession& s, LinkOutputKind kind) {
    LinkOutput o;
    o.kind = kind;
    emit(s, std::move(o));
}

// Encodes with the session's mode and limits as they stand, so modulus and paclen must be set
// before the call. An encoding failure is not returned: it becomes an Error output in place of the
// Transmit, and the session's state is left as it was.
void send_frame(LinkSession& s, const FrameKind& kind, CommandResponse cr, bool pf) {
    EngineFrame f;
    f.path = s.path;
    f.kind = kind;
    f.command_response = cr;
    f.poll_final = pf;
    f.destination = s.remote;
    f.source = s.local;
    auto octets = ax25_encode(f, session_mode(s), session_encode_limits(s));
    if (!octets) {
        LinkError e = link_error(LinkErrorKind::Encode);
        e.encode = octets.error();
        emit_error(s, e);
        return;
    }
    LinkOutput o;
    o.kind = LinkOutputKind::Transmit;
    o.octets = std::move(*octets);
    emit(s, std::move(o));
}

// The parameters a session starts with before anything is negotiated: paclen is cut to the
// smallest of three limits, the window to 4, and srej and segmentation are off. A configured
// window of 7 starts as 4 and one of 2 stays 2. T1, N2 and the modulus carry over from the base.
LinkParams new_session_params(const LinkParams& base, std::uint16_t paclen_override) {
    LinkParams p = base;
    p.paclen = std::min<std::uint16_t>({base.paclen, paclen_override, kDefaultN1});
    p.window = std::min<std::uint8_t>(base.window, 4);
    p.srej = false;
    p.segmentation = false;
    return p;
}

// Leaving Disconnected puts the session in debt of a Disconnected output, which remove_session
// pays. Going back to Disconnected leaves the flag alone, so the debt outlasts the change of
// state.
void enter_state(LinkSession& s, LinkState state) {
    s.state = state;
    if (state != LinkState::Disconnected) s.owes_disconnected = true;
}

}  // namespace xrn::link

// ------------------------------------------------------------- the engine

namespace xrn {

namespace {

using link::Endpoint;
using link::LinkSession;

LinkEngineState& st(LinkEngine& e) { return *e.state; }
const LinkEngineState& st(const LinkEngine& e) { return *e.state; }

std::unexpected<LinkError> fail(LinkErrorKind kind) { return std::unexpected(link_error(kind)); }

// Returns the configuration to use, which can differ from the one passed in, or nothing when a
// value is out of range. With version 0, modulo 128, a paclen above 256 and UI segmentation are
// refused, while srej and segmentation are quietly switched off. Callers must therefore store the
// result and not their own argument.
std::optional<LinkConfig> checked_config(LinkConfig c) {
    // The window stays one below the modulus. With 8 frames outstanding in modulo 8, V(S) would
    // equal V(A) again and a full window would look like an empty one.
    const unsigned max_window = c.modulo_128 ? 127 : 7;
    if (c.t3_ms == 0 || c.reassembly_timeout_ms == 0 || c.max_queued_items < 1 ||
        c.max_queued_items > 128 || c.max_message_bytes < 1 || c.max_message_bytes > 65536 ||
        c.paclen < 1 || c.paclen > 8191 || c.t1_ms == 0 || c.window < 1 ||
        c.window > max_window || c.n2 == 0 || (c.version != 0 && c.version != 2))
        return std::nullopt;
    if (c.version == 0) {
        if (c.modulo_128 || c.paclen > 256 || c.ui_segmentation) return std::nullopt;
        c.srej = false;
        c.segmentation = false;
    }
    return c;
}

// Finds open endpoints only. A closed one keeps its slot with an empty config, and an id of
// another generation does not compare equal, so both give null, which the callers report as Stale.
Endpoint* find_endpoint(LinkEngineState& e, const LinkEndpointId& id) {
    for (auto& ep : e.endpoints)
        if (ep.id == id && ep.config) return &ep;
    return nullptr;
}

// The table holds pointers to the sessions, so the result stays valid while the table grows, but
// not past the session's removal. After finish_call it must not be used any more.
LinkSession* find_session(LinkEngineState& e, std::uint64_t id) {
    for (auto& s : e.sessions)
        if (s->id == id) return s.get();
    return nullptr;
}

// A remote station is looked up per endpoint, so the same address heard on two endpoints has two
// separate sessions.
LinkSession* find_session(LinkEngineState& e, const LinkEndpointId& ep, const Address& remote) {
    for (auto& s : e.sessions)
        if (s->endpoint == ep && s->remote == remote) return s.get();
    return nullptr;
}

bool path_ok(std::span<const Address> path) {
    if (path.size() > kAx25MaxHops) return false;
    return std::all_of(path.begin(), path.end(), [](const Address& a) { return a.ssid <= 15; });
}

HopPath to_hops(std::span<const Address> path) {
    HopPath hops;
    for (const auto& a : path) hops.push_back(Hop{a, false});
    return hops;
}

// Summed from the sessions on each call, so there is no running total that could drift when queues
// change.
std::uint64_t budget_used(const LinkEngineState& e) {
    std::uint64_t sum = 0;
    for (const auto& s : e.sessions) sum += link::session_charge(*s);
    return sum;
}

std::unique_ptr<LinkSession> session_candidate(const LinkEngineState& e, const Endpoint& ep,
                                               const Address& remote) {
    auto s = std::make_unique<LinkSession>();
    const LinkConfig& c = *ep.config;
    s->rule = e.rule;
    s->endpoint = ep.id;
    s->local = e.local;
    s->remote = remote;
    s->config = c;
    s->paclen_override = ep.paclen_override;
    s->configured = LinkParams{c.paclen, c.t1_ms, c.window, c.n2, c.modulo_128, c.srej,
                               c.segmentation};
    s->offered = s->configured;
    // configured and offered keep the full values, while current starts from the reduced ones.
    s->current = link::new_session_params(s->configured, ep.paclen_override);
    s->i_reassembler = reassembler_new(c.max_message_bytes, c.reassembly_timeout_ms);
    s->ui_reassembler = reassembler_new(c.max_message_bytes, c.reassembly_timeout_ms);
    return s;
}

void flush(LinkSession& s, LinkOutputs& out) {
    for (auto& o : s.outputs) out.push_back(std::move(o));
    s.outputs.clear();
}

// Ends a session for good. The owed Disconnected is emitted before the flush, so it comes after
// anything the session still had waiting. Afterwards references to the session are dead and later
// sessions have moved down one index, which callers that loop over the table must allow for.
void remove_session(LinkEngineState& e, std::size_t index, LinkOutputs& out) {
    LinkSession& s = *e.sessions[index];
    if (s.owes_disconnected) {
        s.owes_disconnected = false;
        link::emit_simple(s, LinkOutputKind::Disconnected);
    }
    flush(s, out);
    e.sessions.erase(e.sessions.begin() + static_cast<std::ptrdiff_t>(index));
}

// The disconnected session to give way first: the oldest hold, else the
// oldest other disconnected session.
std::optional<std::size_t> eviction_candidate(const LinkEngineState& e) {
    // Sessions are appended when admitted, so the first disconnected one found is the oldest and
    // needs no stamp to compare. With A disconnected without a hold, B holding stamp 9 and C
    // holding stamp 4, best goes from A to B, because a hold beats none, and then to C, because 4
    // is older.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < e.sessions.size(); ++i) {
        const LinkSession& s = *e.sessions[i];
        if (s.state != LinkState::Disconnected) continue;
        if (!best) {
            best = i;
            continue;
        }
        const LinkSession& b = *e.sessions[*best];
        const bool s_hold = s.hold_active, b_hold = b.hold_active;
        if (s_hold != b_hold) {
            if (s_hold) best = i;
        } else if (s_hold && s.hold_seq < b.hold_seq) {
            best = i;
        }
    }
    return best;
}

// Takes ownership of the candidate and returns the pointer into the table. On failure the
// candidate is destroyed and nothing has been evicted, so out is unchanged and callers can return
// the error without losing outputs.
std::expected<LinkSession*, LinkError> admit_session(LinkEngineState& e,
                                                     std::unique_ptr<LinkSession> s,
                                                     bool may_evict, LinkOutputs& out) {
    if (s->remote == e.local || s->remote.ssid > 15) return fail(LinkErrorKind::Configuration);
    // A new session has an empty queue, so its base charge is all it needs at this point.
    const std::uint64_t need = link::session_base_charge(*s);
    // Evaluated again after each eviction, since both the table size and the budget change.
    auto room = [&] {
        return e.sessions.size() < kLinkMaxSessions && budget_used(e) + need <= kLinkBudgetOctets;
    };
    if (!room()) {
        if (!may_evict) return fail(LinkErrorKind::Full);
        // Only evict when that is enough: live sessions alone must leave room.
        std::size_t live = 0;
        // Adds up what would remain if every disconnected session went. If that alone leaves no
        // room, the call fails here before anything is removed. Past this check the eviction loop
        // must succeed: as long as room() is false there is still a disconnected session to take,
        // so the candidate it dereferences exists.
        std::uint64_t live_used = 0;
        for (const auto& other : e.sessions) {
            if (other->state == LinkState::Disconnected) continue;
            ++live;
            live_used += link::session_charge(*other);
        }
        if (live >= kLinkMaxSessions || live_used + need > kLinkBudgetOctets)
            return fail(LinkErrorKind::Full);
        while (!room()) remove_session(e, *eviction_candidate(e), out);
    }
    // Ids only count up, so an id the caller kept from a removed session finds nothing and gives
    // Stale instead of hitting a later session.
    s->id = ++e.session_counter;
    e.sessions.push_back(std::move(s));
    return e.sessions.back().get();
}

// An existing session is returned in whatever state it is, so callers must check that it is
// Disconnected before starting a connection on it.
std::expected<LinkSession*, LinkError> find_or_admit(LinkEngineState& e, const Endpoint& ep,
                                                     const Address& remote, LinkOutputs& out) {
    if (LinkSession* s = find_session(e, ep.id, remote)) return s;
    return admit_session(e, session_candidate(e, ep, remote), true, out);
}

// The order matters: waiting outputs go out before any removal adds a Disconnected, and holds are
// stamped before the cap compares their age. Pointers to sessions taken before this call may be
// dead after it.
void finish_call(LinkEngineState& e, LinkOutputs& out) {
    for (auto& s : e.sessions) flush(*s, out);
    // A hold_seq of 0 marks a hold without a stamp. Those made in the same call are stamped in
    // table order, and one already stamped keeps its age.
    for (auto& s : e.sessions)
        if (s->hold_active && s->hold_seq == 0) s->hold_seq = ++e.hold_counter;
    // Each round counts again and removes at most one hold, because a removal shifts the indices.
    // Holds of sessions in another state are not counted.
    for (;;) {
        std::size_t holds = 0;
        std::optional<std::size_t> oldest;
        for (std::size_t i = 0; i < e.sessions.size(); ++i) {
            const LinkSession& s = *e.sessions[i];
            if (!s.hold_active || s.state != LinkState::Disconnected) continue;
            ++holds;
            if (!oldest || s.hold_seq < e.sessions[*oldest]->hold_seq) oldest = i;
        }
        if (holds <= kLinkMaxHolds) break;
        remove_session(e, *oldest, out);
    }
    // Going backwards, a removal only shifts entries already visited. A disconnected session stays
    // while it has a hold or a UI message partly reassembled; the others go.
    for (std::size_t i = e.sessions.size(); i-- > 0;) {
        const LinkSession& s = *e.sessions[i];
        if (s.state == LinkState::Disconnected && !s.hold_active && !s.ui_reassembler.buffer)
            remove_session(e, i, out);
    }
    // From here on the caller can have seen the session, so its removal must be announced. One
    // that is created and swept within a single call without leaving Disconnected does not reach
    // this line and disappears silently.
    for (auto& s : e.sessions) s->owes_disconnected = true;
}

// One clock serves all endpoints. An equal time is accepted; an earlier one is refused and leaves
// the clock as it was. An accepted time counts even when the call fails later for another reason.
bool clock_ok(LinkEngineState& e, std::uint64_t now) {
    if (now < e.clock_ms) return false;
    e.clock_ms = now;
    return true;
}

// Every digipeater has repeated the frame (a truncated field counts as yes:
// the decoder reports it).
bool path_fully_repeated(std::span<const std::uint8_t> octets) {
    // Destination and source take 7 octets each, so octet 13 is the last one of the source. Its
    // low bit marks the end of the address field, which means there are no digipeaters.
    if (octets.size() < 14 || (octets[13] & 0x01)) return true;
    for (std::size_t at = 14; at + 7 <= octets.size(); at += 7) {
        const std::uint8_t ssid = octets[at + 6];
        // The top bit of a digipeater's SSID octet is set once it has repeated the frame. With two
        // hops the octets looked at are 20 and 27; if 27 has the bit clear, the second hop is
        // still to come and the frame is not ours yet.
        if (!(ssid & 0x80)) return false;
        if (ssid & 0x01) return true;
    }
    return true;
}

LinkError decode_error(const DecodeError& d) {
    LinkError e = link_error(LinkErrorKind::Decode);
    e.decode = d;
    return e;
}

bool is_i_or_s_command(const EngineFrame& f) {
    return f.command_response == CommandResponse::Command &&
           (f.kind.tag == FrameTag::Information || f.kind.tag == FrameTag::Supervision);
}

// A station without a session may still run the other modulus (a link of
// ours that it outlived, say): its I and S commands must draw the DM that
// tells it so, with F = P, whatever modulus they came in. An S frame decodes
// in one modulus only. An I frame decodes in both, so P counts as set when
// either reading has it: a stray F = 1 on a DM costs nothing, a missing one
// leaves the peer polling.
void read_for_dm_answer(std::span<const std::uint8_t> octets, const LinkSession& rules,
                        std::expected<EngineFrame, DecodeError>& frame) {
    if (rules.config.version == 0) return;  // AX.25 2.0 knows no modulo 128
    // Takes the modulus the session would not use, to get the second reading of the same octets.
    const Ax25CodecMode mode = ax25_codec_mode(rules.current.paclen, Ax25Profile::V22,
                                               !rules.current.modulo_128);
    auto other = ax25_decode(octets, mode, link::session_decode_limits(rules));
    if (!other || !is_i_or_s_command(*other)) return;
    if (!frame) {
        frame = std::move(other);
    } else if (is_i_or_s_command(*frame)) {
        frame->poll_final = frame->poll_final || other->poll_final;
    }
}

// A copy that stays valid after the session has gone. queued_items counts the queue alone, while
// queued_octets also covers ready and outstanding frames, so 0 items with octets above 0 is a
// normal picture.
LinkSessionSnapshot snapshot_of(const LinkSession& s) {
    LinkSessionSnapshot snap;
    snap.id = s.id;
    snap.endpoint = s.endpoint;
    snap.remote = s.remote;
    snap.state = s.state;
    snap.acked_frames = s.acked_frames;
    snap.queued_items = s.queue.size();
    snap.queued_octets = s.queued_octets;
    snap.current = s.current;
    snap.offered = s.offered;
    snap.vs = s.vs;
    snap.va = s.va;
    snap.vr = s.vr;
    snap.retry_count = s.retry_count;
    snap.own_busy = s.own_busy;
    snap.peer_busy = s.peer_busy;
    snap.reject_sent = s.reject_sent;
    snap.hold_active = s.hold_active;
    return snap;
}

}  // namespace

LinkEngine engine_new(const Address& local) {
    LinkEngine engine;
    engine.state->local = local;
    return engine;
}

// session_candidate copies the rule into each new session, so a change here reaches sessions
// created later and not those already in the table.
void engine_use_recovery_rule(LinkEngine& engine, LinkRecoveryRule rule) { st(engine).rule = rule; }

// ---------------------------------------------------------------- endpoints

LinkResult engine_open_endpoint(LinkEngine& engine, const LinkEndpointId& id,
                                const LinkConfig& config) {
    LinkEngineState& e = st(engine);
    auto checked = checked_config(config);
    if (!checked || e.local.ssid > 15) return fail(LinkErrorKind::Configuration);
    for (auto& ep : e.endpoints) {
        // Interface and KISS port make up the slot; the generation tells successive openings of it
        // apart.
        if (ep.id.interface != id.interface || ep.id.kiss_port != id.kiss_port) continue;
        // A slot can be reopened only when closed and with a higher generation. After generation 3
        // was closed, opening 3 again is Stale and 4 takes over the slot, so ids from the earlier
        // opening stop matching.
        if (ep.config || ep.id.generation >= id.generation) return fail(LinkErrorKind::Stale);
        ep = Endpoint{id, *checked, kLinkNoPaclenOverride, 0};
        return LinkOutputs{};
    }
    // Closed slots count as well, since closing keeps them for their generation.
    if (e.endpoints.size() >= kLinkMaxEndpoints) return fail(LinkErrorKind::Full);
    e.endpoints.push_back(Endpoint{id, *checked, kLinkNoPaclenOverride, 0});
    return LinkOutputs{};
}

// The override is copied into a session when it is created, so it may only change while the
// endpoint has no session at all, not even a disconnected one. It can lower the starting paclen
// but not raise it, because new_session_params takes the minimum.
LinkResult engine_set_endpoint_paclen(LinkEngine& engine, const LinkEndpointId& id,
                                      std::uint16_t paclen) {
    LinkEngineState& e = st(engine);
    if (paclen == 0) return fail(LinkErrorKind::Configuration);
    Endpoint* ep = find_endpoint(e, id);
    if (!ep) return fail(LinkErrorKind::Stale);
    for (const auto& s : e.sessions)
        if (s->endpoint == id) return fail(LinkErrorKind::State);
    ep->paclen_override = paclen;
    return LinkOutputs{};
}

LinkResult engine_close_endpoint(LinkEngine& engine, const LinkEndpointId& id) {
    LinkEngineState& e = st(engine);
    // Searches by id alone, so closing an endpoint that is already closed succeeds as long as its
    // generation is still the one in the slot.
    auto it = std::find_if(e.endpoints.begin(), e.endpoints.end(),
                           [&](const Endpoint& ep) { return ep.id == id; });
    if (it == e.endpoints.end()) return fail(LinkErrorKind::Stale);
    // Emptying the config closes the endpoint, while the id stays behind to refuse old
    // generations.
    it->config.reset();
    LinkOutputs out;
    // Everything already waiting goes out first, in session order, before the removals add their
    // Disconnected outputs. The sessions are dropped without a release exchange with the peer.
    for (auto& s : e.sessions) flush(*s, out);
    // The index advances only when nothing was removed, because the next session moves into the
    // freed place.
    for (std::size_t i = 0; i < e.sessions.size();) {
        if (e.sessions[i]->endpoint == id)
            remove_session(e, i, out);
        else
            ++i;
    }
    return out;
}

// ----------------------------------------------------------------- sessions

LinkResult engine_connect(LinkEngine& engine, const LinkEndpointId& endpoint,
                          const Address& remote, std::span<const Address> path, bool modulo_128,
                          std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    if ((modulo_128 && ep->config->version == 0) || !path_ok(path))
        return fail(LinkErrorKind::Configuration);
    LinkOutputs out;
    auto s = find_or_admit(e, *ep, remote, out);
    if (!s) return std::unexpected(s.error());
    // A session found in Disconnected, kept for a hold or a UI reassembly, is reused with what it
    // holds. Nothing was admitted or evicted if this line fails, so out is still empty.
    if ((*s)->state != LinkState::Disconnected) return fail(LinkErrorKind::State);
    (*s)->path = to_hops(path);
    // The modulus comes before start_connection, because frames are encoded with the session's
    // current parameters.
    link::set_session_modulo(**s, modulo_128);
    link::start_connection(**s, now_ms);
    finish_call(e, out);
    return out;
}

LinkResult engine_connect_negotiated(LinkEngine& engine, const LinkEndpointId& endpoint,
                                     const Address& remote, std::span<const Address> path,
                                     std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    if (ep->config->version == 0 || !path_ok(path)) return fail(LinkErrorKind::Configuration);
    LinkOutputs out;
    auto found = find_or_admit(e, *ep, remote, out);
    if (!found) return std::unexpected(found.error());
    LinkSession& s = **found;
    if (s.state != LinkState::Disconnected) return fail(LinkErrorKind::State);
    s.path = to_hops(path);
    link::set_session_modulo(s, ep->config->modulo_128);
    // On failure finish_call still runs, so a session admitted just for this attempt, still
    // Disconnected and without a hold, is swept instead of taking up table and budget.
    auto field = xid_start(s.xid, e.clock_ms, s.offered);
    if (!field) {
        finish_call(e, out);
        LinkError err = link_error(LinkErrorKind::Negotiation);
        err.negotiation = field.error();
        return std::unexpected(err);
    }
    link::enter_state(s, LinkState::XidNegotiation);
    // The old hold ends with the new negotiation. Setting the stamp back to 0 lets finish_call
    // give a later hold a fresh age instead of the old one.
    s.hold_active = false;
    s.hold_seq = 0;
    link::send_frame(s, frame_unnumbered(FrameTag::Xid, *field), CommandResponse::Command, true);
    finish_call(e, out);
    return out;
}

LinkResult engine_send_data(LinkEngine& engine, std::uint64_t session, std::uint8_t pid,
                            std::span<const std::uint8_t> octets, std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    LinkSession* s = find_session(e, session);
    if (!s) return fail(LinkErrorKind::Stale);
    if (s->state != LinkState::Connected && s->state != LinkState::TimerRecovery)
        return fail(LinkErrorKind::State);
    // Counts messages still in the queue. Frames that are ready or outstanding do not take up a
    // place here; they are limited by the budget.
    if (s->queue.size() >= s->config.max_queued_items) return fail(LinkErrorKind::Full);
    // The segment PID is reserved for segments the engine makes itself: engine_withdraw_unsent
    // takes any ready frame with that PID for one. 0xFF is AX.25's escape PID, which announces a
    // further PID octet.
    if (octets.size() > s->config.max_message_bytes || pid == kSegmentPid || pid == 0xFF)
        return fail(LinkErrorKind::Size);
    // The item charge is part of the test, since session_charge adds it as soon as the message is
    // queued.
    if (budget_used(e) + octets.size() + kLinkItemCharge > kLinkBudgetOctets)
        return fail(LinkErrorKind::Full);
    // The octets are copied, so the caller's buffer is free after the call. queued_octets must
    // grow by the same size or engine_audit's sum no longer holds.
    s->queue.push_back(link::QueueItem{pid, {octets.begin(), octets.end()}, 0});
    s->queued_octets += octets.size();
    link::send_i_frames(*s, now_ms);
    LinkOutputs out;
    finish_call(e, out);
    return out;
}

// Takes back what has not gone out and returns its size in octets. Outstanding frames stay, as
// they already have sequence numbers the peer may acknowledge. Nothing is emitted and no time
// passes, so finish_call is not needed.
std::expected<std::uint64_t, LinkError> engine_withdraw_unsent(LinkEngine& engine, std::uint64_t session) {
    LinkEngineState& e = st(engine);
    LinkSession* s = find_session(e, session);
    if (!s) return fail(LinkErrorKind::Stale);
    // The top bit of a segment's first octet marks the first segment of a message, so a clear bit
    // means the message has already begun.
    const auto continues_message = [](const link::ReadySegment& r) {
        return r.pid == kSegmentPid && !r.info.empty() && (r.info[0] & 0x80) == 0;
    };
    // Continuations at the head of ready belong to a message whose start has left already; without
    // them the peer could not complete it. With ready holding continuation, continuation, first,
    // continuation, keep ends at 2 and the last two are withdrawn.
    std::size_t keep = 0;
    while (keep < s->ready.size() && continues_message(s->ready[keep])) ++keep;
    std::uint64_t withdrawn = 0;
    for (std::size_t i = keep; i < s->ready.size(); ++i) withdrawn += s->ready[i].data_octets;
    s->ready.erase(s->ready.begin() + static_cast<std::ptrdiff_t>(keep), s->ready.end());
    // Only the part not yet cut into frames counts: a message of 1000 octets with 256 sent adds
    // 744.
    for (const auto& item : s->queue) withdrawn += item.data.size() - item.sent;
    s->queue.clear();
    s->queued_octets -= std::min(s->queued_octets, withdrawn);
    return withdrawn;
}

LinkResult engine_disconnect(LinkEngine& engine, std::uint64_t session, std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    LinkSession* s = find_session(e, session);
    if (!s) return fail(LinkErrorKind::Stale);
    // Without a link there is nothing to release, so Disconnected and XidNegotiation end at once.
    // The other states go through start_release, and a second request while that is running is
    // refused.
    switch (s->state) {
        case LinkState::AwaitingRelease: return fail(LinkErrorKind::State);
        case LinkState::Disconnected:
        case LinkState::XidNegotiation: link::disconnect_session(*s); break;
        default: link::start_release(*s, now_ms); break;
    }
    LinkOutputs out;
    finish_call(e, out);
    return out;
}

// ------------------------------------------------------- unconnected frames

namespace {

// Encodes a command frame from the endpoint's configuration alone, so no session is needed or
// created.
std::expected<std::vector<std::uint8_t>, LinkError> encode_unconnected(
    const LinkEngineState& e, const Endpoint& ep, const Address& destination,
    std::span<const Address> path, const FrameKind& kind, bool poll) {
    EngineFrame f;
    f.path = to_hops(path);
    f.kind = kind;
    f.command_response = CommandResponse::Command;
    f.poll_final = poll;
    f.destination = destination;
    f.source = e.local;
    Ax25Limits limits;
    limits.max_frame_len = link::kMaxFrameLen;
    limits.max_info_i = ep.config->paclen;
    limits.max_info_ui = link::kMaxInfoUi;
    limits.max_info_other = link::kMaxInfoOther;
    // UI and TEST are unnumbered frames, whose control field is one octet in either modulus, so
    // modulo 8 fits whatever the endpoint is configured for.
    const Ax25CodecMode mode = ax25_codec_mode(
        ep.config->paclen, ep.config->version == 0 ? Ax25Profile::V20 : Ax25Profile::V22, false);
    auto octets = ax25_encode(f, mode, limits);
    if (!octets) {
        LinkError err = link_error(LinkErrorKind::Encode);
        err.encode = octets.error();
        return std::unexpected(err);
    }
    return std::move(*octets);
}

LinkOutput transmit(const LinkEndpointId& id, std::vector<std::uint8_t> octets) {
    LinkOutput o;
    o.kind = LinkOutputKind::Transmit;
    o.endpoint = id;
    o.octets = std::move(octets);
    return o;
}

}  // namespace

// Works without a session or a clock, so it leaves the table alone and does not end in
// finish_call. Messages above the UI limit are accepted only if the endpoint segments UI.
LinkResult engine_send_unproto(LinkEngine& engine, const LinkEndpointId& endpoint,
                               const Address& destination, std::span<const Address> path,
                               std::uint8_t pid, std::span<const std::uint8_t> octets) {
    LinkEngineState& e = st(engine);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    if (destination == e.local || !path_ok(path)) return fail(LinkErrorKind::Configuration);
    if (octets.size() > ep->config->max_message_bytes ||
        (octets.size() > link::kMaxInfoUi && !ep->config->ui_segmentation))
        return fail(LinkErrorKind::Size);
    // Each piece brings its own PID, which is why the loop takes p.pid and not the caller's.
    auto pieces = segment_split(pid, octets, link::kMaxInfoUi);
    if (!pieces) {
        LinkError err = link_error(LinkErrorKind::Segment);
        err.segment = pieces.error();
        return std::unexpected(err);
    }
    LinkOutputs out;
    for (const auto& p : *pieces) {
        auto frame = encode_unconnected(e, *ep, destination, path, frame_ui(p.pid, p.info), false);
        // A failure drops the pieces encoded so far with out, so the caller gets the whole message
        // or nothing of it.
        if (!frame) return std::unexpected(frame.error());
        out.push_back(transmit(endpoint, std::move(*frame)));
    }
    return out;
}

LinkResult engine_send_test(LinkEngine& engine, const LinkEndpointId& endpoint,
                            const Address& destination, std::span<const Address> path,
                            std::span<const std::uint8_t> info) {
    LinkEngineState& e = st(engine);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    if (ep->config->version == 0 || !path_ok(path)) return fail(LinkErrorKind::Configuration);
    if (info.size() > link::kMaxInfoOther) return fail(LinkErrorKind::Size);
    // Sent with the poll bit set, which asks the other station for an answer.
    auto frame = encode_unconnected(e, *ep, destination, path,
                                    frame_unnumbered(FrameTag::Test, info), true);
    if (!frame) return std::unexpected(frame.error());
    LinkOutputs out;
    out.push_back(transmit(endpoint, std::move(*frame)));
    return out;
}

// ------------------------------------------------------------------ receive

LinkResult engine_receive_frame(LinkEngine& engine, const LinkEndpointId& endpoint,
                                std::span<const std::uint8_t> octets, std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    // The addresses are read first, since they lead to the session and the session decides the
    // modulus for the rest.
    auto addresses = ax25_decode_addresses(octets);
    if (!addresses) {
        const LinkConfig& c = *ep->config;
        // This second decode serves only to get a fuller error. If it succeeds, the error from the
        // address decoder is reported instead.
        auto full = ax25_decode(octets,
                                ax25_codec_mode(c.paclen, c.version == 0 ? Ax25Profile::V20 : Ax25Profile::V22,
                                                c.modulo_128),
                                Ax25Limits{});
        DecodeError d;
        d.error = addresses.error();
        if (!full) d = full.error();
        return std::unexpected(decode_error(d));
    }
    // Frames for others, frames with our own source address and frames still on their way through
    // digipeaters are ignored without an error or an output.
    if (addresses->destination != e.local || addresses->source == e.local ||
        !path_fully_repeated(octets))
        return LinkOutputs{};
    LinkOutputs out;
    LinkSession* s = find_session(e, endpoint, addresses->source);
    std::unique_ptr<LinkSession> candidate;
    // Without a session, a candidate supplies the decoding rules. It enters the table only if the
    // frame decodes and admission succeeds.
    const LinkSession& rules = s ? *s : *(candidate = session_candidate(e, *ep, addresses->source));
    auto frame = ax25_decode(octets, link::session_mode(rules), link::session_decode_limits(rules));
    // Only where no link is up: a connected session has an agreed modulus, and a second reading
    // could turn a damaged frame into a valid one.
    if (!s || s->state == LinkState::Disconnected) read_for_dm_answer(octets, rules, frame);
    if (!frame) {
        // Without a session the error is the call's result; with one it becomes an Error output in
        // the session's stream.
        if (!s) return std::unexpected(decode_error(frame.error()));
        link::emit_error(*s, decode_error(frame.error()));
        finish_call(e, out);
        return out;
    }
    if (!s) {
        // Only a connection request may push out disconnected sessions. Any other frame from an
        // unknown station gets Full when there is no room, so stray traffic cannot clear away the
        // holds.
        const bool connect_request =
            frame->command_response == CommandResponse::Command &&
            (frame->kind.tag == FrameTag::Sabm || frame->kind.tag == FrameTag::Sabme);
        auto admitted = admit_session(e, std::move(candidate), connect_request, out);
        if (!admitted) return std::unexpected(admitted.error());
        s = *admitted;
    }
    // Every frame goes through a session in the table, even one that opens no link. If the session
    // is still Disconnected afterwards with nothing to keep, finish_call removes it.
    link::dispatch_frame(*s, *frame, now_ms);
    finish_call(e, out);
    return out;
}

// ------------------------------------------------------------------ tickets

LinkResult engine_note_frame_queued(LinkEngine& engine, const LinkEndpointId& endpoint,
                                    std::span<const std::uint8_t> octets, std::uint64_t ticket) {
    LinkEngineState& e = st(engine);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    // A ticket is a position in the endpoint's count of written frames. 0 stands for no ticket,
    // and one at or below the count has been written already, so there is nothing to wait for.
    if (ticket == 0 || ticket <= ep->frames_written) return LinkOutputs{};
    auto addresses = ax25_decode_addresses(octets);
    if (!addresses || addresses->source != e.local) return LinkOutputs{};
    LinkSession* s = find_session(e, endpoint, addresses->destination);
    if (!s) return LinkOutputs{};
    auto frame = ax25_decode(octets, link::session_mode(*s), link::session_decode_limits(*s));
    if (!frame) return LinkOutputs{};
    const FrameTag tag = frame->kind.tag;
    const bool command = frame->command_response == CommandResponse::Command;
    if (tag == FrameTag::Information) {
        // The window is smaller than the modulus, so at most one outstanding frame has this N(S).
        // A retransmission replaces the ticket of the earlier copy.
        for (auto& o : s->outstanding)
            if (o.ns == frame->kind.ns) o.ticket = ticket;
        return LinkOutputs{};
    }
    // Of the other frames, only the one whose answer the present state is waiting for gets a
    // ticket: an RR command with P set counts in TimerRecovery, while an RR response does not. A
    // repeat overwrites the ticket, so the wait is for the latest copy.
    const bool pending =
        ((tag == FrameTag::Sabm || tag == FrameTag::Sabme) &&
         s->state == LinkState::AwaitingConnection) ||
        (tag == FrameTag::Supervision && command && frame->poll_final &&
         s->state == LinkState::TimerRecovery) ||
        (tag == FrameTag::Frmr && s->state == LinkState::FrameReject) ||
        (tag == FrameTag::Disc && s->state == LinkState::AwaitingRelease);
    if (pending) s->pending_ticket = ticket;
    return LinkOutputs{};
}

LinkResult engine_frames_sent(LinkEngine& engine, const LinkEndpointId& endpoint,
                              std::uint64_t written, std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    Endpoint* ep = find_endpoint(e, endpoint);
    if (!ep) return fail(LinkErrorKind::Stale);
    // A count going backwards is a new TNC link: nothing of the old one is waiting.
    const std::uint64_t limit =
        written < ep->frames_written ? std::numeric_limits<std::uint64_t>::max() : written;
    // With 50 frames counted before, a count of 52 clears tickets up to 52 and leaves 57 waiting,
    // while a count of 3 clears them all.
    ep->frames_written = written;
    for (auto& sp : e.sessions) {
        LinkSession& s = *sp;
        if (!(s.endpoint == endpoint)) continue;
        // Read before the tickets are cleared, so that the timer starts only on the change from
        // waiting to not waiting. Without the comparison each report would restart a timer that is
        // already running.
        const bool was_waiting = link::timer_deferred(s);
        if (s.pending_ticket != 0 && s.pending_ticket <= limit) s.pending_ticket = 0;
        for (auto& o : s.outstanding)
            if (o.ticket != 0 && o.ticket <= limit) o.ticket = 0;
        // Disconnected and XidNegotiation are left out, so a ticket cleared in those states does
        // not start the timer.
        const bool timed = s.state != LinkState::Disconnected &&
                           s.state != LinkState::XidNegotiation;
        if (was_waiting && !link::timer_deferred(s) && timed) link::start_timer(s, e.clock_ms);
    }
    LinkOutputs out;
    finish_call(e, out);
    return out;
}

// ------------------------------------------------------------------- timers

LinkResult engine_poll_timers(LinkEngine& engine, std::uint64_t now_ms) {
    LinkEngineState& e = st(engine);
    if (!clock_ok(e, now_ms)) return fail(LinkErrorKind::Clock);
    LinkOutputs out;
    // The loop walks the table itself, so a timer pass must not add or remove sessions; one that
    // ends here is taken out by finish_call.
    for (auto& s : e.sessions) {
        link::timer_pass(*s, now_ms);
        flush(*s, out);
    }
    finish_call(e, out);
    return out;
}

// ------------------------------------------------------------------ queries

std::vector<LinkSessionSnapshot> engine_sessions(const LinkEngine& engine) {
    std::vector<LinkSessionSnapshot> out;
    for (const auto& s : st(engine).sessions) out.push_back(snapshot_of(*s));
    return out;
}

std::expected<LinkSessionSnapshot, LinkError> engine_session_snapshot(const LinkEngine& engine,
                                                                      std::uint64_t session) {
    for (const auto& s : st(engine).sessions)
        if (s->id == session) return snapshot_of(*s);
    return fail(LinkErrorKind::Stale);
}

// The session found may be Disconnected and kept only for a hold or a UI reassembly, so an id is
// no proof of a link.
std::optional<std::uint64_t> engine_find_session(const LinkEngine& engine,
                                                 const LinkEndpointId& endpoint,
                                                 const Address& remote) {
    for (const auto& s : st(engine).sessions)
        if (s->endpoint == endpoint && s->remote == remote) return s->id;
    return std::nullopt;
}

std::uint64_t engine_budget_used(const LinkEngine& engine) { return budget_used(st(engine)); }

// Checks the engine's invariants between calls and returns the first one broken, or an empty text.
// In the middle of a call it could fail without cause, for example on outputs not yet flushed.
std::string engine_audit(const LinkEngine& engine) {
    const LinkEngineState& e = st(engine);
    if (e.sessions.size() > kLinkMaxSessions) return "too many sessions";
    if (e.endpoints.size() > kLinkMaxEndpoints) return "too many endpoints";
    if (budget_used(e) > kLinkBudgetOctets) return "budget exceeded";
    std::size_t holds = 0;
    for (const auto& sp : e.sessions) {
        const LinkSession& s = *sp;
        const std::string who = "session " + std::to_string(s.id) + ": ";
        // The cast is there only because find_endpoint takes a mutable state; nothing is changed
        // through it.
        if (!find_endpoint(const_cast<LinkEngineState&>(e), s.endpoint))
            return who + "endpoint not open";
        if (!s.outputs.empty()) return who + "outputs not handed over";
        if (s.hold_active && s.state == LinkState::Disconnected) ++holds;
        std::uint64_t held = 0;
        for (const auto& o : s.outstanding) held += o.data_octets;
        for (const auto& r : s.ready) held += r.data_octets;
        for (const auto& q : s.queue) held += q.data.size() - q.sent;
        if (held != s.queued_octets) return who + "queued octets do not add up";
        std::size_t kept = 0;
        for (const auto& k : s.kept) kept += k.info.size();
        if (kept != s.kept_octets) return who + "kept octets do not add up";
        // The same term as the window part of session_base_charge, so the two must change
        // together. Window 4 and paclen 256 allow 768 kept octets.
        const std::uint64_t allowance =
            (std::min<std::uint64_t>(s.configured.window, 64) - 1) * s.configured.paclen;
        if (s.kept_octets > allowance) return who + "kept frames over their charge";
        const unsigned m = link::modulus(s);
        if (s.outstanding.size() >= m) return who + "window overrun";
        // In modulo 8 with V(A) = 6 and three frames outstanding, V(S) must be (6 + 3) % 8 = 1,
        // and the loop below expects the numbers 6, 7 and 0 in that order.
        if ((s.va + s.outstanding.size()) % m != s.vs) return who + "V(S) does not follow V(A)";
        for (std::size_t i = 0; i < s.outstanding.size(); ++i)
            if (s.outstanding[i].ns != (s.va + i) % m) return who + "outstanding out of order";
        for (const Reassembler* r : {&s.i_reassembler, &s.ui_reassembler})
            if (r->buffer && r->buffer->size() > r->max_bytes) return who + "reassembly over limit";
        if (s.vs >= m || s.va >= m || s.vr >= m) return who + "sequence number beyond modulus";
    }
    if (holds > kLinkMaxHolds) return "too many holds";
    return {};
}

}  // namespace xrn

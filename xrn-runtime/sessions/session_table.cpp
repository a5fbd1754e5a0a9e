// Session tables over the link engine.
//
// Every engine call goes through the same two steps: the table advances its
// clock (never backwards) and hands it to the engine, then apply_link_outputs
// syncs the eight slots with the engine's sessions and turns the outputs into
// LinkEvents in their order. Generations make stale output harmless: a
// Transmit whose endpoint id no longer matches its interface entry exactly is
// dropped. Incoming SABM/SABME pass an admission check first so that a full
// table answers DM without the engine ever creating a session.
#include "xrn-runtime/sessions/session_table.h"

#include <algorithm>
#include <limits>

#include "xrn-runtime/base/callsign_address.h"
#include "xrn-runtime/sessions/engine_text.h"

namespace xrn {
namespace {

// Data and broadcasts sent from here carry this PID, and received Data with a different PID is
// dropped in apply_link_outputs.
constexpr std::uint8_t kPidNoLayer3 = 0xF0;
constexpr std::uint64_t kMaxQueuedItems = 128;
// Given to the engine for each endpoint. link_send_data applies kSessionSendLimit, the same
// number, before the engine is asked.
constexpr std::uint64_t kMaxMessageBytes = 16384;
// The first value that no longer fits the 16-bit T1 field: 65535 passes the check in
// ensure_endpoint, 65536 does not.
constexpr std::uint64_t kXidT1Limit = 65536;
// The engine's codec as the admission check reads frames: AX.25 2.2 rules,
// information fields up to 256 bytes.
constexpr Ax25CodecMode kAdmissionMode = ax25_codec_mode(256, Ax25Profile::V22, false);

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// The prefix lets a reader tell an engine error from the table's own texts, which go through fail
// unprefixed.
std::unexpected<std::string> engine_fail(const LinkError& error) {
    return std::unexpected(std::string(kAx25ErrorPrefix) + link_error_debug(error));
}

// An older reading is replaced by the stored one: with clock_ms at 5000, a now_ms of 4990 hands
// 5000 to the engine. Callers must pass on the returned value, not their own now_ms.
std::uint64_t advance_clock(SessionTable& t, std::uint64_t now_ms) {
    t.clock_ms = std::max(t.clock_ms, now_ms);
    return t.clock_ms;
}

// Null stands for both an index out of range and a closed interface. The range test has to come
// first because it guards the array access. The pointer refers into the table and lives no longer
// than it does.
const InterfaceEndpointEntry* open_entry(const SessionTable& t, std::size_t interface) {
    if (interface >= kSessionInterfaces || !t.interfaces[interface].open) return nullptr;
    return &t.interfaces[interface];
}

// An empty result is a normal case: a session that found all slots taken runs in the engine
// without one, and its slot events are then skipped.
std::optional<std::size_t> slot_of_session(const SessionTable& t, std::uint64_t session_id) {
    for (std::size_t i = 0; i < kSessionSlots; ++i) {
        if (t.slots[i] && t.slots[i]->session_id == session_id) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> first_empty_slot(const SessionTable& t) {
    for (std::size_t i = 0; i < kSessionSlots; ++i) {
        if (!t.slots[i]) return i;
    }
    return std::nullopt;
}

// All or nothing: the first callsign that does not convert fails the whole list, so a path is
// never shortened silently. The order of the hops is kept.
std::expected<std::vector<Address>, std::string> to_addresses(std::span<const Callsign> calls) {
    std::vector<Address> out;
    out.reserve(calls.size());
    for (const auto& c : calls) {
        auto a = callsign_to_address(c);
        if (!a) return std::unexpected(std::move(a.error()));
        out.push_back(*a);
    }
    return out;
}

// Overwrites just what the engine owns. The peer, session id, interface, direction and
// connected_reported are left alone, so they survive every sync. The queued count set here is what
// link_send_data measures its limit against.
void update_from_snapshot(Ax25Session& slot, const LinkSessionSnapshot& s) {
    slot.state = session_state_from_link(s.state);
    slot.modulo_128 = s.current.modulo_128;
    slot.tx_acked = s.acked_frames;
    slot.queued = s.queued_octets;
    slot.max_info = s.current.paclen;
}

// Step 1 of applying outputs: every engine session that is under way keeps
// or gets a slot and the slot takes the session's status. A disconnected
// session (one that only keeps XID parameters) gets none, and none is given
// when no slot is free.
void sync_slots(SessionTable& t, const std::vector<LinkSessionSnapshot>& sessions,
                const std::optional<OutgoingConnect>& outgoing) {
    for (const auto& s : sessions) {
        std::optional<std::size_t> idx = slot_of_session(t, s.id);
        if (!idx) {
            // Skips only sessions without a slot. One that already has a slot and is now
            // disconnected still gets updated, and keeps the slot until apply_link_outputs has
            // written its line.
            if (s.state == LinkState::Disconnected) continue;
            // The chosen slot must still be empty, and both endpoint and remote must match.
            // Another session that turns up in the same call therefore goes to the first empty
            // slot and counts as incoming.
            const bool is_outgoing = outgoing && !t.slots[outgoing->slot] &&
                                     s.endpoint == outgoing->endpoint &&
                                     s.remote == outgoing->remote;
            idx = is_outgoing ? std::optional<std::size_t>(outgoing->slot) : first_empty_slot(t);
            if (!idx) continue;
            auto peer = callsign_from_address(s.remote);
            // Without a printable peer the session stays slotless; nothing has been stored yet, so
            // the slot remains free for another one.
            if (!peer) continue;
            Ax25Session fresh;
            fresh.peer = std::move(*peer);
            fresh.session_id = s.id;
            fresh.interface = s.endpoint.interface;
            fresh.incoming = !is_outgoing;
            t.slots[*idx] = std::move(fresh);
        }
        update_from_snapshot(*t.slots[*idx], s);
    }
}

std::string disconnected_line(const Ax25Session& s) {
    return "Disconnected from " + fmt_callsign(s.peer);
}

void push_transmit(const SessionTable& t, const LinkOutput& out, LinkEvents& events) {
    const std::size_t interface = out.endpoint.interface;
    const InterfaceEndpointEntry* entry = open_entry(t, interface);
    if (!entry || !(entry->endpoint == out.endpoint)) return;  // stale generation
    // The destination is read first because the frame cannot be fully decoded without the modulo,
    // and the modulo is looked up by peer.
    auto destination = decode_destination(out.octets);
    if (!destination) return;
    // Numbered frames have a two-octet control field under modulo 128 and one octet under modulo
    // 8, so a wrong choice would shift everything behind it. The slots were synced just before, so
    // the modulo is current.
    const bool extended = slot_uses_modulo_128(t, interface, *destination);
    auto frame = decode_frame(out.octets, extended);
    if (!frame) return;
    events.push_back(link_event_transmit(std::move(*frame), interface));
}

std::string error_detail(const LinkError& error) {
    if (error.kind == LinkErrorKind::Decode) return decode_error_detail(error.decode);
    return link_error_debug(error);
}

}  // namespace

LinkEvents apply_link_outputs(SessionTable& t, const LinkOutputs& outputs,
                              const std::optional<OutgoingConnect>& outgoing) {
    // This shows the sessions as they stand after the whole engine call, not as they were at each
    // output. Syncing before the loop lets a Connected output find the slot of a session created
    // in the same call.
    const auto sessions = engine_sessions(t.engine);
    sync_slots(t, sessions, outgoing);

    LinkEvents events;
    for (const auto& out : outputs) {
        switch (out.kind) {
            case LinkOutputKind::Transmit:
                push_transmit(t, out, events);
                break;
            case LinkOutputKind::Connected: {
                const auto idx = slot_of_session(t, out.session);
                if (!idx) break;
                Ax25Session& s = *t.slots[*idx];
                // The slot holds the final state of the call. If the session came up and went down
                // again within one batch, no connection is announced.
                if (s.state != SessionState::Connected) break;
                // The flag lasts as long as the slot, so the first Connected gives the line and
                // the Connected event, and a later one on the same session gives Restored.
                if (s.connected_reported) {
                    events.push_back(link_event_restored(*idx));
                } else {
                    s.connected_reported = true;
                    events.push_back(link_event_info("Connected to " + fmt_callsign(s.peer), *idx));
                    events.push_back(link_event_connected(*idx));
                }
                break;
            }
            case LinkOutputKind::Disconnected: {
                const auto idx = slot_of_session(t, out.session);
                if (!idx) break;
                // The line is built before the reset, which destroys the peer it names. The event
                // still carries the index, so the line reaches the history of the slot just freed.
                std::string line = disconnected_line(*t.slots[*idx]);
                t.slots[*idx].reset();
                events.push_back(link_event_info(std::move(line), *idx));
                break;
            }
            case LinkOutputKind::Reset:
                if (const auto idx = slot_of_session(t, out.session)) {
                    // The order is fixed: the reset itself, then the data that may be lost, then
                    // the recovery. Unconfirmed is left out when nothing was outstanding.
                    events.push_back(link_event_diagnostic("Reset", "", *idx));
                    if (out.unacked_octets > 0) events.push_back(link_event_unconfirmed(out.unacked_octets, *idx));
                    // The peer's SABM brought the link straight back; after our
                    // own re-establishment the Connected that follows reports it.
                    if (t.slots[*idx]->state == SessionState::Connected) events.push_back(link_event_restored(*idx));
                }
                break;
            case LinkOutputKind::Data:
                if (out.pid != kPidNoLayer3) break;
                if (const auto idx = slot_of_session(t, out.session)) {
                    events.push_back(link_event_data(out.octets, *idx));
                }
                break;
            case LinkOutputKind::Negotiated:
                if (const auto idx = slot_of_session(t, out.session)) {
                    // With a paclen of 256 and a window of 7 the title reads "XID N1=256 K=7".
                    events.push_back(link_event_diagnostic(
                        "XID N1=" + std::to_string(out.params.paclen) +
                            " K=" + std::to_string(out.params.window),
                        "", *idx));
                }
                break;
            case LinkOutputKind::Error:
                if (!out.session_open) break;
                if (const auto idx = slot_of_session(t, out.session)) {
                    events.push_back(link_event_diagnostic(
                        error_detail(out.error),
                        std::string(kAx25ErrorPrefix) + link_error_debug(out.error), *idx));
                }
                break;
            case LinkOutputKind::UiData:
            case LinkOutputKind::TestReply:
                // The station sees these frames through its own receive path.
                break;
        }
    }

    // A slot whose session the engine no longer runs is freed with its
    // disconnection line, so a lost Disconnected can never pin a slot.
    const auto remaining = engine_sessions(t.engine);
    // Slots emptied by a Disconnected output above are already free here, so a session never gets
    // two disconnection lines.
    for (std::size_t i = 0; i < kSessionSlots; ++i) {
        if (!t.slots[i]) continue;
        const auto it = std::find_if(remaining.begin(), remaining.end(), [&](const auto& s) {
            return s.id == t.slots[i]->session_id;
        });
        // A session the engine still lists but holds as Disconnected counts as ended, just like
        // one that is missing from the list.
        if (it != remaining.end() && it->state != LinkState::Disconnected) continue;
        std::string line = disconnected_line(*t.slots[i]);
        t.slots[i].reset();
        events.push_back(link_event_info(std::move(line), i));
    }
    return events;
}

namespace {

// An empty path gives true, so a frame heard directly passes. With one hop not yet repeated, the
// frame is still on its way through a digipeater and is not ours to answer.
bool all_repeated(const HopPath& path) {
    return std::all_of(path.begin(), path.end(), [](const Hop& h) { return h.repeated; });
}

// The admission check for an incoming SABM/SABME addressed to this table.
// Returns the DM answer when the request is refused.
std::optional<LinkEvent> admission_refusal(const SessionTable& t, const LinkEndpointId& endpoint,
                                           const EngineFrame& request, std::size_t interface,
                                           const Address& local) {
    // Counts only slots opened by callers. With max_incoming at 2 and two such slots held, a third
    // caller is busy even though six slots are free; outgoing sessions use up slots but not this
    // quota.
    std::uint64_t incoming = 0;
    for (const auto& s : t.slots) {
        if (s && s->incoming) ++incoming;
    }
    const bool busy = !first_empty_slot(t) || incoming >= t.max_incoming;
    // A peer whose session is under way may send SABM again to reset the link. It needs no new
    // slot, so a full table or accept_incoming being off must not turn it away. A Disconnected
    // session does not count.
    bool known = false;
    if (const auto id = engine_find_session(t.engine, endpoint, request.source)) {
        const auto snap = engine_session_snapshot(t.engine, *id);
        known = snap && snap->state != LinkState::Disconnected;
    }
    const bool sabme = request.kind.tag == FrameTag::Sabme;
    // SABME to a table without modulo 128 is refused even for a known peer. SABM from a known peer
    // always passes, and from a stranger it needs a free slot, room in the quota and
    // accept_incoming.
    const bool refused = (sabme && !t.modulo_128) || (!known && (busy || !t.accept_incoming));
    if (!refused) return std::nullopt;

    EngineFrame dm;
    dm.destination = request.source;
    dm.source = local;
    // The answer travels the path backwards with the repeated marks cleared: a request that came
    // via A then B is answered via B then A. The loop form also copes with an empty path, as the
    // unsigned index is tested before it is decremented.
    for (std::size_t i = request.path.size(); i-- > 0;) {
        dm.path.push_back(Hop{request.path[i].address, false});
    }
    dm.kind = frame_unnumbered(FrameTag::Dm);
    dm.command_response = CommandResponse::Response;
    // AX.25 wants the final bit of a response to equal the poll bit of the command it answers.
    dm.poll_final = request.poll_final;
    auto bytes = ax25_encode(dm, kAdmissionMode, ax25_limits_from_mode(kAdmissionMode));
    if (!bytes) return std::nullopt;
    // Encoding and decoding again turns the engine's frame type into the one the station sends.
    // Modulo 8 fits here because a DM, as an unnumbered frame, has a one-octet control field in
    // either mode.
    auto record = decode_frame(*bytes, false);
    if (!record) return std::nullopt;
    return link_event_transmit(std::move(*record), interface);
}

}  // namespace

std::string_view session_state_name(SessionState state) {
    switch (state) {
        case SessionState::Negotiating: return "Negotiating";
        case SessionState::Connecting: return "Connecting";
        case SessionState::Connected: return "Connected";
        case SessionState::Disconnecting: return "Disconnecting";
    }
    // Reached only by a value outside the enumeration; it gives the same answer as the default of
    // session_state_from_link.
    return "Connecting";
}

SessionState session_state_from_link(LinkState state) {
    switch (state) {
        case LinkState::XidNegotiation: return SessionState::Negotiating;
        case LinkState::Connected:
        // A session recovering from a time-out is still connected for the user. Code that must
        // tell the two apart, such as link_window_room, asks the engine's snapshot instead.
        case LinkState::TimerRecovery: return SessionState::Connected;
        case LinkState::AwaitingRelease: return SessionState::Disconnecting;
        // This takes in Disconnected too, so a slot can read Connecting for a moment between the
        // sync and the sweep in apply_link_outputs.
        default: return SessionState::Connecting;
    }
}

namespace {

// An event of `kind` about the session in `slot`; each factory below adds
// its own fields.
LinkEvent slot_event(LinkEventKind kind, std::size_t slot) {
    LinkEvent e;
    e.kind = kind;
    e.slot = slot;
    return e;
}

}  // namespace

LinkEvent link_event_connected(std::size_t slot) { return slot_event(LinkEventKind::Connected, slot); }

LinkEvent link_event_restored(std::size_t slot) { return slot_event(LinkEventKind::Restored, slot); }

LinkEvent link_event_peer_frame(Ax25Frame frame) {
    LinkEvent e = slot_event(LinkEventKind::PeerFrame, 0);
    e.frame = std::move(frame);
    return e;
}

LinkEvent link_event_transmit(Ax25Frame frame, std::size_t interface) {
    // The 0 is a filler; a Transmit is routed by its interface, not by a slot.
    LinkEvent e = slot_event(LinkEventKind::Transmit, 0);
    e.frame = std::move(frame);
    e.interface = interface;
    return e;
}

LinkEvent link_event_info(std::string text, std::size_t slot) {
    LinkEvent e = slot_event(LinkEventKind::Info, slot);
    e.text = std::move(text);
    return e;
}

LinkEvent link_event_error(std::string text, std::size_t slot) {
    LinkEvent e = slot_event(LinkEventKind::Error, slot);
    e.text = std::move(text);
    return e;
}

LinkEvent link_event_diagnostic(std::string title, std::string detail, std::size_t slot) {
    LinkEvent e = slot_event(LinkEventKind::Diagnostic, slot);
    e.text = std::move(title);
    e.detail = std::move(detail);
    return e;
}

LinkEvent link_event_data(std::vector<std::uint8_t> data, std::size_t slot) {
    LinkEvent e = slot_event(LinkEventKind::Data, slot);
    e.data = std::move(data);
    return e;
}

LinkEvent link_event_unconfirmed(std::uint64_t octets, std::size_t slot) {
    LinkEvent e = slot_event(LinkEventKind::Unconfirmed, slot);
    e.octets = octets;
    return e;
}

std::expected<SessionTable, std::string> session_table_new(const Callsign& local) {
    auto address = callsign_to_address(local);
    // The conversion doubles as the validity check of the callsign, so no table exists with an
    // address the engine could not use.
    if (!address) return std::unexpected(std::move(address.error()));
    SessionTable t;
    t.engine = engine_new(*address);
    t.local_callsign = local;
    return t;
}

std::expected<LinkEndpointId, std::string> ensure_endpoint(SessionTable& t,
                                                           std::size_t interface) {
    if (interface >= kSessionInterfaces) return fail(kErrInvalidInterface);
    InterfaceEndpointEntry& entry = t.interfaces[interface];
    // An open endpoint is returned as it is. Changes to t1_ms, t3_ms, paclen, retries or
    // modulo_128 made since then are not applied here; they count from the next opening.
    if (entry.open) return entry.endpoint;

    // Both ranges are checked before the casts to 16 bits below, which would otherwise cut a large
    // value down without notice.
    if (t.t1_ms >= kXidT1Limit) return fail(kErrT1TooWide);
    if (t.paclen < 1 || t.paclen > 256) return fail(kErrInvalidPaclen);
    // Counting on would wrap to numbers already used, and an old output could then match a new
    // endpoint.
    if (entry.last_generation == std::numeric_limits<std::uint64_t>::max()) {
        return fail(kErrGenerationExhausted);
    }
    LinkConfig config = link_config_default();
    config.t3_ms = t.t3_ms;
    config.max_queued_items = kMaxQueuedItems;
    config.max_message_bytes = kMaxMessageBytes;
    config.t1_ms = static_cast<std::uint16_t>(t.t1_ms);
    config.n2 = t.retries;
    config.modulo_128 = t.modulo_128;

    // The number is spent before the engine is asked, so a failed opening never has its id reused.
    // The first opening of an interface gets generation 1.
    entry.last_generation += 1;
    const LinkEndpointId id{entry.last_generation, static_cast<std::uint16_t>(interface),
                            entry.kiss_port};
    if (auto opened = engine_open_endpoint(t.engine, id, config); !opened) {
        return engine_fail(opened.error());
    }
    if (auto set = engine_set_endpoint_paclen(t.engine, id, static_cast<std::uint16_t>(t.paclen));
        !set) {
        (void)engine_close_endpoint(t.engine, id);  // nothing runs on it yet
        return engine_fail(set.error());
    }
    // Set only after both engine calls succeeded. Until then the entry reads as closed, and the
    // next call starts over with a new generation.
    entry.open = true;
    entry.endpoint = id;
    return id;
}

namespace {

// Where a frame of ours goes: the endpoint of its interface (opened when it
// is not yet) and the addresses of its destination and digipeaters.
struct LinkRoute {
    LinkEndpointId endpoint;
    Address to;
    std::vector<Address> path;
};

// The endpoint comes first and stays open even if an address fails to convert afterwards.
std::expected<LinkRoute, std::string> link_route(SessionTable& t, std::size_t interface, const Callsign& to,
                                                 std::span<const Callsign> digipeaters) {
    auto endpoint = ensure_endpoint(t, interface);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    auto address = callsign_to_address(to);
    if (!address) return std::unexpected(std::move(address.error()));
    auto path = to_addresses(digipeaters);
    if (!path) return std::unexpected(std::move(path.error()));
    return LinkRoute{*endpoint, *address, std::move(*path)};
}

}  // namespace

std::expected<LinkConnectResult, std::string> link_connect(SessionTable& t, std::size_t slot_hint,
                                                           const Callsign& peer,
                                                           std::span<const Callsign> digipeaters,
                                                           std::uint64_t now_ms,
                                                           std::size_t interface) {
    // Peer and interface must both match, so the same peer may be held on two interfaces at once.
    // The check comes before the slot search, so a duplicate is reported as such even when the
    // table is full.
    for (std::size_t i = 0; i < kSessionSlots; ++i) {
        const auto& s = t.slots[i];
        if (s && s->peer == peer && s->interface == interface) {
            LinkConnectResult existing{i, {}};
            existing.events.push_back(
                link_event_error("Session with " + fmt_callsign(peer) + " already exists", i));
            return existing;
        }
    }
    std::optional<std::size_t> slot;
    // A hint that is out of range or taken is not an error; the caller learns the real slot from
    // the result.
    if (slot_hint < kSessionSlots && !t.slots[slot_hint]) {
        slot = slot_hint;
    } else {
        slot = first_empty_slot(t);
    }
    // Checked before link_route, so a full table opens no endpoint and the engine starts no
    // session.
    if (!slot) return fail(kErrNoFreeSession);

    auto route = link_route(t, interface, peer, digipeaters);
    if (!route) return std::unexpected(std::move(route.error()));

    const std::uint64_t now = advance_clock(t, now_ms);
    auto outputs = t.autonegotiation
                       ? engine_connect_negotiated(t.engine, route->endpoint, route->to, route->path, now)
                       : engine_connect(t.engine, route->endpoint, route->to, route->path, t.modulo_128, now);
    if (!outputs) return engine_fail(outputs.error());

    LinkConnectResult result{*slot, {}};
    // The endpoint and address are the very values given to the engine, because sync_slots
    // recognises the new session by comparing them.
    result.events = apply_link_outputs(t, *outputs, OutgoingConnect{*slot, route->endpoint, route->to});
    result.events.push_back(link_event_info("Connecting to " + fmt_callsign(peer), *slot));
    return result;
}

std::expected<LinkEvent, std::string> link_send_test(SessionTable& t, std::size_t interface,
                                                     const Callsign& destination,
                                                     std::span<const Callsign> digipeaters,
                                                     std::span<const std::uint8_t> information) {
    auto route = link_route(t, interface, destination, digipeaters);
    if (!route) return std::unexpected(std::move(route.error()));
    auto outputs = engine_send_test(t.engine, route->endpoint, route->to, route->path, information);
    if (!outputs) return engine_fail(outputs.error());
    LinkEvents events = apply_link_outputs(t, *outputs, std::nullopt);
    // The empty test must come first, since back() needs an element. The list is empty when, for
    // instance, the frame did not decode in push_transmit.
    if (events.empty() || events.back().kind != LinkEventKind::Transmit ||
        events.back().interface != interface) {
        return fail(kErrTestUnavailable);
    }
    return std::move(events.back());
}

std::expected<LinkEvents, std::string> link_send_broadcast(SessionTable& t, std::size_t interface,
                                                           const Callsign& destination,
                                                           std::span<const Callsign> digipeaters,
                                                           std::span<const std::uint8_t> data,
                                                           std::uint64_t now_ms) {
    auto route = link_route(t, interface, destination, digipeaters);
    if (!route) return std::unexpected(std::move(route.error()));
    advance_clock(t, now_ms);
    auto outputs = engine_send_unproto(t.engine, route->endpoint, route->to, route->path, kPidNoLayer3, data);
    if (!outputs) return engine_fail(outputs.error());
    return apply_link_outputs(t, *outputs, std::nullopt);
}

std::expected<LinkEvents, std::string> link_send_data(SessionTable& t, std::size_t slot,
                                                      std::span<const std::uint8_t> data,
                                                      std::uint64_t now_ms) {
    if (slot >= kSessionSlots || !t.slots[slot]) return fail(kErrNoSession);
    const std::uint64_t queued = t.slots[slot]->queued;
    // Written as a subtraction so that a huge size cannot overflow a sum; the first test keeps the
    // subtraction from going below zero. With 16000 queued, 384 more octets are accepted and 385
    // are refused.
    if (queued > kSessionSendLimit || data.size() > kSessionSendLimit - queued) {
        return fail(kErrTxQueueFull);
    }
    const std::uint64_t now = advance_clock(t, now_ms);
    auto outputs = engine_send_data(t.engine, t.slots[slot]->session_id, kPidNoLayer3, data, now);
    if (!outputs) return engine_fail(outputs.error());
    // The sync in here refreshes the queued count, so the next call measures against the data just
    // accepted.
    return apply_link_outputs(t, *outputs, std::nullopt);
}

std::expected<LinkEvents, std::string> link_disconnect(SessionTable& t, std::size_t slot,
                                                       std::uint64_t now_ms) {
    if (slot >= kSessionSlots || !t.slots[slot]) return fail(kErrNoSession);
    const std::uint64_t now = advance_clock(t, now_ms);
    // The slot is not emptied here. It shows Disconnecting while the engine awaits the release,
    // and is freed once the engine reports or drops the session.
    auto outputs = engine_disconnect(t.engine, t.slots[slot]->session_id, now);
    if (!outputs) return engine_fail(outputs.error());
    return apply_link_outputs(t, *outputs, std::nullopt);
}

LinkEvents link_receive_frame(SessionTable& t, std::span<const std::uint8_t> frame,
                              std::size_t interface, std::uint64_t now_ms) {
    // Receiving also opens the endpoint, so an interface can take calls before anything was sent
    // on it.
    auto endpoint = ensure_endpoint(t, interface);
    if (!endpoint) return {};
    const std::uint64_t now = advance_clock(t, now_ms);

    auto local = callsign_to_address(t.local_callsign);
    if (!local) return {};
    // Decoded only to spot connect requests. A frame that fails here still goes to the engine as
    // raw octets.
    auto decoded = ax25_decode(frame, kAdmissionMode, ax25_limits_from_mode(kAdmissionMode));
    if (decoded) {
        const EngineFrame& f = *decoded;
        const bool connect_request =
            (f.kind.tag == FrameTag::Sabm || f.kind.tag == FrameTag::Sabme) &&
            f.command_response == CommandResponse::Command;
        // Requests for other stations, from our own address or not yet through all their
        // digipeaters skip the check and get no DM from here.
        if (connect_request && f.destination == *local && !(f.source == f.destination) &&
            all_repeated(f.path)) {
            if (auto dm = admission_refusal(t, *endpoint, f, interface, *local)) {
                LinkEvents events;
                events.push_back(std::move(*dm));
                // The engine has not seen the frame, so there is nothing to sync and the DM is the
                // only event.
                return events;
            }
        }
    }
    auto outputs = engine_receive_frame(t.engine, *endpoint, frame, now);
    if (!outputs) return {};
    return apply_link_outputs(t, *outputs, std::nullopt);
}

void link_frames_sent(SessionTable& t, std::size_t interface, std::uint64_t ticket,
                      std::uint64_t now_ms) {
    const InterfaceEndpointEntry* entry = open_entry(t, interface);
    // A count that arrives after the interface was closed has no endpoint to go to and is dropped.
    if (!entry) return;
    const std::uint64_t now = advance_clock(t, now_ms);
    (void)engine_frames_sent(t.engine, entry->endpoint, ticket, now);
}

void link_frame_queued(SessionTable& t, std::size_t interface,
                       std::span<const std::uint8_t> frame, std::uint64_t ticket) {
    const InterfaceEndpointEntry* entry = open_entry(t, interface);
    if (!entry) return;
    (void)engine_note_frame_queued(t.engine, entry->endpoint, frame, ticket);
}

LinkEvents link_poll_timers(SessionTable& t, std::uint64_t now_ms) {
    const std::uint64_t now = advance_clock(t, now_ms);
    auto outputs = engine_poll_timers(t.engine, now);
    // Slots keep their last synced values until the next engine call that succeeds.
    if (!outputs) return {};
    return apply_link_outputs(t, *outputs, std::nullopt);
}

LinkEvents link_close_interface(SessionTable& t, std::size_t interface) {
    if (interface >= kSessionInterfaces || !t.interfaces[interface].open) return {};
    InterfaceEndpointEntry& entry = t.interfaces[interface];
    entry.open = false;  // first, so that the teardown's own frames are stale
    auto outputs = engine_close_endpoint(t.engine, entry.endpoint);
    // Even after an engine error the pass runs with no outputs, so slots whose sessions are gone
    // still get freed. The entry keeps last_generation: closed at 3, the interface reopens at 4.
    if (!outputs) return apply_link_outputs(t, {}, std::nullopt);
    return apply_link_outputs(t, *outputs, std::nullopt);
}

void link_withdraw_unsent(SessionTable& t, std::size_t slot) {
    if (slot >= kSessionSlots || !t.slots[slot]) return;
    const std::uint64_t id = t.slots[slot]->session_id;
    if (!engine_withdraw_unsent(t.engine, id)) return;
    // The call produces no events, so the slot is refreshed straight from the snapshot; the lower
    // queued count at once makes room in link_send_data.
    if (auto snapshot = engine_session_snapshot(t.engine, id)) update_from_snapshot(*t.slots[slot], *snapshot);
}

std::uint64_t link_window_room(const SessionTable& t, std::size_t slot) {
    if (slot >= kSessionSlots || !t.slots[slot]) return 0;
    const auto s = engine_session_snapshot(t.engine, t.slots[slot]->session_id);
    // The engine's own state is tested because the slot's Connected also covers TimerRecovery.
    if (!s || s->state != LinkState::Connected || s->peer_busy || s->queued_items != 0) return 0;
    const unsigned modulus = s->current.modulo_128 ? 128 : 8;
    // Sequence numbers wrap, so the modulus is added before subtracting. With modulo 8, vs 1 and
    // va 6 this gives (1 + 8 - 6) % 8 = 3 frames in flight; a window of 4 leaves room for 1.
    const unsigned in_flight = (s->vs + modulus - s->va) % modulus;
    // The comparison guards the unsigned subtraction: a window of 2 with 3 frames in flight gives
    // 0 rather than a huge number.
    return s->current.window > in_flight ? s->current.window - in_flight : 0;
}

std::optional<std::uint64_t> link_max_information_size(const SessionTable& t, std::size_t slot) {
    if (slot >= kSessionSlots || !t.slots[slot]) return std::nullopt;
    return t.slots[slot]->max_info;
}

std::expected<Ax25Session, std::string> session_slot(const SessionTable& t, std::size_t slot) {
    if (slot >= kSessionSlots || !t.slots[slot]) return fail(kErrNoSession);
    // The caller gets a copy, which does not follow later changes to the slot.
    return *t.slots[slot];
}

std::optional<bool> slot_modulo_for_peer(const SessionTable& t, std::size_t interface,
                                         const Callsign& peer) {
    for (const auto& s : t.slots) {
        // The first match decides, whatever its modulo. The empty result keeps "no such slot"
        // apart from "modulo 8", which slot_uses_modulo_128 both reports as false.
        if (s && s->interface == interface && s->peer == peer) return s->modulo_128;
    }
    return std::nullopt;
}

bool slot_uses_modulo_128(const SessionTable& t, std::size_t interface, const Callsign& peer) {
    for (const auto& s : t.slots) {
        if (s && s->interface == interface && s->peer == peer && s->modulo_128) return true;
    }
    return false;
}

bool text_lists_callsign(const Callsign& callsign, std::string_view text) {
    // Texts of up to 256 characters are examined; longer ones never match.
    if (text.size() >= 257) return false;
    // What stands before the first delimiter is a heading and is not searched, so a text without a
    // delimiter lists nobody. A delimiter at the very end leaves an empty rest and also gives
    // false.
    const std::size_t start = text.find_first_of("\n\r:");
    if (start == std::string_view::npos) return false;
    std::string_view rest = text.substr(start + 1);
    constexpr std::string_view kSeparators = " \t\f\r\n,;";
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(kSeparators);
        const std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Neighbouring separators, as in a comma followed by a space, produce empty pieces.
        if (piece.empty()) continue;
        const auto parsed = parse_callsign(piece);
        // Ordinary words that are no callsigns are passed over and do not end the search.
        if (!parsed) continue;
        if (*parsed == callsign) return true;
        // For N0CALL-7 and the text "To: N0CALL-2, N0CALL", the first piece names another SSID and
        // fails, while the second has no hyphen and matches on the call alone. The hyphen is
        // looked for in the text itself, so a piece that spells out its SSID must match exactly.
        if (piece.find('-') == std::string_view::npos && parsed->call == callsign.call) return true;
    }
    return false;
}

}  // namespace xrn

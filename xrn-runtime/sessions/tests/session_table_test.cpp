// Session tables over the real link engine: admission of incoming
// connections and the DM answer, generations of reopened interfaces, the send
// limit, the output translation, slots that XID strangers must not take, and
// two tables wired back to back through their engines.
#include "xrn-runtime/sessions/session_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "xrn-runtime/base/callsign_address.h"

namespace xrn {

void PrintTo(const LinkEvent& e, std::ostream* os) {
    *os << "{kind " << int(e.kind) << " slot " << e.slot << " text '" << e.text << "' detail '"
        << e.detail << "'";
    if (e.kind == LinkEventKind::Transmit || e.kind == LinkEventKind::PeerFrame) {
        *os << " frame " << ax25_frame_monitor_line(e.frame) << " if " << e.interface;
    }
    if (e.kind == LinkEventKind::Data) *os << " data " << e.data.size() << "B";
    *os << "}";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

Callsign cs(const char* text) { return *parse_callsign(text); }

SessionTable table_for(const char* call) {
    auto t = session_table_new(cs(call));
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
}

// A command frame from `from` to `to` with the given first control byte.
Ax25Frame command(const char* from, const char* to, std::uint8_t control,
                  std::vector<Ax25Digipeater> path = {}, Bytes info = {}) {
    Ax25Frame f;
    f.destination = cs(to);
    f.source = cs(from);
    f.destination_c = true;
    f.control = control;
    f.digipeaters = std::move(path);
    f.information = std::move(info);
    return f;
}

constexpr std::uint8_t kSabmP = 0x3F;
constexpr std::uint8_t kSabmeP = 0x7F;

LinkEvents receive(SessionTable& t, const Ax25Frame& f, std::uint64_t now = 1000) {
    return link_receive_frame(t, encode_frame(f), 0, now);
}

std::vector<LinkEventKind> kinds(const LinkEvents& events) {
    std::vector<LinkEventKind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

std::size_t occupied(const SessionTable& t) {
    std::size_t n = 0;
    for (const auto& s : t.slots) n += s.has_value();
    return n;
}

bool engine_knows(const SessionTable& t, const char* peer) {
    const auto remote = *callsign_to_address(cs(peer));
    for (const auto& s : engine_sessions(t.engine)) {
        if (s.remote == remote) return true;
    }
    return false;
}

// Fills every slot with an outgoing connection attempt.
void fill_slots(SessionTable& t) {
    for (int i = 0; i < 8; ++i) {
        const std::string peer = "PEER" + std::to_string(i);
        ASSERT_TRUE(link_connect(t, i, cs(peer.c_str()), {}, 10, 0).has_value());
    }
    ASSERT_EQ(occupied(t), 8u);
}

// The only event is a DM answer to `peer`.
void expect_dm_to(const LinkEvents& events, const char* peer) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LinkEventKind::Transmit);
    EXPECT_EQ(events[0].frame.destination, cs(peer));
    EXPECT_EQ(events[0].frame.control & 0xEF, 0x0F);
}

// ------------------------------------------------------------ admission

TEST(SessionAdmission, FullTableAnswersDmAndTheEngineNeverSeesTheRequest) {
    SessionTable t = table_for("N0CALL");
    fill_slots(t);
    const auto events = receive(t, command("SP5ABC", "N0CALL", kSabmP));
    expect_dm_to(events, "SP5ABC");
    EXPECT_FALSE(engine_knows(t, "SP5ABC"));
}

TEST(SessionAdmission, KnownPeerPassesTheLimitsAndStrangersDoNot) {
    SessionTable t = table_for("N0CALL");
    t.max_incoming = 1;
    auto events = receive(t, command("SP5ABC", "N0CALL", kSabmP));
    ASSERT_EQ(kinds(events), (std::vector{LinkEventKind::Transmit, LinkEventKind::Info,
                                          LinkEventKind::Connected}));
    EXPECT_EQ(events[0].frame.control, 0x73);  // UA with F
    EXPECT_TRUE(t.slots[0]->incoming);

    // At max_incoming a stranger is refused...
    expect_dm_to(receive(t, command("SP9XYZ", "N0CALL", kSabmP)), "SP9XYZ");
    EXPECT_FALSE(engine_knows(t, "SP9XYZ"));
    // ...and so is one while incoming connections are off.
    t.max_incoming = 8;
    t.accept_incoming = false;
    expect_dm_to(receive(t, command("SP9XYZ", "N0CALL", kSabmP)), "SP9XYZ");
    // The known peer's repeated SABM reaches its engine session (UA, no DM).
    t.max_incoming = 1;
    events = receive(t, command("SP5ABC", "N0CALL", kSabmP));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, LinkEventKind::Transmit);
    EXPECT_EQ(events[0].frame.control, 0x73);
    EXPECT_EQ(occupied(t), 1u);
}

TEST(SessionAdmission, SabmeIsRefusedWhileModulo128IsOff) {
    SessionTable t = table_for("N0CALL");
    expect_dm_to(receive(t, command("SP5ABC", "N0CALL", kSabmeP)), "SP5ABC");
    EXPECT_FALSE(engine_knows(t, "SP5ABC"));

    SessionTable on = table_for("N0CALL");
    on.modulo_128 = true;
    const auto events = receive(on, command("SP5ABC", "N0CALL", kSabmeP));
    ASSERT_EQ(kinds(events), (std::vector{LinkEventKind::Transmit, LinkEventKind::Info,
                                          LinkEventKind::Connected}));
    EXPECT_EQ(events[0].frame.control, 0x73);
    EXPECT_TRUE(on.slots[0]->modulo_128);
    EXPECT_TRUE(slot_uses_modulo_128(on, 0, cs("SP5ABC")));
    EXPECT_EQ(slot_modulo_for_peer(on, 0, cs("SP5ABC")), true);
    EXPECT_EQ(slot_modulo_for_peer(on, 1, cs("SP5ABC")), std::nullopt);
}

TEST(SessionAdmission, UnrepeatedHopIsNotCheckedAndReachesTheEngine) {
    SessionTable t = table_for("N0CALL");
    fill_slots(t);
    // Not yet repeated: not ours to answer; the engine ignores it too.
    EXPECT_TRUE(receive(t, command("SP5ABC", "N0CALL", kSabmP, {{cs("DIGI"), false}})).empty());
    // Repeated: checked, and the full table refuses it.
    expect_dm_to(receive(t, command("SP5ABC", "N0CALL", kSabmP, {{cs("DIGI"), true}})), "SP5ABC");
    // Another SSID of ours is not ours either.
    EXPECT_TRUE(receive(t, command("SP5ABC", "N0CALL-1", kSabmP)).empty());
}

TEST(SessionAdmission, DmAnswerRetracesThePathAsAResponse) {
    SessionTable t = table_for("N0CALL-2");
    t.accept_incoming = false;
    for (const bool poll : {true, false}) {
        SCOPED_TRACE(poll);
        const auto events = receive(t, command("SP5ABC-3", "N0CALL-2", poll ? kSabmP : 0x2F,
                                               {{cs("D1-1"), true}, {cs("D2"), true}}));
        ASSERT_EQ(events.size(), 1u);
        const LinkEvent& e = events[0];
        EXPECT_EQ(e.kind, LinkEventKind::Transmit);
        EXPECT_EQ(e.interface, 0u);
        EXPECT_EQ(e.frame.destination, cs("SP5ABC-3"));
        EXPECT_EQ(e.frame.source, cs("N0CALL-2"));
        EXPECT_EQ(e.frame.digipeaters,
                  (std::vector<Ax25Digipeater>{{cs("D2"), false}, {cs("D1-1"), false}}));
        EXPECT_FALSE(e.frame.destination_c);  // response
        EXPECT_TRUE(e.frame.source_c);
        EXPECT_EQ(e.frame.control, poll ? 0x1F : 0x0F);
        EXPECT_TRUE(e.frame.information.empty());
    }
}

// A disconnected engine session that only keeps an XID stranger's parameters
// takes no slot, so nine such strangers leave room for a real caller.
TEST(SessionAdmission, XidStrangersTakeNoSlot) {
    SessionTable t = table_for("N0CALL");
    LinkParams params;
    const auto field = xid_build(params);
    ASSERT_TRUE(field.has_value());
    for (int i = 0; i < 9; ++i) {
        const std::string peer = "XID" + std::to_string(i);
        const auto events = receive(t, command(peer.c_str(), "N0CALL", 0xBF, {}, *field));
        ASSERT_EQ(events.size(), 1u) << i;
        EXPECT_EQ(events[0].kind, LinkEventKind::Transmit);  // the XID response
        EXPECT_EQ(events[0].frame.control & 0xEF, 0xAF);
    }
    EXPECT_EQ(occupied(t), 0u);
    const auto events = receive(t, command("SP5ABC", "N0CALL", kSabmP));
    ASSERT_EQ(kinds(events), (std::vector{LinkEventKind::Transmit, LinkEventKind::Info,
                                          LinkEventKind::Connected}));
    EXPECT_EQ(occupied(t), 1u);
    // Timers run out the parameter holds without touching the slot (the
    // connected session only polls its peer).
    for (const auto& e : link_poll_timers(t, 1000 + 180000 + 1)) {
        EXPECT_EQ(e.kind, LinkEventKind::Transmit);
    }
    EXPECT_EQ(occupied(t), 1u);
}

// ------------------------------------------------------------ endpoints

TEST(SessionEndpoints, RefusesBadSettingsBeforeOpening) {
    SessionTable t = table_for("N0CALL");
    EXPECT_EQ(ensure_endpoint(t, 32).error(), "Invalid interface");
    t.t1_ms = 65536;
    EXPECT_EQ(ensure_endpoint(t, 0).error(), "T1 exceeds XID width");
    t.t1_ms = 65535;
    for (const std::uint64_t paclen : {0ull, 257ull}) {
        t.paclen = paclen;
        EXPECT_EQ(ensure_endpoint(t, 0).error(), "Invalid PACLEN");
    }
    t.paclen = 256;
    t.interfaces[1].last_generation = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(ensure_endpoint(t, 1).error(), "Generation exhausted");
    t.t1_ms = 0;
    EXPECT_EQ(ensure_endpoint(t, 0).error().rfind("AX.25: ", 0), 0u);
    t.t1_ms = 5000;
    t.interfaces[2].kiss_port = 5;
    const auto id = ensure_endpoint(t, 2);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, (LinkEndpointId{1, 2, 5}));
    EXPECT_EQ(*ensure_endpoint(t, 2), *id);  // open: returned as it stands
}

TEST(SessionEndpoints, OutputOfAClosedOrOlderGenerationIsDropped) {
    SessionTable t = table_for("N0CALL");
    auto connected = link_connect(t, 3, cs("SP5ABC"), {}, 10, 0);
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->slot, 3u);
    const LinkEndpointId first = t.interfaces[0].endpoint;
    ASSERT_EQ(first.generation, 1u);
    // A frame of the first generation, as the engine would hand it out.
    LinkOutput stale;
    stale.kind = LinkOutputKind::Transmit;
    stale.endpoint = first;
    stale.octets = encode_frame(command("N0CALL", "SP5ABC", kSabmP));
    EXPECT_EQ(apply_link_outputs(t, {stale}).size(), 1u);  // still current

    const auto closed = link_close_interface(t, 0);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], link_event_info("Disconnected from SP5ABC", 3));
    EXPECT_FALSE(t.slots[3].has_value());
    EXPECT_TRUE(apply_link_outputs(t, {stale}).empty());  // closed entry
    EXPECT_TRUE(link_close_interface(t, 0).empty());       // already closed

    ASSERT_TRUE(link_connect(t, 0, cs("SP5ABC"), {}, 20, 0).has_value());
    EXPECT_EQ(t.interfaces[0].endpoint.generation, 2u);
    EXPECT_TRUE(apply_link_outputs(t, {stale}).empty());  // older generation
    LinkOutput other_port = stale;
    other_port.endpoint = t.interfaces[0].endpoint;
    other_port.endpoint.kiss_port = 1;
    EXPECT_TRUE(apply_link_outputs(t, {other_port}).empty());
    LinkOutput current = stale;
    current.endpoint = t.interfaces[0].endpoint;
    const auto events = apply_link_outputs(t, {current});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LinkEventKind::Transmit);
}

// ------------------------------------------------------------ outputs

TEST(SessionOutputs, EngineOutputsBecomeSlotEvents) {
    SessionTable t = table_for("N0CALL");
    const auto c = link_connect(t, 5, cs("SP5ABC-1"), {}, 10, 0);
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->slot, 5u);
    ASSERT_EQ(kinds(c->events), (std::vector{LinkEventKind::Transmit, LinkEventKind::Info}));
    EXPECT_EQ(c->events[1].text, "Connecting to SP5ABC-1");
    EXPECT_FALSE(t.slots[5]->incoming);
    EXPECT_EQ(t.slots[5]->state, SessionState::Connecting);
    const std::uint64_t id = t.slots[5]->session_id;

    LinkOutput reset;
    reset.kind = LinkOutputKind::Reset;
    reset.session = id;
    LinkOutput foreign_pid;
    foreign_pid.kind = LinkOutputKind::Data;
    foreign_pid.session = id;
    foreign_pid.pid = 0xCF;
    foreign_pid.octets = {1};
    LinkOutput negotiated;
    negotiated.kind = LinkOutputKind::Negotiated;
    negotiated.session = id;
    negotiated.params.paclen = 200;
    negotiated.params.window = 7;
    LinkOutput closed_error;
    closed_error.kind = LinkOutputKind::Error;
    closed_error.session = id;
    closed_error.error = link_error(LinkErrorKind::Timeout);
    LinkOutput timeout = closed_error;
    timeout.session_open = true;
    LinkOutput decode = timeout;
    decode.error = link_error(LinkErrorKind::Decode);
    decode.error.decode.error = Ax25Error::InvalidRole;
    decode.error.decode.stage = DecodeStage::Role;
    decode.error.decode.destination = *ax25_address_new("N0CALL", 0);
    decode.error.decode.source = *ax25_address_new("SP5ABC", 1);
    decode.error.decode.cr = CrBits{true, true};
    LinkOutput connected;
    connected.kind = LinkOutputKind::Connected;
    connected.session = id;  // the engine still says Connecting: nothing

    const auto events = apply_link_outputs(
        t, {reset, foreign_pid, negotiated, closed_error, timeout, decode, connected});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], link_event_diagnostic("Reset", "", 5));
    EXPECT_EQ(events[1], link_event_diagnostic("XID N1=200 K=7", "", 5));
    EXPECT_EQ(events[2], link_event_diagnostic("Timeout", "AX.25: Timeout", 5));
    EXPECT_EQ(events[3].text, "InvalidRole · SP5ABC-1 → N0CALL | ? | C/R=11 | P/F=?");
    EXPECT_EQ(events[3].detail.rfind("AX.25: Decode(DecodeError { error: InvalidRole, stage: Role,", 0),
              0u)
        << events[3].detail;
}

TEST(SessionOutputs, ConnectToAPeerAlreadyInSessionSendsNothing) {
    SessionTable t = table_for("N0CALL");
    ASSERT_TRUE(link_connect(t, 2, cs("SP5ABC"), {}, 10, 0).has_value());
    const auto again = link_connect(t, 6, cs("SP5ABC"), {}, 11, 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->slot, 2u);
    ASSERT_EQ(again->events.size(), 1u);
    EXPECT_EQ(again->events[0], link_event_error("Session with SP5ABC already exists", 2));
    // The same peer on another interface is another session.
    const auto other = link_connect(t, 6, cs("SP5ABC"), {}, 12, 1);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->slot, 6u);
    for (int i = 0; i < 6; ++i) {
        const std::string peer = "PEER" + std::to_string(i);
        ASSERT_TRUE(link_connect(t, 2, cs(peer.c_str()), {}, 13, 0).has_value());  // hint taken
    }
    EXPECT_EQ(occupied(t), 8u);
    EXPECT_EQ(link_connect(t, 0, cs("SP9XYZ"), {}, 13, 0).error(), "No free session");
    EXPECT_EQ(link_send_data(t, 9, Bytes{1}, 14).error(), "No session");
    EXPECT_EQ(link_disconnect(t, 9, 14).error(), "No session");
    EXPECT_EQ(session_slot(t, 8).error(), "No session");
    EXPECT_EQ(link_max_information_size(t, 8), std::nullopt);
}

// ------------------------------------------------------------ back to back

// Two stations whose tables are wired through their engines: every Transmit
// of one is received by the other until nothing more is sent.
struct Pair {
    SessionTable a = table_for("N0CALL");
    SessionTable b = table_for("SP5ABC");
    LinkEvents seen_a, seen_b;  // everything except Transmit
    std::uint64_t now = 1000;

    void keep(LinkEvents& seen, LinkEvents& events, std::vector<Ax25Frame>& frames) {
        for (auto& e : events) {
            if (e.kind == LinkEventKind::Transmit) {
                frames.push_back(e.frame);
            } else {
                seen.push_back(std::move(e));
            }
        }
    }
    void pump(LinkEvents from_a, LinkEvents from_b) {
        std::vector<Ax25Frame> to_b, to_a;
        keep(seen_a, from_a, to_b);
        keep(seen_b, from_b, to_a);
        for (int round = 0; round < 50 && (!to_a.empty() || !to_b.empty()); ++round) {
            now += 10;
            std::vector<Ax25Frame> next_b, next_a;
            for (const auto& f : to_b) {
                auto ev = link_receive_frame(b, encode_frame(f), 0, now);
                keep(seen_b, ev, next_a);
            }
            for (const auto& f : to_a) {
                auto ev = link_receive_frame(a, encode_frame(f), 0, now);
                keep(seen_a, ev, next_b);
            }
            to_a = std::move(next_a);
            to_b = std::move(next_b);
        }
        ASSERT_TRUE(to_a.empty() && to_b.empty()) << "frames still flowing";
    }
    LinkEvents take_a() { return std::exchange(seen_a, {}); }
    LinkEvents take_b() { return std::exchange(seen_b, {}); }
};

TEST(SessionBackToBack, ConnectDataBothWaysAndDisconnect) {
    Pair p;
    auto c = link_connect(p.a, 4, cs("SP5ABC"), {}, p.now, 0);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_EQ(c->slot, 4u);
    p.pump(std::move(c->events), {});
    EXPECT_EQ(p.take_a(), (LinkEvents{link_event_info("Connecting to SP5ABC", 4),
                                      link_event_info("Connected to SP5ABC", 4),
                                      link_event_connected(4)}));
    EXPECT_EQ(p.take_b(), (LinkEvents{link_event_info("Connected to N0CALL", 0),
                                      link_event_connected(0)}));
    EXPECT_EQ(p.a.slots[4]->state, SessionState::Connected);
    EXPECT_FALSE(p.a.slots[4]->incoming);
    EXPECT_TRUE(p.b.slots[0]->incoming);
    EXPECT_EQ(p.b.slots[0]->peer, cs("N0CALL"));
    EXPECT_EQ(link_max_information_size(p.a, 4), 128u);

    const Bytes hello = {'h', 'e', 'l', 'l', 'o', '\r'};
    auto sent = link_send_data(p.a, 4, hello, p.now);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    p.pump(std::move(*sent), {});
    EXPECT_EQ(p.take_b(), (LinkEvents{link_event_data(hello, 0)}));
    EXPECT_TRUE(p.take_a().empty());

    // A reply longer than PACLEN arrives in pieces of 128 bytes.
    const Bytes reply(300, 'r');
    sent = link_send_data(p.b, 0, reply, p.now);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    p.pump({}, std::move(*sent));
    Bytes got;
    for (const auto& e : p.take_a()) {
        ASSERT_EQ(e.kind, LinkEventKind::Data);
        EXPECT_EQ(e.slot, 4u);
        got.insert(got.end(), e.data.begin(), e.data.end());
    }
    EXPECT_EQ(got, reply);
    EXPECT_GT(session_slot(p.b, 0)->tx_acked, 0u);
    EXPECT_EQ(session_slot(p.b, 0)->queued, 0u);

    auto gone = link_disconnect(p.a, 4, p.now);
    ASSERT_TRUE(gone.has_value()) << gone.error();
    EXPECT_EQ(p.a.slots[4]->state, SessionState::Disconnecting);
    p.pump(std::move(*gone), {});
    EXPECT_EQ(p.take_a(), (LinkEvents{link_event_info("Disconnected from SP5ABC", 4)}));
    EXPECT_EQ(p.take_b(), (LinkEvents{link_event_info("Disconnected from N0CALL", 0)}));
    EXPECT_EQ(occupied(p.a), 0u);
    EXPECT_EQ(occupied(p.b), 0u);
}

// An acknowledgement of frames never sent makes the engine re-establish the
// link; the second Connected of the slot is reported as Restored.
TEST(SessionBackToBack, LinkResetIsRestoredNotConnectedAgain) {
    Pair p;
    auto c = link_connect(p.a, 2, cs("SP5ABC"), {}, p.now, 0);
    ASSERT_TRUE(c.has_value());
    p.pump(std::move(c->events), {});
    p.take_a();
    p.take_b();
    Ax25Frame rr = command("SP5ABC", "N0CALL", 0x01 | (3 << 5));
    rr.destination_c = false;
    rr.source_c = true;
    p.pump(link_receive_frame(p.a, encode_frame(rr), 0, p.now), {});
    EXPECT_EQ(p.take_a(), (LinkEvents{link_event_diagnostic("Sequence", "AX.25: Sequence", 2),
                                      link_event_diagnostic("Reset", "", 2),
                                      link_event_restored(2)}));
    EXPECT_EQ(p.a.slots[2]->state, SessionState::Connected);
    EXPECT_EQ(p.b.slots[0]->state, SessionState::Connected);
}

TEST(SessionBackToBack, SendLimitCountsQueuedData) {
    Pair p;
    auto c = link_connect(p.a, 0, cs("SP5ABC"), {}, p.now, 0);
    ASSERT_TRUE(c.has_value());
    p.pump(std::move(c->events), {});
    ASSERT_EQ(p.a.slots[0]->state, SessionState::Connected);

    p.a.slots[0]->queued = 16000;
    EXPECT_EQ(link_send_data(p.a, 0, Bytes(385, 'x'), p.now).error(), "TX queue full");
    p.a.slots[0]->queued = 16385;
    EXPECT_EQ(link_send_data(p.a, 0, Bytes{}, p.now).error(), "TX queue full");
    p.a.slots[0]->queued = 16000;
    const auto ok = link_send_data(p.a, 0, Bytes(384, 'x'), p.now);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // The slot follows the engine again: 384 bytes accepted, not yet acknowledged.
    EXPECT_EQ(p.a.slots[0]->queued, 384u);
}

TEST(SessionBackToBack, WindowRoomCountsFramesInFlightAndDataNotYetSent) {
    Pair p;
    EXPECT_EQ(link_window_room(p.a, 3), 0u) << "no session";
    auto c = link_connect(p.a, 3, cs("SP5ABC"), {}, p.now, 0);
    ASSERT_TRUE(c.has_value());
    p.pump(std::move(c->events), {});
    // Several rounds, so that the sequence numbers wrap past 7.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(link_window_room(p.a, 3), 4u);
        LinkEvents unsent;
        for (std::uint64_t room : {3u, 2u, 1u, 0u}) {  // four frames fill the window
            auto sent = link_send_data(p.a, 3, Bytes{'x'}, p.now);
            ASSERT_TRUE(sent.has_value()) << sent.error();
            unsent.insert(unsent.end(), sent->begin(), sent->end());
            EXPECT_EQ(link_window_room(p.a, 3), room);
        }
        auto waiting = link_send_data(p.a, 3, Bytes{'y'}, p.now);
        ASSERT_TRUE(waiting.has_value());
        EXPECT_EQ(link_window_room(p.a, 3), 0u) << "data waits for the window";
        p.pump(std::move(unsent), {});
        EXPECT_EQ(link_window_room(p.a, 3), 4u) << "all acknowledged, the waiting frame too";
    }
}

TEST(SessionBackToBack, ClosingAnInterfaceEndsItsSessionsOnBothSides) {
    Pair p;
    auto c = link_connect(p.a, 1, cs("SP5ABC"), {}, p.now, 0);
    ASSERT_TRUE(c.has_value());
    p.pump(std::move(c->events), {});
    p.take_a();
    p.take_b();
    EXPECT_EQ(link_close_interface(p.b, 0),
              (LinkEvents{link_event_info("Disconnected from N0CALL", 0)}));
    // The reopened endpoint no longer knows the peer: its I frame gets DM.
    const Bytes data = {'x'};
    auto sent = link_send_data(p.a, 1, data, p.now);
    ASSERT_TRUE(sent.has_value());
    p.pump(std::move(*sent), {});
    EXPECT_EQ(p.take_a(), (LinkEvents{link_event_info("Disconnected from SP5ABC", 1)}));
    EXPECT_TRUE(p.take_b().empty());
    EXPECT_EQ(p.b.interfaces[0].endpoint.generation, 2u);
}

TEST(SessionBackToBack, BroadcastAndTestFrames) {
    SessionTable t = table_for("N0CALL");
    const auto ui = link_send_broadcast(t, 3, cs("CQ"), std::vector{cs("WIDE1-1")},
                                        Bytes{'h', 'i'}, 5);
    ASSERT_TRUE(ui.has_value()) << ui.error();
    ASSERT_EQ(ui->size(), 1u);
    EXPECT_EQ((*ui)[0].interface, 3u);
    EXPECT_EQ(ax25_frame_monitor_line((*ui)[0].frame), "N0CALL > CQ WIDE1-1 [UI C P/F=0] 2 bytes");
    EXPECT_EQ((*ui)[0].frame.pid, 0xF0);
    const auto too_long = link_send_broadcast(t, 3, cs("CQ"), {}, Bytes(257, 'x'), 5);
    EXPECT_EQ(too_long.error(), "AX.25: Size");

    const auto test = link_send_test(t, 3, cs("SP5ABC"), {}, Bytes{'t', 'o', 'k'});
    ASSERT_TRUE(test.has_value()) << test.error();
    EXPECT_EQ(test->kind, LinkEventKind::Transmit);
    EXPECT_EQ(ax25_frame_monitor_line(test->frame), "N0CALL > SP5ABC [TEST C P/F=1] 3 bytes");
    EXPECT_EQ(link_send_test(t, 40, cs("SP5ABC"), {}, Bytes{}).error(), "Invalid interface");
}

// ------------------------------------------------------------ texts

TEST(SessionTexts, TextListsCallsign) {
    const struct {
        const char* text;
        const char* call;
        bool named;
    } cases[] = {
        {"Mail for:N0CALL-2, N0CALL", "N0CALL-2", true},
        {"Mail for:N0CALL-2, N0CALL", "N0CALL-7", true},   // bare call, any SSID
        {"Mail for:N0CALL-2, N0CALL", "N0CAL", false},
        {"Mail for:N0CALL-2", "N0CALL", false},            // SSID given: exact
        {"N0CALL-2, N0CALL", "N0CALL", false},              // no LF, CR or colon
        {"N0CALL\rSP5ABC", "N0CALL", false},                // only after the first one
        {"x\nsp5abc;;N0CALL-3\tq", "SP5ABC-9", true},
        {"x:\fBAD-CALL-1 N0CALL-3", "N0CALL-3", true},
        {"x:", "N0CALL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.call);
        EXPECT_EQ(text_lists_callsign(cs(c.call), c.text), c.named);
    }
    std::string long_text = "Mail:N0CALL ";
    long_text.resize(256, ' ');
    EXPECT_TRUE(text_lists_callsign(cs("N0CALL"), long_text));
    long_text.push_back(' ');
    EXPECT_FALSE(text_lists_callsign(cs("N0CALL"), long_text));
}

TEST(SessionTexts, StateNames) {
    EXPECT_EQ(session_state_name(SessionState::Negotiating), "Negotiating");
    EXPECT_EQ(session_state_name(SessionState::Disconnecting), "Disconnecting");
    EXPECT_EQ(session_state_from_link(LinkState::XidNegotiation), SessionState::Negotiating);
    EXPECT_EQ(session_state_from_link(LinkState::FrameReject), SessionState::Connecting);
    EXPECT_EQ(session_state_from_link(LinkState::TimerRecovery), SessionState::Connected);
    EXPECT_EQ(session_state_from_link(LinkState::AwaitingRelease), SessionState::Disconnecting);
    EXPECT_EQ(session_state_from_link(static_cast<LinkState>(42)), SessionState::Connecting);
}

}  // namespace
}  // namespace xrn

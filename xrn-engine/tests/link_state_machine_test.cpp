// The data-link state machine, driven frame by frame: set-up and release,
// DM and FRMR answers, AX.25 2.0 rules, sequence errors, REJ, SREJ, RNR,
// and the duplicates that must never cost data.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "xrn-engine/link.h"
#include "xrn-engine/tests/link_fixture.h"

namespace xrn::test {
namespace {

using S = std::vector<std::string>;
using K = std::vector<LinkOutputKind>;

LinkConfig v20() {
    LinkConfig c = link_config_default();
    c.version = 0;
    return c;
}

// The peer negotiates SREJ (and a window) by XID while connected.
void negotiate(LinkFixture& fx, std::uint8_t window, bool srej = true) {
    auto field = xid_build(LinkParams{256, 3000, window, 10, fx.peer.modulo_128, srej, false});
    auto out = fx.rx(fx.peer.xid(*field, CommandResponse::Command));
    ASSERT_EQ(kinds(out), K{LinkOutputKind::Negotiated});
}

TEST(LinkConnectTest, OutgoingConnectAndData) {
    LinkFixture fx;
    EXPECT_EQ(signatures(fx.connect()), S{"SABM c p"});
    EXPECT_EQ(fx.snap().state, LinkState::AwaitingConnection);
    EXPECT_EQ(kinds(fx.rx(fx.peer.ua())), K{LinkOutputKind::Connected});
    EXPECT_EQ(signatures(fx.send(bytes(10))), S{"I c ns0 nr0"});
    auto out = fx.rx(fx.peer.i(0, 1, bytes(4)));
    EXPECT_EQ(data_of(out), bytes(4));
    EXPECT_EQ(signatures(out), S{"RR r nr1"});
    EXPECT_EQ(fx.snap().acked_frames, 1u);
    EXPECT_EQ(fx.snap().queued_octets, 0u);
}

TEST(LinkConnectTest, ConnectRefusals) {
    LinkFixture fx;
    const Address too_many[9] = {};
    EXPECT_EQ(engine_connect(fx.engine, kEndpoint, fx.peer.self, too_many, false, fx.now).error().kind,
              LinkErrorKind::Configuration);
    EXPECT_EQ(engine_connect(fx.engine, kEndpoint, fx.local, {}, false, fx.now).error().kind,
              LinkErrorKind::Configuration);
    fx.connect();
    EXPECT_EQ(engine_connect(fx.engine, kEndpoint, fx.peer.self, {}, false, fx.now).error().kind,
              LinkErrorKind::State);
    LinkFixture old(v20());
    EXPECT_EQ(engine_connect(old.engine, kEndpoint, old.peer.self, {}, true, old.now).error().kind,
              LinkErrorKind::Configuration);
}

TEST(LinkConnectTest, CollisionOfTwoSabms) {
    LinkFixture fx;
    fx.connect();
    auto out = fx.rx(fx.peer.sabm());
    EXPECT_EQ(signatures(out), S{"UA r p"});
    EXPECT_TRUE(kinds(out).empty());
    EXPECT_EQ(fx.snap().state, LinkState::AwaitingConnection);
    EXPECT_EQ(kinds(fx.rx(fx.peer.ua())), K{LinkOutputKind::Connected});
}

TEST(LinkConnectTest, Ax25V20CallerWhileOurSabmeIsOut) {
    LinkFixture fx;
    EXPECT_EQ(signatures(fx.connect(true)), S{"SABME c p"});
    auto out = fx.rx(fx.peer.sabm());
    EXPECT_EQ(signatures(out), S{"UA r p"});
    EXPECT_EQ(kinds(out), K{LinkOutputKind::Connected});
    const auto s = fx.snap();
    EXPECT_EQ(s.state, LinkState::Connected);
    EXPECT_FALSE(s.current.modulo_128);
    EXPECT_FALSE(s.offered.srej);
}

TEST(LinkConnectTest, FrmrToSabmeFallsBackToSabm) {
    LinkFixture fx;
    fx.connect(true);
    const std::uint8_t info[3] = {0x6F, 0, 1};
    auto out = fx.rx(fx.peer.u(FrameTag::Frmr, CommandResponse::Response, false, info));
    EXPECT_EQ(signatures(out), S{"SABM c p"});
    EXPECT_EQ(kinds(fx.rx(fx.peer.ua())), K{LinkOutputKind::Connected});
    EXPECT_FALSE(fx.snap().current.modulo_128);
}

TEST(LinkConnectTest, Modulo128Session) {
    LinkFixture fx;
    fx.accept(true);
    EXPECT_TRUE(fx.snap().current.modulo_128);
    EXPECT_EQ(signatures(fx.send(bytes(5)), true), S{"I c ns0 nr0"});
    auto out = fx.rx(fx.peer.i(0, 1, bytes(3)));
    EXPECT_EQ(signatures(out, true), S{"RR r nr1"});
}

// What each state answers to U frames and to I/S frames outside a link.
TEST(LinkAnswerTest, DmDiscAndStrayFrames) {
    struct Case {
        const char* name;
        void (*setup)(LinkFixture&);
        std::vector<std::uint8_t> (*frame)(const Peer&);
        S sent;
        K kinds;
        LinkState after;
    };
    auto none = [](LinkFixture&) {};
    auto connecting = [](LinkFixture& fx) { fx.connect(); };
    auto connected = [](LinkFixture& fx) { fx.accept(); };
    auto releasing = [](LinkFixture& fx) {
        fx.accept();
        EXPECT_TRUE(engine_disconnect(fx.engine, fx.session_id(), fx.now));
    };
    const Case cases[] = {
        {"DISC in 0", none, [](const Peer& p) { return p.disc(); }, {"DM r p"}, {}, LinkState::Disconnected},
        {"I in 0", none, [](const Peer& p) { return p.i(0, 0, bytes(2), true); }, {"DM r p"}, {}, LinkState::Disconnected},
        {"RR response in 0", none, [](const Peer& p) { return p.rr(0); }, {}, {}, LinkState::Disconnected},
        {"DISC in 2", connecting, [](const Peer& p) { return p.disc(); }, {"DM r p"}, {}, LinkState::AwaitingConnection},
        {"DM F=1 in 2", connecting, [](const Peer& p) { return p.dm(); }, {}, {LinkOutputKind::Disconnected}, LinkState::Disconnected},
        {"DM F=0 in 2", connecting, [](const Peer& p) { return p.dm(false); }, {}, {}, LinkState::AwaitingConnection},
        {"DISC in 3", connected, [](const Peer& p) { return p.disc(); }, {"UA r p"}, {LinkOutputKind::Disconnected}, LinkState::Disconnected},
        {"FRMR in 3", connected, [](const Peer& p) { return p.u(FrameTag::Frmr, CommandResponse::Response, false, bytes(3)); }, {"SABM c p"}, {LinkOutputKind::Reset}, LinkState::AwaitingConnection},
        {"DM in 3", connected, [](const Peer& p) { return p.dm(false); }, {}, {LinkOutputKind::Disconnected}, LinkState::Disconnected},
        {"DISC in 6", releasing, [](const Peer& p) { return p.disc(); }, {"UA r p"}, {}, LinkState::AwaitingRelease},
        {"I P=1 in 6", releasing, [](const Peer& p) { return p.i(0, 0, bytes(2), true); }, {"DM r p"}, {}, LinkState::AwaitingRelease},
        {"I P=0 in 6", releasing, [](const Peer& p) { return p.i(0, 0, bytes(2)); }, {}, {}, LinkState::AwaitingRelease},
        {"SABM in 6", releasing, [](const Peer& p) { return p.sabm(); }, {"DM r p"}, {}, LinkState::AwaitingRelease},
        {"UA in 6", releasing, [](const Peer& p) { return p.ua(); }, {}, {LinkOutputKind::Disconnected}, LinkState::Disconnected},
    };
    for (const auto& c : cases) {
        LinkFixture fx;
        c.setup(fx);
        auto out = fx.rx(c.frame(fx.peer));
        EXPECT_EQ(signatures(out), c.sent) << c.name;
        EXPECT_EQ(kinds(out), c.kinds) << c.name;
        const LinkState state = fx.has_session() ? fx.snap().state : LinkState::Disconnected;
        EXPECT_EQ(state, c.after) << c.name;
    }
}

TEST(LinkV20Test, ProtocolViolationsEnterFrameReject) {
    LinkFixture fx(v20());
    fx.accept();
    // N(R) 3 acknowledges frames never sent.
    auto out = fx.rx(fx.peer.rr(3));
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Protocol});
    ASSERT_EQ(signatures(out), S{"FRMR r"});
    const std::vector<std::uint8_t> frmr = {0x61, 0x10, 0x08};  // RR nr3 F0; V(S)0, response, V(R)0; Z
    EXPECT_EQ(sent_frames(out)[0].info(), frmr);
    EXPECT_EQ(fx.snap().state, LinkState::FrameReject);
    // Commands get the FRMR again with F = P; responses are ignored.
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(0, 0, bytes(1), true))), S{"FRMR r p"});
    EXPECT_TRUE(fx.rx(fx.peer.rr(0)).empty());
    // The FRMR is repeated on T1, then the link is re-established.
    EXPECT_EQ(signatures(fx.poll_at(fx.now + 5000)), S{"FRMR r"});
    out = fx.rx(fx.peer.sabm());
    EXPECT_EQ(signatures(out), S{"UA r p"});
    EXPECT_EQ(kinds(out), K{LinkOutputKind::Reset});
}

// Peers answer every poll: on a slow channel a second answer with F = 1
// arrives after the first one ended timer recovery. It acknowledges, in
// both profiles.
TEST(LinkV20Test, RepeatedFinalResponseInState3IsAnAcknowledgement) {
    for (bool v22 : {false, true}) {
        SCOPED_TRACE(v22 ? "AX.25 2.2" : "AX.25 2.0");
        LinkFixture fx(v22 ? link_config_default() : v20());
        fx.accept();
        fx.send(bytes(5, 1));
        fx.send(bytes(5, 2));
        EXPECT_EQ(signatures(fx.poll_at(fx.now + 5000)), S{"RR c p nr0"});
        fx.rx(fx.peer.rr(1, true));
        ASSERT_EQ(fx.snap().state, LinkState::Connected);
        auto out = fx.rx(fx.peer.rr(2, true));
        EXPECT_TRUE(errors(out).empty());
        EXPECT_TRUE(signatures(out).empty());
        const auto snap = fx.snap();
        EXPECT_EQ(snap.state, LinkState::Connected);
        EXPECT_EQ(snap.va, 2);
        EXPECT_EQ(snap.acked_frames, 2u);
        EXPECT_EQ(snap.queued_octets, 0u);
    }
}

TEST(LinkV20Test, DisconnectsOnDiscWhileConnectingAndDmOnTimeout) {
    LinkFixture fx(v20());
    fx.connect();
    EXPECT_EQ(kinds(fx.rx(fx.peer.disc())), K{LinkOutputKind::Disconnected});
    EXPECT_EQ(signatures(fx.connect()), S{"SABM c p"});
    fx.rx(fx.peer.ua());
    // AX.25 2.0: no DM when recovery gives up.
    LinkOutputs all;
    for (int i = 0; i < 12; ++i) {
        auto o = fx.poll_at(fx.now + 200000);
        all.insert(all.end(), o.begin(), o.end());
    }
    const auto sent = signatures(all);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DM r"), 0);
    EXPECT_EQ(count_kind(all, LinkOutputKind::Disconnected), 1u);
}

TEST(LinkSequenceTest, BadNrReEstablishes) {
    LinkFixture fx;
    fx.accept();
    auto out = fx.rx(fx.peer.rr(2));
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Sequence});
    EXPECT_EQ(count_kind(out, LinkOutputKind::Reset), 1u);
    EXPECT_EQ(signatures(out), S{"SABM c p"});
    EXPECT_EQ(fx.snap().state, LinkState::AwaitingConnection);
}

TEST(LinkSequenceTest, LateAcknowledgementIsNotAnError) {
    LinkFixture fx;
    fx.accept();
    fx.send(bytes(5));
    fx.send(bytes(5));
    fx.rx(fx.peer.rr(1));
    fx.rx(fx.peer.rr(2));
    // The first RR again, overtaken on the way: nothing happens.
    auto out = fx.rx(fx.peer.rr(1));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fx.snap().state, LinkState::Connected);
    EXPECT_EQ(fx.snap().va, 2);
    // A stale poll still gets its answer.
    EXPECT_EQ(signatures(fx.rx(fx.peer.rr(1, true, CommandResponse::Command))), S{"RR r p nr0"});
}

TEST(LinkDuplicateTest, UaWhileConnectedIsIgnored) {
    LinkFixture fx;
    fx.connect();
    fx.rx(fx.peer.ua());
    fx.send(bytes(5));
    auto out = fx.rx(fx.peer.ua());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fx.snap().queued_octets, 5u);
}

TEST(LinkDuplicateTest, RepeatedSabmOnAFreshLinkKeepsTheQueue) {
    LinkFixture fx;
    fx.accept();
    fx.send(bytes(5));
    // Our UA was lost or the SABM doubled: the same first frame goes again.
    auto out = fx.rx(fx.peer.sabm());
    EXPECT_EQ(signatures(out), (S{"UA r p", "I c ns0 nr0"}));
    EXPECT_TRUE(kinds(out).empty());
    EXPECT_EQ(data_of(fx.rx(fx.peer.i(0, 1, bytes(3)))), bytes(3));
    // Once something was acknowledged, a SABM is a real reset.
    out = fx.rx(fx.peer.sabm());
    EXPECT_EQ(kinds(out), K{LinkOutputKind::Reset});
}

TEST(LinkRejectTest, GoBackNWithoutSrej) {
    LinkFixture fx;
    fx.accept();
    fx.rx(fx.peer.i(0, 0, bytes(1)));
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(2, 0, bytes(1)))), S{"REJ r nr1"});
    EXPECT_TRUE(fx.snap().reject_sent);
    EXPECT_TRUE(fx.rx(fx.peer.i(3, 0, bytes(1))).empty());
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(3, 0, bytes(1), true))), S{"RR r p nr1"});
    // A repeat of the last frame taken is acknowledged again.
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(0, 0, bytes(1)))), S{"RR r nr1"});
    auto out = fx.rx(fx.peer.i(1, 0, bytes(9)));
    EXPECT_EQ(data_of(out), bytes(9));
    EXPECT_FALSE(fx.snap().reject_sent);
}

TEST(LinkRejectTest, PeerRejResendsEveryOutstandingFrame) {
    LinkFixture fx;
    fx.accept();
    fx.send(bytes(5, 1));
    fx.send(bytes(5, 2));
    fx.send(bytes(5, 3));
    auto out = fx.rx(fx.peer.s(SupervisoryKind::Rej, 1, CommandResponse::Response));
    EXPECT_EQ(signatures(out), (S{"I c ns1 nr0", "I c ns2 nr0"}));
    EXPECT_EQ(sent_frames(out)[0].info(), bytes(5, 2));
}

TEST(LinkSrejTest, KeptFramesAreDeliveredInOrder) {
    LinkFixture fx;
    fx.accept();
    negotiate(fx, 4);
    ASSERT_TRUE(fx.snap().current.srej);
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(1, 0, bytes(2, 1)))), S{"SREJ r nr0"});
    // Frame 0 was asked for once; a later frame asks nothing more.
    EXPECT_TRUE(fx.rx(fx.peer.i(2, 0, bytes(2, 2))).empty());
    // A copy of a kept frame is dropped without a word.
    EXPECT_TRUE(fx.rx(fx.peer.i(2, 0, bytes(2, 2))).empty());
    auto out = fx.rx(fx.peer.i(0, 0, bytes(2, 0)));
    std::vector<std::uint8_t> want = bytes(2, 0);
    for (std::uint8_t k : {1, 2}) {
        auto b = bytes(2, k);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(data_of(out), want);
    EXPECT_EQ(signatures(out), S{"RR r nr3"});
}

TEST(LinkSrejTest, EachMissingFrameIsAskedForOnce) {
    LinkFixture fx;
    fx.accept();
    negotiate(fx, 4);
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(2, 0, bytes(1)))), (S{"SREJ r nr0", "SREJ r nr1"}));
    // Frame 1 was asked for already: RR acknowledges frame 0.
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(0, 0, bytes(1)))), S{"RR r nr1"});
    // A poll repeats the request for V(R), with F = 1; so does a polled copy.
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(2, 0, bytes(1), true))), S{"SREJ r p nr1"});
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(1, 0, bytes(1)))), S{"RR r nr3"});
}

// Two engines back to back; I frames from ALPHA whose N(S) is in `lose` are
// lost the first time they go out.
struct SrejPair {
    LinkEngine a = engine_new(addr("ALPHA"));
    LinkEngine b = engine_new(addr("BRAVO"));
    std::uint64_t now = 1000;
    std::set<std::uint8_t> lose;
    std::vector<std::string> from_a, from_b;  // signatures, in order
    std::vector<std::uint8_t> at_b;
    std::deque<std::pair<bool, std::vector<std::uint8_t>>> air;  // (to B, octets)

    SrejPair() {
        LinkConfig c = link_config_default();
        c.modulo_128 = true;
        c.window = 7;
        EXPECT_TRUE(engine_open_endpoint(a, kEndpoint, c));
        EXPECT_TRUE(engine_open_endpoint(b, kEndpoint, c));
        carry(true, engine_connect_negotiated(a, kEndpoint, addr("BRAVO"), {}, now));
        pump();
    }
    void carry(bool from_alpha, const LinkResult& r) {
        ASSERT_TRUE(r.has_value());
        for (const auto& o : *r) {
            if (o.kind == LinkOutputKind::Data && !from_alpha)
                at_b.insert(at_b.end(), o.octets.begin(), o.octets.end());
            if (o.kind != LinkOutputKind::Transmit) continue;
            auto f = ax25_decode(o.octets, ax25_codec_mode(8191, Ax25Profile::V22, true), Ax25Limits{});
            ASSERT_TRUE(f.has_value());
            (from_alpha ? from_a : from_b).push_back(signature(*f));
            if (from_alpha && f->kind.tag == FrameTag::Information && lose.erase(f->kind.ns)) continue;
            air.emplace_back(from_alpha, o.octets);
        }
    }
    void pump() {
        while (!air.empty()) {
            auto [to_b, octets] = std::move(air.front());
            air.pop_front();
            carry(!to_b, engine_receive_frame(to_b ? b : a, kEndpoint, octets, now));
        }
    }
    std::size_t count(const std::vector<std::string>& sent, const std::string& prefix) const {
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
};

TEST(LinkSrejTest, OneSrejAndOneResendForEachLostFrame) {
    struct Case {
        std::set<std::uint8_t> lost;
        std::vector<std::string> srejs;
    };
    const Case cases[] = {
        {{0}, {"SREJ r nr0"}},
        {{0, 3}, {"SREJ r nr0", "SREJ r nr3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lost " << c.lost.size());
        SrejPair p;
        auto session = engine_find_session(p.a, kEndpoint, addr("BRAVO"));
        ASSERT_TRUE(session);
        ASSERT_TRUE(engine_session_snapshot(p.a, *session)->current.srej);
        p.lose = c.lost;
        p.from_a.clear();
        std::vector<std::uint8_t> want;
        for (std::uint8_t k = 0; k < 7; ++k) {
            const auto item = bytes(20, static_cast<std::uint8_t>(k * 30));
            want.insert(want.end(), item.begin(), item.end());
            p.carry(true, engine_send_data(p.a, *session, 0xF0, item, p.now));
        }
        p.pump();
        EXPECT_EQ(p.at_b, want);
        std::vector<std::string> srejs;
        for (const auto& s : p.from_b)
            if (s.rfind("SREJ", 0) == 0) srejs.push_back(s);
        EXPECT_EQ(srejs, c.srejs);
        EXPECT_EQ(p.count(p.from_b, "REJ"), 0u);
        EXPECT_EQ(p.count(p.from_a, "I c"), 7 + c.lost.size());
        EXPECT_EQ(engine_session_snapshot(p.a, *session)->queued_octets, 0u);
    }
}

TEST(LinkSrejTest, OldDuplicatesAreNeverKept) {
    // Window 7 in modulo 8: an N(S) ahead of V(R) may be an old frame, so
    // nothing is kept and go-back-N takes over.
    LinkConfig c = link_config_default();
    c.window = 7;
    LinkFixture fx(c);
    fx.accept();
    negotiate(fx, 7);
    EXPECT_EQ(signatures(fx.rx(fx.peer.i(1, 0, bytes(1)))), S{"REJ r nr0"});
}

TEST(LinkSrejTest, PeerSrejResendsOneFrame) {
    LinkFixture fx;
    fx.accept();
    negotiate(fx, 4);
    fx.send(bytes(5, 1));
    fx.send(bytes(5, 2));
    fx.send(bytes(5, 3));
    auto out = fx.rx(fx.peer.s(SupervisoryKind::Srej, 1, CommandResponse::Response));
    EXPECT_EQ(signatures(out), S{"I c ns1 nr0"});
    EXPECT_EQ(fx.snap().va, 0);  // SREJ with F = 0 acknowledges nothing
    // Naming a frame not sent yet is a sequence error.
    out = fx.rx(fx.peer.s(SupervisoryKind::Srej, 3, CommandResponse::Response));
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Sequence});
}

TEST(LinkSrejTest, PeerSrejIsHonouredWithoutNegotiation) {
    // AX.25 2.2 stations that connect with SABME and skip XID use SREJ.
    LinkFixture fx;
    fx.accept(true);
    fx.send(bytes(5, 1));
    fx.send(bytes(5, 2));
    EXPECT_EQ(fx.snap().state, LinkState::Connected);
    EXPECT_EQ(signatures(fx.poll_at(fx.now + 5000), true), S{"RR c p nr0"});
    auto out = fx.rx(fx.peer.s(SupervisoryKind::Srej, 0, CommandResponse::Response, true));
    EXPECT_TRUE(errors(out).empty());
    EXPECT_EQ(signatures(out, true), S{"I c ns0 nr0"});
    EXPECT_EQ(fx.snap().state, LinkState::Connected);
}

// A reset by either side never loses data without a word: what was never
// sent goes out on the new link in order; what was sent and not
// acknowledged may not have arrived and is counted on the Reset output.
TEST(LinkResetTest, QueuedDataOutlivesAResetAndUnacknowledgedOctetsAreCounted) {
    for (bool peer_resets : {true, false}) {
        SCOPED_TRACE(peer_resets ? "peer sends SABM" : "peer sends FRMR, we re-establish");
        LinkConfig c = link_config_default();
        c.window = 3;
        LinkFixture fx(c);
        fx.accept();
        // One frame acknowledged: the link is under way (a SABM before
        // anything was acknowledged is only a repeat of the first one).
        fx.send(bytes(50));
        fx.rx(fx.peer.rr(1));
        for (std::uint8_t k = 0; k < 3; ++k) fx.send(bytes(100, k));
        const auto queued = bytes(2048, 9);
        EXPECT_TRUE(signatures(fx.send(queued)).empty());
        EXPECT_EQ(fx.snap().queued_octets, 2348u);

        LinkOutputs out;
        if (peer_resets) {
            out = fx.rx(fx.peer.sabm());
        } else {
            out = fx.rx(fx.peer.u(FrameTag::Frmr, CommandResponse::Response, false, bytes(3)));
            EXPECT_EQ(signatures(out), S{"SABM c p"});
            auto up = fx.rx(fx.peer.ua());
            EXPECT_EQ(kinds(up), K{LinkOutputKind::Connected});
            out.insert(out.end(), up.begin(), up.end());
        }
        ASSERT_EQ(count_kind(out, LinkOutputKind::Reset), 1u);
        const auto reset = *std::find_if(out.begin(), out.end(),
                                         [](const LinkOutput& o) { return o.kind == LinkOutputKind::Reset; });
        EXPECT_EQ(reset.unacked_octets, 300u);
        EXPECT_EQ(fx.snap().acked_frames, 1u);

        // The new link starts at N(S) 0 with the queued data.
        std::vector<std::uint8_t> got;
        std::vector<std::string> sent;
        for (int round = 0; round < 8; ++round) {
            for (const auto& f : sent_frames(out)) {
                if (f.frame.kind.tag != FrameTag::Information) continue;
                sent.push_back(signature(f.frame));
                const auto info = f.info();
                got.insert(got.end(), info.begin(), info.end());
            }
            if (round == 0) {
                EXPECT_EQ(fx.snap().queued_octets, 2048u);
            }
            if (fx.snap().queued_octets == 0) break;
            out = fx.rx(fx.peer.rr(fx.snap().vs));
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], "I c ns0 nr0");
        EXPECT_TRUE(got == queued) << got.size() << " octets arrived";
        EXPECT_EQ(fx.snap().queued_octets, 0u);
        EXPECT_EQ(fx.snap().acked_frames, 9u);
    }
}

TEST(LinkBusyTest, RnrHoldsFramesAndRrResendsThem) {
    LinkFixture fx;
    fx.accept();
    fx.send(bytes(5, 1));
    fx.rx(fx.peer.s(SupervisoryKind::Rnr, 0, CommandResponse::Response));
    EXPECT_TRUE(fx.snap().peer_busy);
    EXPECT_TRUE(signatures(fx.send(bytes(5, 2))).empty());
    auto out = fx.rx(fx.peer.rr(0));
    EXPECT_EQ(signatures(out), (S{"I c ns0 nr0", "I c ns1 nr0"}));
    EXPECT_EQ(sent_frames(out)[1].info(), bytes(5, 2));
}

TEST(LinkSendTest, LongItemsAreCutOrRefused) {
    LinkFixture fx;
    fx.accept();
    auto out = fx.send(bytes(600));
    const auto frames = sent_frames(out);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].frame.kind.info.size(), 256u);
    EXPECT_EQ(frames[2].frame.kind.info.size(), 88u);
    // Another PID cannot be cut without segmentation.
    LinkFixture other;
    other.accept();
    out = other.send(bytes(300), 0xCF);
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Size});
    EXPECT_EQ(other.snap().queued_octets, 0u);
}

TEST(LinkSendTest, WindowLimitsOutstandingFrames) {
    LinkFixture fx;
    fx.accept();
    for (int i = 0; i < 6; ++i) fx.send(bytes(3));
    EXPECT_EQ(fx.snap().vs, 4);  // window 4 until XID says more
    auto out = fx.rx(fx.peer.rr(2));
    EXPECT_EQ(signatures(out), (S{"I c ns4 nr0", "I c ns5 nr0"}));
}

TEST(LinkSegmentTest, SegmentsNeedSegmentationOnBothSides) {
    LinkConfig c = link_config_default();
    c.segmentation = true;
    LinkFixture fx(c);
    fx.accept();
    auto field = xid_build(LinkParams{256, 3000, 4, 10, false, true, true});
    fx.rx(fx.peer.xid(*field, CommandResponse::Command));
    ASSERT_TRUE(fx.snap().current.segmentation);
    auto out = fx.send(bytes(300), 0xCF);
    const auto frames = sent_frames(out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.kind.pid, 0x08);
    // Send those segments back: they reassemble into the whole message.
    LinkOutputs back;
    for (std::uint8_t n = 0; n < 2; ++n) {
        auto o = fx.rx(fx.peer.i(n, 0, frames[n].info(), false, 0x08));
        back.insert(back.end(), o.begin(), o.end());
    }
    ASSERT_EQ(count_kind(back, LinkOutputKind::Data), 1u);
    EXPECT_EQ(data_of(back), bytes(300));
    // Without segmentation a segment is a protocol error.
    LinkFixture plain;
    plain.accept();
    out = plain.rx(plain.peer.i(0, 0, frames[0].info(), false, 0x08));
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Protocol});
}

}  // namespace
}  // namespace xrn::test

// The data-link state machine, driven frame by frame: set-up and release,
// DM and FRMR answers, AX.25 2.0 rules, sequence errors, REJ, SREJ, RNR,
// and the duplicates that must never cost data.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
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

// How fast the peer's frames come: one second apart, as 1200 baud carries
// them (a resend is dear), or all at once, as a fast link does (cheap).
constexpr std::uint64_t kSlowPace = 1000;
constexpr std::uint64_t kFastPace = 0;

// Connected, SREJ negotiated, the peer's frames `pace` ms apart.
struct SrejLink {
    LinkFixture fx;
    std::uint64_t pace;

    explicit SrejLink(std::uint64_t pace_ms) : pace(pace_ms) {
        fx.accept();
        fx.now += pace;
        negotiate(fx, 4);
        EXPECT_TRUE(fx.snap().current.srej);
        // A few frames at that pace, for the engine to learn it.
        for (int k = 0; k < 3; ++k) next(fx.peer.rr(0));
    }
    // The peer's next frame, `pause` ms of silence after the pace.
    S next(const std::vector<std::uint8_t>& frame, std::uint64_t pause = 0) {
        fx.now += pace + pause;
        return signatures(fx.rx(frame));
    }
};

TEST(LinkSrejTest, KeptFramesAreDeliveredInOrder) {
    SrejLink l(kSlowPace);
    EXPECT_EQ(l.next(l.fx.peer.i(1, 0, bytes(2, 1))), S{"SREJ r nr0"});
    l.next(l.fx.peer.i(2, 0, bytes(2, 2)));
    auto out = l.fx.rx(l.fx.peer.i(0, 0, bytes(2, 0)));
    std::vector<std::uint8_t> want = bytes(2, 0);
    for (std::uint8_t k : {1, 2}) {
        auto b = bytes(2, k);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(data_of(out), want);
    EXPECT_EQ(signatures(out), S{"RR r nr3"});
}

// Frame 0 is missing. Where a resend is dear, it is asked for twice within
// one burst of the peer's (the second covers a lost first request) and
// again in a later burst that still lacks it; where resends are cheap, at
// the 1st, 2nd, 4th ... later frame.
TEST(LinkSrejTest, MissingFrameIsAskedForAgainWhereALossShows) {
    struct Step {
        std::uint64_t pause;
        std::uint8_t ns;
        S sent;
    };
    struct Case {
        const char* name;
        std::uint64_t pace;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"slow link",
         kSlowPace,
         {{0, 1, {"SREJ r nr0"}},
          {0, 2, {"SREJ r nr0"}},
          {0, 3, {}},
          {0, 2, {}},
          {5000, 3, {"SREJ r nr0"}},  // a later burst still without frame 0
          {0, 1, {"SREJ r nr0"}},
          {0, 2, {}}}},
        {"fast link",
         kFastPace,
         {{0, 1, {"SREJ r nr0"}},
          {0, 2, {"SREJ r nr0"}},
          {0, 3, {"SREJ r nr0"}},
          {0, 3, {}},
          {0, 2, {"SREJ r nr0"}},
          {0, 1, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SrejLink l(c.pace);
        int i = 0;
        for (const auto& st : c.steps) {
            SCOPED_TRACE(testing::Message() << "frame " << i++);
            EXPECT_EQ(l.next(l.fx.peer.i(st.ns, 0, bytes(2, st.ns)), st.pause), st.sent);
        }
        EXPECT_EQ(data_of(l.fx.rx(l.fx.peer.i(0, 0, bytes(2, 0)))).size(), 8u);
    }
}

// The peer answers our requests in order: the resend of an earlier gap,
// even in a new burst, says nothing of a later one whose resend follows it.
TEST(LinkSrejTest, ResendOfAnEarlierGapDoesNotAskAgainForALaterOne) {
    SrejLink l(kSlowPace);
    EXPECT_EQ(l.next(l.fx.peer.i(1, 0, bytes(2))), S{"SREJ r nr0"});
    EXPECT_EQ(l.next(l.fx.peer.i(3, 0, bytes(2))), (S{"SREJ r nr0", "SREJ r nr2"}));
    EXPECT_EQ(l.next(l.fx.peer.i(0, 0, bytes(2)), 5000), S{"RR r nr2"});
    EXPECT_EQ(l.next(l.fx.peer.i(2, 0, bytes(2))), S{"RR r nr4"});
}

// An acknowledgement of an I frame of ours that left after our SREJ shows
// that the peer read the SREJ: the frame it named is asked for again.
TEST(LinkSrejTest, AcknowledgementOfALaterFrameAsksAgain) {
    SrejLink l(kSlowPace);
    EXPECT_EQ(l.next(l.fx.peer.i(1, 0, bytes(2))), S{"SREJ r nr0"});
    l.next(l.fx.peer.i(2, 0, bytes(2)));
    EXPECT_EQ(signatures(l.fx.send(bytes(5))), S{"I c ns0 nr0"});
    EXPECT_EQ(l.next(l.fx.peer.rr(0), 3000), S{});
    EXPECT_EQ(l.next(l.fx.peer.rr(1)), S{"SREJ r nr0"});
}

TEST(LinkSrejTest, PollIsAnsweredWithSrejWhileFramesAreHeldBeyondAGap) {
    SrejLink l(kSlowPace);
    EXPECT_EQ(l.next(l.fx.peer.i(2, 0, bytes(1))), (S{"SREJ r nr0", "SREJ r nr1"}));
    l.next(l.fx.peer.i(3, 0, bytes(1)));
    // The peer's timer recovery: every missing frame is asked for, the first
    // with F = 1, which acknowledges what came before it.
    EXPECT_EQ(l.next(l.fx.peer.rr(0, true, CommandResponse::Command), 9000),
              (S{"SREJ r p nr0", "SREJ r nr1"}));
    EXPECT_EQ(l.next(l.fx.peer.i(1, 0, bytes(1), true)), S{"SREJ r p nr0"});
    EXPECT_EQ(l.next(l.fx.peer.i(0, 0, bytes(1))), S{"RR r nr4"});
    // Nothing held: RR with F = 1, also for a polled copy.
    EXPECT_EQ(l.next(l.fx.peer.rr(0, true, CommandResponse::Command)), S{"RR r p nr4"});
    EXPECT_EQ(l.next(l.fx.peer.i(3, 0, bytes(1), true)), S{"RR r p nr4"});
}

// A copy of a frame already delivered (our RR was lost) is never delivered
// again and never draws REJ, with or without SREJ: the first copy of a batch
// is acknowledged, a polled one is answered with F = 1. REJ stays for a real
// gap without SREJ.
TEST(LinkDuplicateTest, CopiesOfDeliveredFramesAreAcknowledgedNotRejected) {
    for (bool srej : {false, true}) {
        SCOPED_TRACE(srej ? "SREJ" : "REJ");
        LinkFixture fx;
        fx.accept();
        if (srej) negotiate(fx, 4);
        for (std::uint8_t ns = 0; ns < 3; ++ns) fx.rx(fx.peer.i(ns, 0, bytes(2, ns)));
        auto out = fx.rx(fx.peer.i(0, 0, bytes(2, 0)));
        EXPECT_EQ(signatures(out), S{"RR r nr3"});
        out = fx.rx(fx.peer.i(1, 0, bytes(2, 1)));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(signatures(fx.rx(fx.peer.i(2, 0, bytes(2, 2), true))), S{"RR r p nr3"});
        EXPECT_EQ(count_kind(out, LinkOutputKind::Data), 0u);
        EXPECT_FALSE(fx.snap().reject_sent);
        EXPECT_EQ(fx.snap().vr, 3);
        if (!srej) {
            EXPECT_EQ(signatures(fx.rx(fx.peer.i(4, 0, bytes(1)))), S{"REJ r nr3"});
            EXPECT_TRUE(fx.rx(fx.peer.i(5, 0, bytes(1))).empty());
        }
    }
}

// The sender's side: a frame named again by SREJ within the same burst of
// the peer's was asked for before our resend could arrive, and goes out once
// for that burst where resends are dear; a later burst, a fast link or a
// SREJ with F = 1 (the answer to our poll) draw the resend.
TEST(LinkSrejTest, RepeatedRequestWithinABurstDrawsOneResend) {
    struct Case {
        const char* name;
        std::uint64_t pace;
        std::vector<std::pair<std::uint64_t, S>> srejs;  // pause before, frames sent
    };
    const Case cases[] = {
        {"slow link", kSlowPace, {{0, {"I c ns0 nr0"}}, {0, {}}, {4000, {"I c ns0 nr0"}}}},
        {"fast link", kFastPace, {{0, {"I c ns0 nr0"}}, {0, {"I c ns0 nr0"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SrejLink l(c.pace);
        l.fx.send(bytes(5, 1));
        l.fx.send(bytes(5, 2));
        for (const auto& [pause, sent] : c.srejs)
            EXPECT_EQ(l.next(l.fx.peer.s(SupervisoryKind::Srej, 0, CommandResponse::Response), pause), sent);
        EXPECT_EQ(l.next(l.fx.peer.s(SupervisoryKind::Srej, 0, CommandResponse::Response, true)), S{"I c ns0 nr0"});
    }
}

// Two engines back to back, SREJ negotiated, 200 items of 20 octets from
// ALPHA. The chosen frames are lost once; everything else arrives `latency`
// ms after it went out, each frame taking `air_ms` on the air.
struct LossyPair {
    LinkEngine a = engine_new(addr("ALPHA"));
    LinkEngine b = engine_new(addr("BRAVO"));
    bool modulo_128;
    std::uint64_t latency, air_ms;
    std::uint64_t now = 0;
    std::uint64_t free_at[2] = {0, 0};  // when each side's transmitter is free
    std::function<bool(bool from_a, const EngineFrame&)> lose;
    std::vector<std::string> from_a, from_b;
    std::vector<std::vector<std::uint8_t>> i_infos;  // every I field ALPHA sent
    std::vector<std::uint8_t> at_b;
    struct Air {
        std::uint64_t at;
        bool to_b;
        std::vector<std::uint8_t> octets;
    };
    std::deque<Air> air;
    std::deque<std::vector<std::uint8_t>> to_send;  // items ALPHA still has to offer
    std::uint64_t session = 0;

    LossyPair(bool mod128, std::uint64_t latency_ms, std::uint64_t air_time_ms)
        : modulo_128(mod128), latency(latency_ms), air_ms(air_time_ms) {
        LinkConfig c = link_config_default();
        c.modulo_128 = mod128;
        c.t1_ms = 3000;
        c.max_queued_items = 128;
        EXPECT_TRUE(engine_open_endpoint(a, kEndpoint, c));
        EXPECT_TRUE(engine_open_endpoint(b, kEndpoint, c));
        carry(true, engine_connect_negotiated(a, kEndpoint, addr("BRAVO"), {}, now));
    }
    void carry(bool from_alpha, const LinkResult& r) {
        ASSERT_TRUE(r.has_value());
        for (const auto& o : *r) {
            if (o.kind == LinkOutputKind::Data && !from_alpha)
                at_b.insert(at_b.end(), o.octets.begin(), o.octets.end());
            if (o.kind != LinkOutputKind::Transmit) continue;
            auto f = ax25_decode(o.octets, ax25_codec_mode(8191, Ax25Profile::V22, modulo_128), Ax25Limits{});
            ASSERT_TRUE(f.has_value());
            (from_alpha ? from_a : from_b).push_back(signature(*f));
            if (from_alpha && f->kind.tag == FrameTag::Information) i_infos.emplace_back(f->kind.info.begin(), f->kind.info.end());
            std::uint64_t& free = free_at[from_alpha ? 0 : 1];
            free = std::max(free, now) + air_ms;
            if (lose && lose(from_alpha, *f)) continue;
            air.push_back(Air{free + latency, from_alpha, o.octets});
        }
    }
    void run_until(std::uint64_t end, const std::function<bool()>& done) {
        for (; now < end && !done(); now += 10) {
            // Offered as the station does: as the engine's queue has room.
            while (session && !to_send.empty() && engine_session_snapshot(a, session)->queued_items < 64) {
                carry(true, engine_send_data(a, session, 0xF0, to_send.front(), now));
                to_send.pop_front();
            }
            std::stable_sort(air.begin(), air.end(), [](const Air& x, const Air& y) { return x.at < y.at; });
            while (!air.empty() && air.front().at <= now) {
                Air f = std::move(air.front());
                air.pop_front();
                carry(!f.to_b, engine_receive_frame(f.to_b ? b : a, kEndpoint, f.octets, now));
            }
            carry(true, engine_poll_timers(a, now));
            carry(false, engine_poll_timers(b, now));
        }
    }
    std::size_t count(const std::vector<std::string>& sent, const std::string& prefix) const {
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
};

// One lost frame, or a lost frame and its SREJ, or a lost frame and its
// resend: the lost frame goes out again, every other frame once, and no
// REJ is sent, on a fast and on a slow link, modulo 8 and 128.
TEST(LinkSrejTest, OneLossNeverMakesLaterFramesGoOutTwice) {
    constexpr std::uint8_t kLost = 5;
    enum class Also { Nothing, ItsSrej, ItsResend };
    struct Link {
        const char* name;
        std::uint64_t latency, air_ms;
    };
    const Link links[] = {{"fast", 50, 0}, {"slow", 50, 300}};
    for (const Link& link : links) {
        for (bool mod128 : {false, true}) {
            for (Also also : {Also::Nothing, Also::ItsSrej, Also::ItsResend}) {
                SCOPED_TRACE(testing::Message() << link.name << (mod128 ? " modulo 128" : " modulo 8") << " loss "
                                                << static_cast<int>(also));
                LossyPair p(mod128, link.latency, link.air_ms);
                const auto alpha_link = [&] {
                    const auto id = engine_find_session(p.a, kEndpoint, addr("BRAVO"));
                    return id ? engine_session_snapshot(p.a, *id).value_or(LinkSessionSnapshot{})
                              : LinkSessionSnapshot{};
                };
                p.run_until(60000, [&] { return alpha_link().state == LinkState::Connected; });
                const auto session = engine_find_session(p.a, kEndpoint, addr("BRAVO"));
                ASSERT_TRUE(session);
                ASSERT_TRUE(alpha_link().current.srej);
                int sent_lost = 0, srejs = 0;
                bool armed = false;
                p.lose = [&](bool from_a, const EngineFrame& f) {
                    if (from_a && f.kind.tag == FrameTag::Information && f.kind.info.size() == 20 &&
                        f.kind.info[0] == static_cast<std::uint8_t>(kLost)) {
                        ++sent_lost;
                        armed = true;
                        return sent_lost == 1 || (also == Also::ItsResend && sent_lost == 2);
                    }
                    if (!from_a && armed && f.kind.tag == FrameTag::Supervision &&
                        f.kind.supervisory == SupervisoryKind::Srej)
                        return also == Also::ItsSrej && ++srejs == 1;
                    return false;
                };
                std::vector<std::uint8_t> want;
                for (int k = 0; k < 200; ++k) {
                    std::vector<std::uint8_t> item(20, static_cast<std::uint8_t>(k));
                    item[1] = static_cast<std::uint8_t>(k >> 8);
                    want.insert(want.end(), item.begin(), item.end());
                    p.to_send.push_back(item);
                }
                p.session = *session;
                p.run_until(p.now + 600000, [&] { return p.at_b.size() == want.size(); });
                EXPECT_EQ(p.at_b, want);
                EXPECT_EQ(p.count(p.from_b, "REJ"), 0u);
                std::map<std::vector<std::uint8_t>, int> times;
                for (const auto& info : p.i_infos) ++times[info];
                for (const auto& [info, n] : times) {
                    if (info[0] == kLost && info[1] == 0)
                        EXPECT_LE(n, 4) << "the lost frame";
                    else
                        EXPECT_EQ(n, 1) << "item " << (info[1] << 8 | info[0]);
                }
            }
        }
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

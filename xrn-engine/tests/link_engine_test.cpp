// The link engine's table: configuration checks, endpoints and their
// generations, session creation and its limits, the memory budget, the
// Disconnected output on every way a session ends, and XID holds that must
// never crowd out a caller.

#include <gtest/gtest.h>

#include <functional>

#include "xrn-engine/link.h"
#include "xrn-engine/tests/link_fixture.h"

namespace xrn::test {
namespace {

LinkConfig cfg(void (*edit)(LinkConfig&)) {
    LinkConfig c = link_config_default();
    edit(c);
    return c;
}

// The largest session the configuration allows, about 712 KiB of budget
// each: eleven fill it.
LinkConfig largest_sessions() {
    return cfg([](LinkConfig& c) {
        c.modulo_128 = true;
        c.window = 127;
        c.paclen = 8191;
        c.segmentation = true;
        c.ui_segmentation = true;
    });
}

TEST(LinkConfigTest, ChecksEveryFieldAndProfile) {
    struct Case {
        const char* name;
        LinkConfig config;
        bool ok;
    };
    const Case cases[] = {
        {"defaults", link_config_default(), true},
        {"v2.0 paclen 257", cfg([](LinkConfig& c) { c.version = 0; c.paclen = 257; }), false},
        {"v2.0 modulo 128", cfg([](LinkConfig& c) { c.version = 0; c.modulo_128 = true; }), false},
        {"v2.0 ui segmentation", cfg([](LinkConfig& c) { c.version = 0; c.ui_segmentation = true; }), false},
        {"window 8 modulo 8", cfg([](LinkConfig& c) { c.window = 8; }), false},
        {"window 8 modulo 128", cfg([](LinkConfig& c) { c.window = 8; c.modulo_128 = true; }), true},
        {"window 128 modulo 128", cfg([](LinkConfig& c) { c.window = 128; c.modulo_128 = true; }), false},
        {"window 0", cfg([](LinkConfig& c) { c.window = 0; }), false},
        {"paclen 8192", cfg([](LinkConfig& c) { c.paclen = 8192; }), false},
        {"t1 0", cfg([](LinkConfig& c) { c.t1_ms = 0; }), false},
        {"t3 0", cfg([](LinkConfig& c) { c.t3_ms = 0; }), false},
        {"n2 0", cfg([](LinkConfig& c) { c.n2 = 0; }), false},
        {"queue 129", cfg([](LinkConfig& c) { c.max_queued_items = 129; }), false},
        {"message 65537", cfg([](LinkConfig& c) { c.max_message_bytes = 65537; }), false},
        {"version 1", cfg([](LinkConfig& c) { c.version = 1; }), false},
    };
    for (const auto& c : cases) {
        LinkEngine e = engine_new(addr("N0CALL"));
        auto r = engine_open_endpoint(e, kEndpoint, c.config);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().kind, LinkErrorKind::Configuration) << c.name;
        }
    }
}

TEST(LinkConfigTest, AX25V20ForcesSrejAndSegmentationOff) {
    LinkFixture fx(cfg([](LinkConfig& c) { c.version = 0; c.srej = true; c.segmentation = true; }));
    fx.accept();
    EXPECT_FALSE(fx.snap().offered.srej);
    EXPECT_FALSE(fx.snap().offered.segmentation);
}

TEST(LinkEndpointTest, GenerationsDecideReopening) {
    LinkEngine e = engine_new(addr("N0CALL"));
    const LinkConfig c = link_config_default();
    ASSERT_TRUE(engine_open_endpoint(e, {5, 3, 1}, c));
    EXPECT_EQ(engine_open_endpoint(e, {6, 3, 1}, c).error().kind, LinkErrorKind::Stale);
    ASSERT_TRUE(engine_close_endpoint(e, {5, 3, 1}));
    EXPECT_EQ(engine_open_endpoint(e, {5, 3, 1}, c).error().kind, LinkErrorKind::Stale);
    EXPECT_TRUE(engine_open_endpoint(e, {6, 3, 1}, c));
    // The old generation no longer reaches anything.
    EXPECT_EQ(engine_connect(e, {5, 3, 1}, addr("W1AW"), {}, false, 0).error().kind,
              LinkErrorKind::Stale);
    EXPECT_TRUE(engine_connect(e, {6, 3, 1}, addr("W1AW"), {}, false, 0));
}

TEST(LinkEndpointTest, ThirtyThirdEndpointIsFull) {
    LinkEngine e = engine_new(addr("N0CALL"));
    for (std::uint16_t i = 0; i < 32; ++i)
        ASSERT_TRUE(engine_open_endpoint(e, {1, i, 0}, link_config_default()));
    EXPECT_EQ(engine_open_endpoint(e, {1, 40, 0}, link_config_default()).error().kind,
              LinkErrorKind::Full);
}

TEST(LinkEndpointTest, LocalSsidAbove15IsRefused) {
    Address local = addr("N0CALL");
    local.ssid = 16;
    LinkEngine e = engine_new(local);
    EXPECT_EQ(engine_open_endpoint(e, kEndpoint, link_config_default()).error().kind,
              LinkErrorKind::Configuration);
}

TEST(LinkEndpointTest, PaclenOverrideRules) {
    LinkFixture fx;
    EXPECT_EQ(engine_set_endpoint_paclen(fx.engine, kEndpoint, 0).error().kind,
              LinkErrorKind::Configuration);
    EXPECT_EQ(engine_set_endpoint_paclen(fx.engine, {9, 9, 0}, 128).error().kind,
              LinkErrorKind::Stale);
    ASSERT_TRUE(engine_set_endpoint_paclen(fx.engine, kEndpoint, 128));
    fx.accept();
    EXPECT_EQ(engine_set_endpoint_paclen(fx.engine, kEndpoint, 100).error().kind,
              LinkErrorKind::State);
    EXPECT_EQ(fx.snap().current.paclen, 128);
}

TEST(LinkSessionTest, NewSessionStartsWithSafeParameters) {
    LinkFixture fx(cfg([](LinkConfig& c) { c.paclen = 1024; c.window = 7; }));
    fx.connect();
    const auto s = fx.snap();
    EXPECT_EQ(s.current.paclen, 256);
    EXPECT_EQ(s.current.window, 4);
    EXPECT_FALSE(s.current.srej);
    EXPECT_EQ(s.offered.paclen, 1024);
    EXPECT_EQ(s.offered.window, 7);
}

TEST(LinkSessionTest, SendDataRefusals) {
    LinkFixture fx(cfg([](LinkConfig& c) { c.max_message_bytes = 100; c.max_queued_items = 2; }));
    fx.connect();
    const auto id = fx.session_id();
    const auto d = bytes(10);
    EXPECT_EQ(engine_send_data(fx.engine, id, 0xF0, d, fx.now).error().kind, LinkErrorKind::State);
    fx.rx(fx.peer.ua());
    EXPECT_EQ(engine_send_data(fx.engine, id, 0x08, d, fx.now).error().kind, LinkErrorKind::Size);
    EXPECT_EQ(engine_send_data(fx.engine, id, 0xFF, d, fx.now).error().kind, LinkErrorKind::Size);
    EXPECT_EQ(engine_send_data(fx.engine, id, 0xF0, bytes(101), fx.now).error().kind,
              LinkErrorKind::Size);
    EXPECT_EQ(engine_send_data(fx.engine, 999, 0xF0, d, fx.now).error().kind, LinkErrorKind::Stale);
    // Make the peer busy so items stay queued, then fill the queue.
    fx.rx(fx.peer.s(SupervisoryKind::Rnr, 0, CommandResponse::Response));
    EXPECT_TRUE(engine_send_data(fx.engine, id, 0xF0, d, fx.now));
    EXPECT_TRUE(engine_send_data(fx.engine, id, 0xF0, d, fx.now));
    EXPECT_EQ(engine_send_data(fx.engine, id, 0xF0, d, fx.now).error().kind, LinkErrorKind::Full);
}

TEST(LinkSessionTest, EarlierClockIsRefusedAndChangesNothing) {
    LinkFixture fx;
    fx.connect();
    const auto before = fx.snap();
    EXPECT_EQ(engine_poll_timers(fx.engine, fx.now - 1).error().kind, LinkErrorKind::Clock);
    EXPECT_EQ(engine_receive_frame(fx.engine, kEndpoint, fx.peer.ua(), fx.now - 1).error().kind,
              LinkErrorKind::Clock);
    EXPECT_EQ(fx.snap().state, before.state);
}

TEST(LinkSessionTest, FramesNotForUsAreIgnored) {
    LinkFixture fx;
    Peer other = fx.peer;
    other.engine = addr("K1ABC");
    Peer self_sent = fx.peer;
    self_sent.self = fx.local;
    Peer via = fx.peer;
    via.path = {Hop{addr("DIGI"), false}};
    for (const auto& octets : {other.sabm(), self_sent.sabm(), via.sabm()}) {
        auto r = engine_receive_frame(fx.engine, kEndpoint, octets, fx.now);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->empty());
    }
    EXPECT_TRUE(engine_sessions(fx.engine).empty());
    // Once the digipeater has repeated it, it is ours; the answer goes back the way it came.
    via.path[0].repeated = true;
    auto out = fx.rx(via.sabm());
    ASSERT_EQ(signatures(out), std::vector<std::string>{"UA r p"});
    const auto f = sent_frames(out)[0].frame;
    ASSERT_EQ(f.path.size(), 1u);
    EXPECT_EQ(f.path[0].address, addr("DIGI"));
    EXPECT_FALSE(f.path[0].repeated);
}

// Stations in the field do not all set the two reserved bits of an SSID
// octet (Linux sets only 0x20 in the source of its modulo-128 frames).
std::vector<std::uint8_t> with_reserved_bits(std::vector<std::uint8_t> frame, std::size_t ssid_octet,
                                             std::uint8_t bits) {
    frame[ssid_octet] = static_cast<std::uint8_t>((frame[ssid_octet] & ~0x60) | bits);
    return frame;
}

TEST(LinkSessionTest, ConnectRequestsAreAnsweredWhateverTheReservedSsidBits) {
    constexpr std::size_t kDestination = 6, kSource = 13, kDigipeater = 20;
    for (std::size_t at : {kDestination, kSource, kDigipeater}) {
        for (std::uint8_t bits : {0x60, 0x20, 0x40, 0x00}) {
            for (bool sabme : {false, true}) {
                SCOPED_TRACE(testing::Message() << "octet " << at << " bits " << int(bits) << " sabme " << sabme);
                LinkFixture fx;
                fx.peer.path = {Hop{addr("DIGI"), true}};
                auto out = fx.rx(with_reserved_bits(sabme ? fx.peer.sabme() : fx.peer.sabm(), at, bits));
                EXPECT_EQ(signatures(out), std::vector<std::string>{"UA r p"});
                EXPECT_EQ(kinds(out), std::vector<LinkOutputKind>{LinkOutputKind::Connected});
            }
        }
    }
}

TEST(LinkSessionTest, LinuxStyleModulo128FramesConnectAndCarryDataBothWays) {
    LinkFixture fx;
    fx.peer.modulo_128 = true;
    auto linux_style = [](std::vector<std::uint8_t> f) { return with_reserved_bits(std::move(f), 13, 0x20); };
    ASSERT_EQ(kinds(fx.rx(linux_style(fx.peer.sabme()))), std::vector<LinkOutputKind>{LinkOutputKind::Connected});
    auto out = fx.rx(linux_style(fx.peer.i(0, 0, bytes(40))));
    EXPECT_EQ(data_of(out), bytes(40));
    EXPECT_EQ(signatures(out, true), std::vector<std::string>{"RR r nr1"});
    out = fx.send(bytes(30, 3));
    const auto sent = sent_frames(out, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(signature(sent[0].frame), "I c ns0 nr1");
    // What we send still carries both reserved bits.
    EXPECT_EQ(sent[0].octets[6] & 0x60, 0x60);
    EXPECT_EQ(sent[0].octets[13] & 0x60, 0x60);
    EXPECT_TRUE(fx.rx(linux_style(fx.peer.rr(1))).empty());
    EXPECT_EQ(fx.snap().acked_frames, 1u);
    EXPECT_EQ(fx.snap().queued_octets, 0u);
}

// A peer still polling after we restarted must learn at once that the link
// is gone, whichever modulus it was using and whichever we start new
// sessions in.
TEST(LinkSessionTest, CommandsWithoutASessionGetDmWithFEqualToPInEitherModulus) {
    enum Kind { I, Rr, Rnr, Rej };
    for (bool ours_128 : {false, true}) {
        for (bool theirs_128 : {false, true}) {
            for (Kind kind : {I, Rr, Rnr, Rej}) {
                for (bool p : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "ours 128 " << ours_128 << " theirs 128 " << theirs_128
                                                    << " kind " << int(kind) << " P " << p);
                    LinkConfig c = link_config_default();
                    c.modulo_128 = ours_128;
                    LinkFixture fx(c);
                    fx.peer.modulo_128 = theirs_128;
                    const SupervisoryKind sk = kind == Rr    ? SupervisoryKind::Rr
                                               : kind == Rnr ? SupervisoryKind::Rnr
                                                             : SupervisoryKind::Rej;
                    auto frame = kind == I ? fx.peer.i(3, 2, bytes(10), p)
                                           : fx.peer.s(sk, 2, CommandResponse::Command, p);
                    EXPECT_EQ(signatures(fx.rx(frame)), std::vector<std::string>{p ? "DM r p" : "DM r"});
                    EXPECT_FALSE(fx.has_session());
                }
            }
        }
    }
}

TEST(LinkSessionTest, ReceivesDefaultN1FromAPeerThatNegotiatedNothing) {
    // Our PACLEN of 128 limits what we send, not what an un-negotiated peer may send.
    LinkFixture fx;
    ASSERT_TRUE(engine_set_endpoint_paclen(fx.engine, kEndpoint, 128));
    fx.accept();
    auto out = fx.rx(fx.peer.i(0, 0, bytes(256)));
    EXPECT_EQ(data_of(out), bytes(256));
    EXPECT_EQ(signatures(out), std::vector<std::string>{"RR r nr1"});
    out = fx.rx(fx.peer.i(1, 0, bytes(257)));
    ASSERT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Decode});
    EXPECT_TRUE(out[0].session_open);
    EXPECT_EQ(out[0].error.decode.error, Ax25Error::TooLong);
    // Sending still cuts at 128.
    out = fx.send(bytes(300));
    const auto sent = sent_frames(out);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].frame.kind.info.size(), 128u);
    EXPECT_EQ(sent[2].frame.kind.info.size(), 44u);
}

TEST(LinkSessionTest, CloseEndpointDisconnectsEverySession) {
    LinkFixture fx;
    fx.accept();
    Peer second = fx.peer;
    second.self = addr("K1ABC");
    fx.rx(second.sabm());
    auto out = engine_close_endpoint(fx.engine, kEndpoint);
    ASSERT_TRUE(out);
    EXPECT_EQ(count_kind(*out, LinkOutputKind::Disconnected), 2u);
    EXPECT_TRUE(engine_sessions(fx.engine).empty());
}

// Every way a session ends gives exactly one Disconnected, so a caller can
// free its slot on that output alone.
TEST(LinkSessionTest, EveryEndingReportsDisconnectedOnce) {
    struct Case {
        const char* name;
        std::function<LinkOutputs(LinkFixture&)> end;
    };
    const Case cases[] = {
        {"peer DISC", [](LinkFixture& fx) { fx.accept(); return fx.rx(fx.peer.disc()); }},
        {"peer DM", [](LinkFixture& fx) { fx.accept(); return fx.rx(fx.peer.dm(false)); }},
        {"our DISC answered",
         [](LinkFixture& fx) {
             fx.accept();
             EXPECT_TRUE(engine_disconnect(fx.engine, fx.session_id(), fx.now));
             return fx.rx(fx.peer.ua());
         }},
        {"connect refused", [](LinkFixture& fx) { fx.connect(); return fx.rx(fx.peer.dm()); }},
        {"connect timed out",
         [](LinkFixture& fx) {
             fx.connect();
             LinkOutputs all;
             for (int i = 1; i <= 12; ++i) {
                 auto o = fx.poll_at(fx.now + 100000);
                 all.insert(all.end(), o.begin(), o.end());
             }
             return all;
         }},
        {"disconnect while negotiating",
         [](LinkFixture& fx) {
             EXPECT_TRUE(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now));
             return engine_disconnect(fx.engine, fx.session_id(), fx.now).value_or(LinkOutputs{});
         }},
        {"endpoint closed",
         [](LinkFixture& fx) {
             fx.accept();
             return engine_close_endpoint(fx.engine, kEndpoint).value_or(LinkOutputs{});
         }},
        {"XID hold expired",
         [](LinkFixture& fx) {
             auto field = xid_build(LinkParams{256, 3000, 4, 10, false, true, false});
             fx.rx(fx.peer.xid(*field, CommandResponse::Command));
             EXPECT_TRUE(fx.has_session());
             return fx.poll_at(fx.now + 180000);
         }},
    };
    for (const auto& c : cases) {
        LinkFixture fx;
        auto out = c.end(fx);
        EXPECT_EQ(count_kind(out, LinkOutputKind::Disconnected), 1u) << c.name;
        EXPECT_FALSE(fx.has_session()) << c.name;
        // Nothing further about it afterwards.
        EXPECT_EQ(count_kind(fx.poll_at(fx.now + 1000000), LinkOutputKind::Disconnected), 0u) << c.name;
    }
}

TEST(LinkSessionTest, StrangerFramesLeaveNoSessionBehind) {
    LinkFixture fx;
    auto out = fx.rx(fx.peer.i(0, 0, bytes(5)));
    EXPECT_EQ(signatures(out), std::vector<std::string>{"DM r"});
    EXPECT_TRUE(kinds(out).empty());  // no Disconnected for a session never seen
    EXPECT_TRUE(engine_sessions(fx.engine).empty());
}

// ------------------------------------------------------------ XID holds

std::vector<std::uint8_t> peer_xid() {
    return *xid_build(LinkParams{256, 3000, 4, 10, false, true, false});
}

TEST(LinkHoldTest, StrangersXidCommandsCannotFillTheTable) {
    LinkFixture fx;
    for (int i = 0; i < 40; ++i) {
        Peer p = fx.peer;
        p.self = addr("XA", static_cast<std::uint8_t>(i % 16));
        p.self.name[2] = static_cast<char>('A' + i / 16);
        auto out = fx.rx(p.xid(peer_xid(), CommandResponse::Command));
        EXPECT_EQ(signatures(out), std::vector<std::string>{"XID r p"});
    }
    EXPECT_EQ(engine_sessions(fx.engine).size(), kLinkMaxHolds);
    // Live sessions still get in, up to the whole table.
    for (int i = 0; i < 32; ++i) {
        Peer p = fx.peer;
        p.self = addr("CALLA", static_cast<std::uint8_t>(i % 16));
        p.self.name[5] = static_cast<char>('A' + i / 16);
        auto out = fx.rx(p.sabm());
        EXPECT_EQ(count_kind(out, LinkOutputKind::Connected), 1u) << i;
    }
    EXPECT_EQ(engine_sessions(fx.engine).size(), 32u);
    for (const auto& s : engine_sessions(fx.engine)) EXPECT_EQ(s.state, LinkState::Connected);
    // A 33rd live caller finds the table full.
    Peer late = fx.peer;
    late.self = addr("LATE");
    EXPECT_EQ(engine_receive_frame(fx.engine, kEndpoint, late.sabm(), fx.now).error().kind,
              LinkErrorKind::Full);
}

TEST(LinkHoldTest, HoldsGiveWayWhenTheBudgetIsShort) {
    LinkFixture fx(largest_sessions());
    auto field = *xid_build(LinkParams{256, 3000, 32, 10, true, true, false});
    for (int i = 0; i < 8; ++i) {
        Peer p = fx.peer;
        p.modulo_128 = true;
        p.self = addr("HOLD", static_cast<std::uint8_t>(i));
        fx.rx(p.xid(field, CommandResponse::Command));
    }
    int connected = 0;
    for (int i = 0; i < 11; ++i) {
        Peer p = fx.peer;
        p.modulo_128 = true;
        p.self = addr("LIVE", static_cast<std::uint8_t>(i));
        auto r = engine_receive_frame(fx.engine, kEndpoint, p.sabme(), fx.now);
        ASSERT_TRUE(r.has_value()) << i;
        connected += static_cast<int>(count_kind(*r, LinkOutputKind::Connected));
    }
    EXPECT_EQ(connected, 11);
    EXPECT_LE(engine_budget_used(fx.engine), kLinkBudgetOctets);
    EXPECT_EQ(engine_audit(fx.engine), "");
    Peer p = fx.peer;
    p.self = addr("LIVE", 12);
    EXPECT_EQ(engine_receive_frame(fx.engine, kEndpoint, p.sabm(), fx.now).error().kind,
              LinkErrorKind::Full);
}

TEST(LinkBudgetTest, QueuedDataIsChargedAgainstTheBudget) {
    LinkConfig config = largest_sessions();
    config.max_queued_items = 128;
    LinkFixture fx(config);
    std::uint64_t first = 0;
    for (int i = 0; i < 11; ++i) {
        Peer p = fx.peer;
        p.self = addr("LIVE", static_cast<std::uint8_t>(i));
        ASSERT_TRUE(engine_receive_frame(fx.engine, kEndpoint, p.sabm(), fx.now));
        if (i == 0) first = *engine_find_session(fx.engine, kEndpoint, p.self);
    }
    // Hold the data in the queue: the peer is busy.
    Peer p0 = fx.peer;
    p0.self = addr("LIVE", 0);
    fx.rx(p0.s(SupervisoryKind::Rnr, 0, CommandResponse::Response));
    const auto chunk = bytes(65536);
    int accepted = 0;
    for (;;) {
        auto r = engine_send_data(fx.engine, first, 0xF0, chunk, fx.now);
        if (!r) {
            EXPECT_EQ(r.error().kind, LinkErrorKind::Full);
            break;
        }
        ++accepted;
        ASSERT_LT(accepted, 128);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LE(engine_budget_used(fx.engine), kLinkBudgetOctets);
    EXPECT_GT(engine_budget_used(fx.engine) + chunk.size() + kLinkItemCharge, kLinkBudgetOctets);
    EXPECT_EQ(engine_audit(fx.engine), "");
}

// ------------------------------------------------------- unconnected frames

TEST(LinkUnprotoTest, LongUiNeedsUiSegmentation) {
    LinkFixture plain;
    EXPECT_EQ(engine_send_unproto(plain.engine, kEndpoint, addr("CQ"), {}, 0xF0, bytes(257))
                  .error()
                  .kind,
              LinkErrorKind::Size);
    EXPECT_EQ(engine_send_unproto(plain.engine, kEndpoint, plain.local, {}, 0xF0, bytes(5))
                  .error()
                  .kind,
              LinkErrorKind::Configuration);
    auto bad_pid = engine_send_unproto(plain.engine, kEndpoint, addr("CQ"), {}, 0x08, bytes(5));
    ASSERT_FALSE(bad_pid);
    EXPECT_EQ(bad_pid.error().kind, LinkErrorKind::Segment);
    EXPECT_EQ(bad_pid.error().segment, SegmentError::InvalidPid);

    LinkFixture seg(cfg([](LinkConfig& c) { c.ui_segmentation = true; }));
    auto out = engine_send_unproto(seg.engine, kEndpoint, addr("CQ"), {}, 0xF0, bytes(257));
    ASSERT_TRUE(out);
    const auto frames = sent_frames(*out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame.kind.info.size(), 256u);
    EXPECT_EQ(frames[1].frame.kind.info.size(), 4u);
    EXPECT_EQ(frames[0].frame.kind.pid, 0x08);
}

TEST(LinkUnprotoTest, ReceivedUiAndPolls) {
    LinkFixture fx;
    auto out = fx.rx(fx.peer.frame(frame_ui(0xF0, bytes(20)), CommandResponse::Command, true));
    ASSERT_EQ(kinds(out), std::vector<LinkOutputKind>{LinkOutputKind::UiData});
    EXPECT_EQ(out[0].remote, fx.peer.self);
    EXPECT_EQ(out[0].octets, bytes(20));
    EXPECT_EQ(signatures(out), std::vector<std::string>{"DM r p"});
    fx.accept();
    out = fx.rx(fx.peer.frame(frame_ui(0xF0, bytes(3)), CommandResponse::Command, true));
    EXPECT_EQ(signatures(out), std::vector<std::string>{"RR r p nr0"});
}

TEST(LinkUnprotoTest, TestCommandsAndReplies) {
    LinkFixture v20(cfg([](LinkConfig& c) { c.version = 0; }));
    EXPECT_EQ(engine_send_test(v20.engine, kEndpoint, addr("W1AW"), {}, bytes(4)).error().kind,
              LinkErrorKind::Configuration);
    LinkFixture fx;
    EXPECT_EQ(engine_send_test(fx.engine, kEndpoint, addr("W1AW"), {}, bytes(1025)).error().kind,
              LinkErrorKind::Size);
    // The repeat test sends to ourselves over a digipeater.
    const Address digi[] = {addr("DIGI")};
    auto sent = engine_send_test(fx.engine, kEndpoint, fx.local, digi, bytes(8));
    ASSERT_TRUE(sent);
    EXPECT_EQ(signatures(*sent), std::vector<std::string>{"TEST c p"});
    auto out = fx.rx(fx.peer.u(FrameTag::Test, CommandResponse::Response, true, bytes(8)));
    ASSERT_EQ(kinds(out), std::vector<LinkOutputKind>{LinkOutputKind::TestReply});
    EXPECT_EQ(out[0].octets, bytes(8));
    out = fx.rx(fx.peer.u(FrameTag::Test, CommandResponse::Command, true, bytes(6)));
    ASSERT_EQ(signatures(out), std::vector<std::string>{"TEST r p"});
    EXPECT_EQ(sent_frames(out)[0].info(), bytes(6));
}

TEST(LinkEngineTest, WithdrawingUnsentDataKeepsWhatIsInFlight) {
    LinkFixture fx(cfg([](LinkConfig& c) { c.window = 2; c.paclen = 100; }));
    fx.accept();
    EXPECT_EQ(signatures(fx.send(bytes(250))), (std::vector<std::string>{"I c ns0 nr0", "I c ns1 nr0"}));
    EXPECT_TRUE(signatures(fx.send(bytes(80, 3))).empty()) << "the window is full";
    ASSERT_EQ(fx.snap().queued_octets, 330u);

    auto withdrawn = engine_withdraw_unsent(fx.engine, fx.session_id());
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ(*withdrawn, 130u) << "the rest of the first item and the whole second one";
    EXPECT_EQ(fx.snap().queued_octets, 200u);
    EXPECT_EQ(fx.snap().queued_items, 0u);
    EXPECT_EQ(engine_audit(fx.engine), "");

    EXPECT_TRUE(signatures(fx.rx(fx.peer.rr(2))).empty()) << "nothing withdrawn goes out";
    EXPECT_EQ(fx.snap().queued_octets, 0u);
    EXPECT_EQ(signatures(fx.send(bytes(10))), std::vector<std::string>{"I c ns2 nr0"});
    EXPECT_FALSE(engine_withdraw_unsent(fx.engine, 999)) << "no such session";
}

TEST(LinkErrorTest, TextForms) {
    LinkError d = link_error(LinkErrorKind::Decode);
    d.decode.error = Ax25Error::TooLong;
    LinkError n = link_error(LinkErrorKind::Negotiation);
    n.negotiation = NegotiationError::Timeout;
    LinkError s = link_error(LinkErrorKind::Segment);
    s.segment = SegmentError::Sequence;
    LinkError c = link_error(LinkErrorKind::Encode);
    c.encode = Ax25Error::InvalidSsid;
    EXPECT_EQ(link_error_text(link_error(LinkErrorKind::Timeout)), "Timeout");
    EXPECT_EQ(link_error_text(d), "Decode(TooLong)");
    EXPECT_EQ(link_error_text(n), "Negotiation(Timeout)");
    EXPECT_EQ(link_error_text(s), "Segment(Sequence)");
    EXPECT_EQ(link_error_text(c), "Encode(InvalidSsid)");
}

}  // namespace
}  // namespace xrn::test

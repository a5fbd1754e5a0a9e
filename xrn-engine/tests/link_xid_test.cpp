// XID: the field's bytes, how a received field is read, the station's own
// exchange with its retries on a fake clock, and the fall-back to AX.25 2.0.

#include <gtest/gtest.h>

#include "xrn-engine/link.h"
#include "xrn-engine/tests/link_fixture.h"

namespace xrn::test {
namespace {

using V = std::vector<std::uint8_t>;
using S = std::vector<std::string>;
using K = std::vector<LinkOutputKind>;

const LinkParams kDefaults{256, 5000, 4, 10, false, true, false};

TEST(XidFieldTest, DefaultFieldGoldenBytes) {
    const V want = {0x82, 0x80, 0x00, 0x17, 0x02, 0x02, 0x21, 0x00, 0x03, 0x03, 0x84, 0xA4, 0x02, 0x06,
                    0x02, 0x08, 0x00, 0x08, 0x01, 0x04, 0x09, 0x02, 0x13, 0x88, 0x0A, 0x01, 0x0A};
    EXPECT_EQ(xid_build(kDefaults).value(), want);
    const V m128 = *xid_build(LinkParams{1024, 3000, 32, 5, true, false, true});
    EXPECT_EQ(m128[10], 0x82);  // no SREJ
    EXPECT_EQ(m128[11], 0xA8);  // modulo 128
    EXPECT_EQ(m128[12], 0x42);  // segmentation
    EXPECT_EQ(m128[15], 0x20);  // 1024 * 8 = 0x2000
    EXPECT_EQ(m128[19], 32);
}

TEST(XidFieldTest, UnsendableParameters) {
    const LinkParams bad[] = {
        {0, 5000, 4, 10, false, true, false},    {8192, 5000, 4, 10, false, true, false},
        {256, 5000, 8, 10, false, true, false},  {256, 5000, 128, 10, true, true, false},
        {256, 5000, 0, 10, false, true, false},  {256, 0, 4, 10, false, true, false},
        {256, 5000, 4, 0, false, true, false},
    };
    for (const auto& p : bad) EXPECT_EQ(xid_build(p).error(), NegotiationError::Invalid);
}

// Reading a command field against our defaults.
TEST(XidFieldTest, ReadingReceivedFields) {
    const LinkParams starting{256, 5000, 4, 10, false, false, false};
    struct Case {
        const char* name;
        V field;
        std::optional<NegotiationError> error;
        LinkParams settled;
    };
    const Case cases[] = {
        {"empty group: defaults", {0x82, 0x80, 0x00, 0x00}, {}, {256, 5000, 4, 10, false, true, false}},
        {"N1 and window only", {0x82, 0x80, 0x00, 0x07, 0x06, 0x02, 0x04, 0x00, 0x08, 0x01, 0x02}, {},
         {128, 5000, 2, 10, false, false, false}},
        {"T1 and N2 take the larger", {0x82, 0x80, 0x00, 0x07, 0x09, 0x02, 0x27, 0x10, 0x0A, 0x01, 0x03}, {},
         {256, 10000, 4, 10, false, false, false}},
        {"N1 with leading zero octet", {0x82, 0x80, 0x00, 0x05, 0x06, 0x03, 0x00, 0x02, 0x00}, {},
         {64, 5000, 4, 10, false, false, false}},
        {"unknown parameter skipped", {0x82, 0x80, 0x00, 0x04, 0x05, 0x02, 0xAA, 0xBB}, {},
         {256, 5000, 4, 10, false, false, false}},
        {"empty PI 3 is SREJ on", {0x82, 0x80, 0x00, 0x02, 0x03, 0x00}, {}, {256, 5000, 4, 10, false, true, false}},
        {"out of order", {0x82, 0x80, 0x00, 0x06, 0x08, 0x01, 0x04, 0x06, 0x01, 0x08}, NegotiationError::Invalid, {}},
        {"repeated", {0x82, 0x80, 0x00, 0x06, 0x08, 0x01, 0x04, 0x08, 0x01, 0x04}, NegotiationError::Invalid, {}},
        {"N1 not whole octets", {0x82, 0x80, 0x00, 0x04, 0x06, 0x02, 0x04, 0x01}, NegotiationError::Invalid, {}},
        {"N1 over 16 bits", {0x82, 0x80, 0x00, 0x05, 0x06, 0x03, 0x01, 0x00, 0x00}, NegotiationError::Invalid, {}},
        {"N1 of 0", {0x82, 0x80, 0x00, 0x04, 0x06, 0x02, 0x00, 0x00}, NegotiationError::Invalid, {}},
        {"N2 of 256", {0x82, 0x80, 0x00, 0x04, 0x0A, 0x02, 0x01, 0x00}, NegotiationError::Invalid, {}},
        {"window of 8", {0x82, 0x80, 0x00, 0x03, 0x08, 0x01, 0x08}, NegotiationError::Invalid, {}},
        {"window of two octets", {0x82, 0x80, 0x00, 0x04, 0x08, 0x02, 0x00, 0x04}, NegotiationError::Invalid, {}},
        {"modulo 128 offered", {0x82, 0x80, 0x00, 0x05, 0x03, 0x03, 0x86, 0xA8, 0x02}, NegotiationError::Modulo, {}},
        {"bad optional functions", {0x82, 0x80, 0x00, 0x05, 0x03, 0x03, 0x80, 0xA4, 0x02}, NegotiationError::Invalid, {}},
        {"bad classes", {0x82, 0x80, 0x00, 0x04, 0x02, 0x02, 0x11, 0x00}, NegotiationError::Invalid, {}},
        {"group length too long", {0x82, 0x80, 0x00, 0x05, 0x08, 0x01, 0x04}, NegotiationError::Invalid, {}},
        {"length past the end", {0x82, 0x80, 0x00, 0x03, 0x08, 0x05, 0x04}, NegotiationError::Invalid, {}},
        {"lone identifier", {0x82, 0x80, 0x00, 0x01, 0x08}, NegotiationError::Invalid, {}},
        {"wrong format", {0x81, 0x80, 0x00, 0x00}, NegotiationError::Invalid, {}},
        {"short", {0x82, 0x80, 0x00}, NegotiationError::Invalid, {}},
    };
    for (const auto& c : cases) {
        auto r = xid_negotiate(XidExchange{}, false, true, c.field, kDefaults, starting);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(r->settled, c.settled) << c.name;
            ASSERT_TRUE(r->answer.has_value()) << c.name;
        }
    }
}

TEST(XidFieldTest, RoleAndPollRules) {
    const V field = *xid_build(kDefaults);
    EXPECT_EQ(xid_negotiate(XidExchange{}, false, false, field, kDefaults, kDefaults).error(),
              NegotiationError::Unexpected);
    EXPECT_EQ(xid_negotiate(XidExchange{}, true, true, field, kDefaults, kDefaults).error(),
              NegotiationError::Unexpected);
    XidExchange ex;
    ASSERT_TRUE(xid_start(ex, 0, kDefaults));
    EXPECT_EQ(xid_start(ex, 0, kDefaults).error(), NegotiationError::Unexpected);
    auto r = xid_negotiate(ex, true, true, V{0x82, 0x80, 0x00, 0x00}, kDefaults, kDefaults);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->answer.has_value());
    EXPECT_EQ(r->settled, (LinkParams{256, 5000, 4, 10, false, true, false}));
}

TEST(XidFieldTest, AnswerCarriesOwnN1AndWindow) {
    const LinkParams own{512, 3000, 6, 8, false, true, false};
    const V peer = *xid_build(LinkParams{128, 4000, 2, 12, false, true, false});
    auto r = xid_negotiate(XidExchange{}, false, true, peer, own, kDefaults);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->settled, (LinkParams{128, 4000, 2, 12, false, true, false}));
    EXPECT_EQ(*r->answer, *xid_build(LinkParams{512, 4000, 6, 12, false, true, false}));
}

// ------------------------------------------------------- the engine's exchange

TEST(XidExchangeTest, UnansweredXidFallsBackToV20AfterN2) {
    LinkFixture fx;
    const std::uint64_t t0 = fx.now;
    auto out = engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, t0);
    ASSERT_TRUE(out);
    EXPECT_EQ(signatures(*out), S{"XID c p"});
    EXPECT_EQ(fx.snap().state, LinkState::XidNegotiation);
    int xids = 1;
    for (int i = 1; i <= 10; ++i) {
        EXPECT_TRUE(fx.poll_at(t0 + 5000u * i - 1).empty()) << i;
        auto o = fx.poll_at(t0 + 5000u * i);
        EXPECT_EQ(signatures(o), S{"XID c p"}) << i;
        xids += static_cast<int>(o.size());
    }
    EXPECT_EQ(xids, 11);
    out = fx.poll_at(t0 + 55000);
    ASSERT_EQ(errors(*out), std::vector<LinkErrorKind>{LinkErrorKind::Negotiation});
    EXPECT_EQ((*out)[0].error.negotiation, NegotiationError::Timeout);
    EXPECT_EQ(signatures(*out), S{"SABM c p"});
    EXPECT_FALSE(fx.snap().offered.srej);
    EXPECT_EQ(kinds(fx.rx(fx.peer.ua())), K{LinkOutputKind::Connected});
}

TEST(XidExchangeTest, AnswerSettlesThenConnects) {
    LinkConfig c = link_config_default();
    c.paclen = 512;
    c.window = 7;
    LinkFixture fx(c);
    ASSERT_TRUE(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now));
    const V answer = *xid_build(LinkParams{1024, 3000, 6, 10, false, true, false});
    auto out = fx.rx(fx.peer.xid(answer, CommandResponse::Response));
    ASSERT_EQ(kinds(out), K{LinkOutputKind::Negotiated});
    EXPECT_EQ(out[0].params, (LinkParams{1024, 5000, 6, 10, false, true, false}));
    EXPECT_EQ(signatures(out), S{"SABM c p"});
    fx.rx(fx.peer.ua());
    EXPECT_EQ(fx.snap().current.window, 6);
    EXPECT_TRUE(fx.snap().current.srej);
    // The settled N1 lets us send 1024-octet frames.
    const auto frames = sent_frames(fx.send(bytes(1024)));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.kind.info.size(), 1024u);
}

// We offer modulo 128; a peer that can do only modulo 8 answers in it.
TEST(XidExchangeTest, AnswerInTheOtherModulusIsTakenAndConnectsAtOnce) {
    struct Case {
        bool peer_srej;
        std::uint8_t peer_window;
    };
    for (const Case c : {Case{true, 7}, Case{false, 3}}) {
        SCOPED_TRACE(testing::Message() << "srej " << c.peer_srej << " window " << int(c.peer_window));
        LinkConfig config = link_config_default();
        config.modulo_128 = true;
        config.window = 32;
        LinkFixture fx(config);
        ASSERT_TRUE(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now));
        const V answer = *xid_build(LinkParams{256, 3000, c.peer_window, 10, false, c.peer_srej, false});
        auto out = fx.rx(fx.peer.xid(answer, CommandResponse::Response));
        EXPECT_TRUE(errors(out).empty());
        ASSERT_EQ(kinds(out), K{LinkOutputKind::Negotiated});
        EXPECT_EQ(out[0].params, (LinkParams{256, 5000, c.peer_window, 10, false, c.peer_srej, false}));
        EXPECT_EQ(signatures(out), S{"SABM c p"});
        fx.rx(fx.peer.ua());
        const auto s = fx.snap();
        EXPECT_EQ(s.state, LinkState::Connected);
        EXPECT_FALSE(s.current.modulo_128);
        EXPECT_EQ(s.current.window, c.peer_window);
        EXPECT_EQ(s.current.srej, c.peer_srej);
        // Still AX.25 2.2: what we offer keeps SREJ, the window capped for modulo 8.
        EXPECT_TRUE(s.offered.srej);
        EXPECT_EQ(s.offered.window, 7);
        // No XID goes out again.
        EXPECT_TRUE(signatures(fx.poll_at(fx.now + 60000)).empty());
    }
}

TEST(XidExchangeTest, RefusalFallsBackToV20) {
    for (bool with_frmr : {false, true}) {
        LinkFixture fx;
        ASSERT_TRUE(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now));
        const V info = {0xAF, 0, 1};
        auto out = fx.rx(with_frmr ? fx.peer.u(FrameTag::Frmr, CommandResponse::Response, false, info)
                                   : fx.peer.dm());
        EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Refused}) << with_frmr;
        EXPECT_EQ(signatures(out), S{"SABM c p"}) << with_frmr;
        EXPECT_FALSE(fx.snap().offered.srej);
    }
}

TEST(XidExchangeTest, MalformedAnswerKeepsWaiting) {
    LinkFixture fx;
    ASSERT_TRUE(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now));
    auto out = fx.rx(fx.peer.xid(V{0x82, 0x80, 0x00, 0x03, 0x08, 0x01, 0x09}, CommandResponse::Response));
    ASSERT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Negotiation});
    EXPECT_EQ(out[0].error.negotiation, NegotiationError::Invalid);
    EXPECT_EQ(fx.snap().state, LinkState::XidNegotiation);
    EXPECT_EQ(kinds(fx.rx(fx.peer.xid(V{0x82, 0x80, 0x00, 0x00}, CommandResponse::Response))),
              (K{LinkOutputKind::Negotiated}));
}

TEST(XidExchangeTest, CallerOpeningWithXidInModulo128) {
    LinkFixture fx;
    fx.peer.modulo_128 = true;
    const V field = *xid_build(LinkParams{256, 3000, 32, 10, true, true, false});
    auto out = fx.rx(fx.peer.xid(field, CommandResponse::Command));
    ASSERT_EQ(signatures(out), S{"XID r p"});
    EXPECT_TRUE(kinds(out).empty());
    const auto answer = sent_frames(out)[0].info();
    EXPECT_EQ(answer[11], 0xA8);
    auto s = fx.snap();
    EXPECT_TRUE(s.hold_active);
    EXPECT_TRUE(s.current.modulo_128);
    EXPECT_EQ(s.current.window, 32);
    // The SABME within T3 finds the settled values.
    fx.now += 1000;
    out = fx.rx(fx.peer.sabme());
    EXPECT_EQ(kinds(out), K{LinkOutputKind::Connected});
    s = fx.snap();
    EXPECT_EQ(s.current.window, 32);
    EXPECT_TRUE(s.current.srej);
    EXPECT_FALSE(s.hold_active);
}

TEST(XidExchangeTest, HoldExpiresAfterT3) {
    LinkFixture fx;
    const V field = *xid_build(LinkParams{256, 3000, 7, 10, false, true, false});
    fx.rx(fx.peer.xid(field, CommandResponse::Command));
    EXPECT_EQ(fx.snap().current.window, 7);
    fx.poll_at(fx.now + 179999);
    EXPECT_TRUE(fx.snap().hold_active);
    fx.poll_at(fx.now + 1);
    EXPECT_FALSE(fx.has_session());
    // A later SABM gets new-session values.
    fx.accept();
    EXPECT_EQ(fx.snap().current.window, 4);
    EXPECT_FALSE(fx.snap().current.srej);
}

TEST(XidExchangeTest, SettledWindowBelowOutstandingIsRefused) {
    LinkFixture fx;
    fx.accept();
    for (int i = 0; i < 3; ++i) fx.send(bytes(4));
    const V field = *xid_build(LinkParams{256, 3000, 2, 10, false, true, false});
    auto out = fx.rx(fx.peer.xid(field, CommandResponse::Command));
    EXPECT_EQ(errors(out), std::vector<LinkErrorKind>{LinkErrorKind::Refused});
    EXPECT_TRUE(signatures(out).empty());
    EXPECT_EQ(fx.snap().current.window, 4);
}

TEST(XidExchangeTest, XidIgnoredWhileConnectingOrReleasing) {
    LinkFixture fx;
    fx.connect();
    EXPECT_TRUE(fx.rx(fx.peer.xid(*xid_build(kDefaults), CommandResponse::Command)).empty());
}

TEST(XidExchangeTest, NegotiatedConnectNeedsV22) {
    LinkConfig c = link_config_default();
    c.version = 0;
    LinkFixture fx(c);
    EXPECT_EQ(engine_connect_negotiated(fx.engine, kEndpoint, fx.peer.self, {}, fx.now).error().kind,
              LinkErrorKind::Configuration);
}

}  // namespace
}  // namespace xrn::test

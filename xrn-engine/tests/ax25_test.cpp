// Behaviour of the AX.25 frame codec: address rules, control fields of every
// kind in both moduli, the order of the frame check, the decode stages that
// errors report, and a seeded round trip of random valid frames.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xrn-engine/ax25.h"

namespace xrn {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Ax25CodecMode kV20 = ax25_codec_mode(256, Ax25Profile::V20, false);
constexpr Ax25CodecMode kV22Two = ax25_codec_mode(256, Ax25Profile::V22TwoHops, false);
constexpr Ax25CodecMode kV22 = ax25_codec_mode(256, Ax25Profile::V22, false);
constexpr Ax25CodecMode kV22Mod128 = ax25_codec_mode(256, Ax25Profile::V22, true);

Address addr(std::string_view call, std::uint8_t ssid = 0) {
    auto a = ax25_address_new(call, ssid);
    EXPECT_TRUE(a.has_value()) << call;
    return a.value_or(Address{});
}

// One address on the wire.
void put_addr(Bytes& out, std::string_view call, std::uint8_t ssid, bool bit7, bool ext) {
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < call.size() ? call[i] : ' ';
        out.push_back(static_cast<std::uint8_t>(c << 1));
    }
    out.push_back(static_cast<std::uint8_t>((bit7 ? 0x80 : 0) | 0x60 | (ssid << 1) | (ext ? 1 : 0)));
}

// Destination N0DST-1 (C=1), source N0SRC-2 (C=0), `hops` digipeaters, then `rest`.
Bytes command_frame(std::size_t hops, const Bytes& rest) {
    Bytes b;
    put_addr(b, "N0DST", 1, true, false);
    put_addr(b, "N0SRC", 2, false, hops == 0);
    for (std::size_t i = 0; i < hops; ++i)
        put_addr(b, "DIGI" + std::to_string(i), static_cast<std::uint8_t>(i), i % 2 == 0,
                 i + 1 == hops);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

EngineFrame make_frame(FrameKind kind, CommandResponse role = CommandResponse::Command,
                       bool pf = false, std::size_t hops = 0) {
    EngineFrame f;
    f.destination = addr("N0DST", 1);
    f.source = addr("N0SRC", 2);
    f.kind = kind;
    f.command_response = role;
    f.poll_final = pf;
    for (std::size_t i = 0; i < hops; ++i)
        f.path.push_back(Hop{addr("DIGI" + std::to_string(i), static_cast<std::uint8_t>(i)),
                             i % 2 == 0});
    return f;
}

// ------------------------------------------------------------- addresses

TEST(Ax25Address, NewAcceptsLettersAndDigitsAndRefusesTheRest) {
    struct Case {
        std::string_view text;
        std::uint8_t ssid;
        std::optional<Ax25Error> error;
    };
    const Case cases[] = {
        {"N0CALL", 0, std::nullopt}, {"A", 15, std::nullopt},   {"9", 3, std::nullopt},
        {"", 0, Ax25Error::InvalidCall}, {"n0call", 0, Ax25Error::InvalidCall},
        {"ABCDEFG", 0, Ax25Error::InvalidCall}, {"AB-C", 0, Ax25Error::InvalidCall},
        {"AB C", 0, Ax25Error::InvalidCall}, {"N0CALL", 16, Ax25Error::InvalidSsid},
        {"bad", 16, Ax25Error::InvalidCall},
    };
    for (const auto& c : cases) {
        auto a = ax25_address_new(c.text, c.ssid);
        if (c.error) {
            ASSERT_FALSE(a) << c.text;
            EXPECT_EQ(a.error(), *c.error) << c.text;
        } else {
            ASSERT_TRUE(a) << c.text;
            EXPECT_EQ(ax25_address_callsign(*a), c.text);
            EXPECT_EQ(a->ssid, c.ssid);
        }
    }
}

TEST(Ax25Address, NameIsSpacePaddedAndCallsignComparisonIgnoresSsid) {
    const Address a = addr("AB1", 3);
    EXPECT_EQ(std::string(a.name.begin(), a.name.end()), "AB1   ");
    EXPECT_TRUE(ax25_callsign_eq(a, addr("AB1", 9)));
    EXPECT_FALSE(a == addr("AB1", 9));
    EXPECT_FALSE(ax25_callsign_eq(a, addr("AB12", 3)));
}

TEST(Ax25Address, WireRulesWithTheirErrorsAndStages) {
    struct Case {
        const char* name;
        std::size_t index;      // octet to change
        std::uint8_t value;
        Ax25Error error;
        DecodeStage stage;
    };
    // Frame: dst 0..6, src 7..13, one hop 14..20, UI control and PID.
    const Case cases[] = {
        {"bit 0 set in a callsign octet", 2, 0x9D, Ax25Error::InvalidAddress, DecodeStage::Destination},
        {"letter after a filler space", 3, ' ' << 1, Ax25Error::InvalidCall, DecodeStage::Destination},
        {"first character a space", 7, ' ' << 1, Ax25Error::InvalidCall, DecodeStage::Source},
        {"lower-case letter", 8, 'a' << 1, Ax25Error::InvalidCall, DecodeStage::Source},
        {"punctuation", 15, '-' << 1, Ax25Error::InvalidCall, DecodeStage::Path},
        {"extension bit on the destination", 6, 0xE3, Ax25Error::InvalidAddress, DecodeStage::Destination},
    };
    const Bytes good = command_frame(1, {0x03, 0xF0});
    ASSERT_TRUE(ax25_decode(good, kV22, {}));
    for (const auto& c : cases) {
        Bytes b = good;
        b[c.index] = c.value;
        auto r = ax25_decode(b, kV22, {});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().error, c.error) << c.name;
        EXPECT_EQ(r.error().stage, c.stage) << c.name;
    }
}

TEST(Ax25Address, ReservedSsidBitsAreIgnoredOnReceive) {
    // Frame: dst SSID octet 6, src 13, hop 20; the other bits stay as sent.
    const Bytes good = command_frame(1, {0x03, 0xF0});
    const auto want = ax25_decode(good, kV22, {});
    ASSERT_TRUE(want);
    for (std::size_t at : {6, 13, 20}) {
        for (std::uint8_t reserved : {0x60, 0x20, 0x40, 0x00}) {
            Bytes b = good;
            b[at] = static_cast<std::uint8_t>((b[at] & ~0x60) | reserved);
            auto r = ax25_decode(b, kV22, {});
            ASSERT_TRUE(r) << "octet " << at << " reserved bits " << int(reserved);
            EXPECT_EQ(r->destination, want->destination);
            EXPECT_EQ(r->source, want->source);
            ASSERT_EQ(r->path.size(), 1u);
            EXPECT_EQ(r->path[0].address, want->path[0].address);
            EXPECT_EQ(r->path[0].repeated, want->path[0].repeated);
            EXPECT_EQ(r->command_response, want->command_response);
            EXPECT_TRUE(ax25_decode_addresses(b)) << "octet " << at;
        }
    }
    // Sending always sets them.
    auto again = ax25_encode(*want, kV22, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, good);
}

TEST(Ax25Address, OctetRulesComeBeforeTheLeadingSpaceRule) {
    Bytes b = command_frame(0, {0x03, 0xF0});
    for (std::size_t i = 0; i < 6; ++i) b[i] = ' ' << 1;
    auto r = ax25_decode(b, kV22, {});
    EXPECT_EQ(r.error().error, Ax25Error::InvalidCall);
    b[5] |= 0x01;  // all filler, but the last octet carries bit 0
    r = ax25_decode(b, kV22, {});
    EXPECT_EQ(r.error().error, Ax25Error::InvalidAddress);
    EXPECT_FALSE(r.error().destination);
}

TEST(Ax25Address, TruncatedAddressesReportTheirStage) {
    const Bytes good = command_frame(2, {0x03, 0xF0});
    struct Case {
        std::size_t len;
        DecodeStage stage;
    };
    for (const Case c : {Case{0, DecodeStage::Destination}, Case{6, DecodeStage::Destination},
                         Case{13, DecodeStage::Source}, Case{20, DecodeStage::Path},
                         Case{27, DecodeStage::Path}}) {
        auto r = ax25_decode(std::span(good).first(c.len), kV22, {});
        ASSERT_FALSE(r) << c.len;
        EXPECT_EQ(r.error().error, Ax25Error::Truncated) << c.len;
        EXPECT_EQ(r.error().stage, c.stage) << c.len;
    }
}

TEST(Ax25Address, DecodeAddressesReadsOnlyDestinationAndSource) {
    Bytes b;
    put_addr(b, "N0DST", 1, true, false);
    put_addr(b, "N0SRC", 2, true, false);  // equal C bits: not this function's business
    auto r = ax25_decode_addresses(b);     // nothing after the source
    ASSERT_TRUE(r);
    EXPECT_EQ(r->destination, addr("N0DST", 1));
    EXPECT_EQ(r->source, addr("N0SRC", 2));
    EXPECT_TRUE(r->destination_c);
    EXPECT_TRUE(r->source_c);

    b[6] |= 0x01;
    ASSERT_FALSE(ax25_decode_addresses(b));
    EXPECT_EQ(ax25_decode_addresses(b).error(), Ax25Error::InvalidAddress);
    EXPECT_EQ(ax25_decode_addresses(std::span(b).first(10)).error(), Ax25Error::InvalidAddress);
    b[6] &= 0xFE;
    EXPECT_EQ(ax25_decode_addresses(std::span(b).first(10)).error(), Ax25Error::Truncated);
}

TEST(Ax25Address, HopsKeepTheirHBitsAndTheExtensionBitEndsThePath) {
    const Bytes wire = command_frame(3, {0x03, 0xF0});
    auto r = ax25_decode(wire, kV22, {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->path.size(), 3u);
    EXPECT_TRUE(r->path[0].repeated);
    EXPECT_FALSE(r->path[1].repeated);
    EXPECT_TRUE(r->path[2].repeated);
    EXPECT_EQ(r->path[1].address, addr("DIGI1", 1));
    auto again = ax25_encode(*r, kV22, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, wire);
}

TEST(Ax25Address, EncoderRefusesNamesTheDecoderWouldRefuse) {
    EngineFrame f = make_frame(frame_ui(0xF0, {}));
    f.source.name = {'n', '0', 'x', ' ', ' ', ' '};
    EXPECT_EQ(ax25_encode(f, kV22, {}).error(), Ax25Error::InvalidCall);
    f.source = addr("N0SRC");
    f.path.push_back(Hop{Address{}, false});  // all spaces
    EXPECT_EQ(ax25_encode(f, kV22, {}).error(), Ax25Error::InvalidCall);
    f.path[0].address = addr("WIDE1", 1);
    f.destination.ssid = 16;
    EXPECT_EQ(ax25_encode(f, kV22, {}).error(), Ax25Error::InvalidSsid);
}

// ---------------------------------------------------------- control field

struct ControlCase {
    const char* name;
    FrameKind kind;
    CommandResponse role;
    bool pf;
    Bytes mod8;    // control (and PID) octets in modulo 8
    Bytes mod128;  // the same in modulo 128
};

std::vector<ControlCase> control_cases() {
    using CR = CommandResponse;
    using SK = SupervisoryKind;
    return {
        {"I ns3 nr5", frame_information(3, 5, 0xF0, {}), CR::Command, false, {0xA6, 0xF0}, {0x06, 0x0A, 0xF0}},
        {"I ns7 nr7 P", frame_information(7, 7, 0xCF, {}), CR::Command, true, {0xFE, 0xCF}, {0x0E, 0x0F, 0xCF}},
        {"I ns0 nr0", frame_information(0, 0, 0x08, {}), CR::Command, false, {0x00, 0x08}, {0x00, 0x00, 0x08}},
        {"RR nr2 F", frame_supervision(SK::Rr, 2), CR::Response, true, {0x51}, {0x01, 0x05}},
        {"RNR nr7", frame_supervision(SK::Rnr, 7), CR::Command, false, {0xE5}, {0x05, 0x0E}},
        {"REJ nr1 P", frame_supervision(SK::Rej, 1), CR::Command, true, {0x39}, {0x09, 0x03}},
        {"SREJ nr4", frame_supervision(SK::Srej, 4), CR::Response, false, {0x8D}, {0x0D, 0x08}},
        {"UI", frame_ui(0xF0, {}), CR::Command, false, {0x03, 0xF0}, {0x03, 0xF0}},
        {"UI F response", frame_ui(0xCC, {}), CR::Response, true, {0x13, 0xCC}, {0x13, 0xCC}},
        {"SABM P", frame_unnumbered(FrameTag::Sabm), CR::Command, true, {0x3F}, {0x3F}},
        {"SABME", frame_unnumbered(FrameTag::Sabme), CR::Command, false, {0x6F}, {0x6F}},
        {"UA F", frame_unnumbered(FrameTag::Ua), CR::Response, true, {0x73}, {0x73}},
        {"DM", frame_unnumbered(FrameTag::Dm), CR::Response, false, {0x0F}, {0x0F}},
        {"DISC P", frame_unnumbered(FrameTag::Disc), CR::Command, true, {0x53}, {0x53}},
        {"TEST", frame_unnumbered(FrameTag::Test), CR::Command, false, {0xE3}, {0xE3}},
        {"XID P", frame_unnumbered(FrameTag::Xid), CR::Command, true, {0xBF}, {0xBF}},
        {"FRMR", frame_unnumbered(FrameTag::Frmr), CR::Response, false, {0x87}, {0x87}},
    };
}

TEST(Ax25Control, EveryKindEncodesAndDecodesInBothModuli) {
    for (const auto& c : control_cases()) {
        for (const bool mod128 : {false, true}) {
            const Ax25CodecMode mode = mod128 ? kV22Mod128 : kV22;
            const EngineFrame f = make_frame(c.kind, c.role, c.pf);
            const Bytes expected = command_frame(0, mod128 ? c.mod128 : c.mod8);
            auto enc = ax25_encode(f, mode, {});
            ASSERT_TRUE(enc) << c.name << " mod128=" << mod128;
            Bytes wire = *enc;
            if (c.role == CommandResponse::Response) {  // flip both C bits in the expectation
                Bytes e = expected;
                e[6] &= 0x7F;
                e[13] |= 0x80;
                EXPECT_EQ(wire, e) << c.name << " mod128=" << mod128;
            } else {
                EXPECT_EQ(wire, expected) << c.name << " mod128=" << mod128;
            }
            auto dec = ax25_decode(wire, mode, {});
            ASSERT_TRUE(dec) << c.name << " mod128=" << mod128;
            EXPECT_TRUE(ax25_frame_eq(*dec, f)) << c.name << " mod128=" << mod128;
        }
    }
}

TEST(Ax25Control, SequenceNumbersOutsideTheModulusAreRefused) {
    struct Case {
        FrameKind kind;
        Ax25CodecMode mode;
        bool ok;
    };
    const Case cases[] = {
        {frame_information(8, 0, 0xF0, {}), kV22, false},
        {frame_information(0, 8, 0xF0, {}), kV22, false},
        {frame_supervision(SupervisoryKind::Rr, 8), kV22, false},
        {frame_information(127, 127, 0xF0, {}), kV22Mod128, true},
        {frame_information(128, 0, 0xF0, {}), kV22Mod128, false},
        {frame_supervision(SupervisoryKind::Rej, 128), kV22Mod128, false},
        {frame_supervision(SupervisoryKind::Rej, 127), kV22Mod128, true},
    };
    for (const auto& c : cases) {
        auto r = ax25_encode(make_frame(c.kind), c.mode, {});
        EXPECT_EQ(r.has_value(), c.ok) << int(c.kind.ns) << "/" << int(c.kind.nr);
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), Ax25Error::InvalidSequence);
        }
    }
}

TEST(Ax25Control, MalformedControlFieldsAndTheirStages) {
    struct Case {
        const char* name;
        Bytes rest;
        Ax25CodecMode mode;
        Ax25Error error;
        DecodeStage stage;
    };
    const Case cases[] = {
        {"no control octet", {}, kV22, Ax25Error::Truncated, DecodeStage::Control},
        {"unknown U code", {0x07}, kV22, Ax25Error::Unsupported, DecodeStage::Control},
        {"unknown U code with P", {0xFF}, kV22, Ax25Error::Unsupported, DecodeStage::Control},
        {"modulo 128 I without second octet", {0x02}, kV22Mod128, Ax25Error::Truncated, DecodeStage::Control},
        {"modulo 128 RR with 0x11", {0x11, 0x00}, kV22Mod128, Ax25Error::Unsupported, DecodeStage::Control},
        {"I without PID", {0x00}, kV22, Ax25Error::MissingPid, DecodeStage::Pid},
        {"UI without PID", {0x03}, kV22, Ax25Error::MissingPid, DecodeStage::Pid},
        {"modulo 128 I without PID", {0x00, 0x00}, kV22Mod128, Ax25Error::MissingPid, DecodeStage::Pid},
        {"DISC with an octet after it", {0x43, 0x00}, kV22, Ax25Error::UnexpectedInfo, DecodeStage::Information},
        {"RR with an octet after it", {0x01, 0x00}, kV22, Ax25Error::UnexpectedInfo, DecodeStage::Information},
        {"modulo 128 RR with a third octet", {0x01, 0x00, 0x00}, kV22Mod128, Ax25Error::UnexpectedInfo, DecodeStage::Information},
    };
    for (const auto& c : cases) {
        auto r = ax25_decode(command_frame(0, c.rest), c.mode, {});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().error, c.error) << c.name;
        EXPECT_EQ(r.error().stage, c.stage) << c.name;
    }
}

TEST(Ax25Control, KindsWithInfoAcceptAnEmptyInfo) {
    for (const std::uint8_t ctl : {0xE3, 0xAF}) {  // TEST, XID as commands
        auto r = ax25_decode(command_frame(0, {ctl}), kV22, {});
        ASSERT_TRUE(r) << int(ctl);
        EXPECT_TRUE(r->kind.info.empty());
    }
    Bytes frmr = command_frame(0, {0x87});
    frmr[6] &= 0x7F;  // a response
    frmr[13] |= 0x80;
    auto r = ax25_decode(frmr, kV22, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind.tag, FrameTag::Frmr);
    EXPECT_TRUE(r->kind.info.empty());
}

TEST(Ax25Control, DecodedInfoBorrowsFromTheInput) {
    const Bytes wire = command_frame(0, {0x03, 0xF0, 'h', 'i'});
    auto r = ax25_decode(wire, kV22, {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind.info.size(), 2u);
    EXPECT_EQ(r->kind.info.data(), wire.data() + 16);
}

// ------------------------------------------------------------ frame check

struct CheckCase {
    const char* name;
    EngineFrame frame;
    Ax25CodecMode mode;
    Ax25Limits limits;
    std::optional<Ax25Error> error;
    DecodeStage stage;  // reported when the same octets are decoded
};

Ax25Limits limits_of(std::uint16_t i, std::uint16_t ui, std::uint16_t other) {
    Ax25Limits l;
    l.max_info_i = i;
    l.max_info_ui = ui;
    l.max_info_other = other;
    return l;
}

const Bytes kInfo257(257, 'x');
const Bytes kInfo10(10, 'y');

std::vector<CheckCase> check_cases() {
    using CR = CommandResponse;
    using SK = SupervisoryKind;
    const Ax25Limits none{};
    const Ax25Limits small = limits_of(9, 9, 9);
    const std::span<const std::uint8_t> i257(kInfo257), i10(kInfo10);
    return {
        // Step 1 comes before every other rule.
        {"3 hops in profile 1, UA as command", make_frame(frame_unnumbered(FrameTag::Ua), CR::Command, false, 3), kV22Two, none, Ax25Error::TooManyHops, DecodeStage::Path},
        {"2 hops in profile 1", make_frame(frame_ui(0xF0, {}), CR::Command, false, 2), kV22Two, none, std::nullopt, DecodeStage::Frame},
        {"8 hops in profile 2", make_frame(frame_ui(0xF0, {}), CR::Command, false, 8), kV22, none, std::nullopt, DecodeStage::Frame},
        // Step 2: profile 0, before the role.
        {"SABME as response in profile 0", make_frame(frame_unnumbered(FrameTag::Sabme), CR::Response), kV20, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"SABME in profile 0", make_frame(frame_unnumbered(FrameTag::Sabme)), kV20, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"TEST in profile 0", make_frame(frame_unnumbered(FrameTag::Test)), kV20, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"XID in profile 0", make_frame(frame_unnumbered(FrameTag::Xid)), kV20, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"SREJ in profile 0", make_frame(frame_supervision(SK::Srej, 1), CR::Response), kV20, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"modulo 128 in profile 0", make_frame(frame_unnumbered(FrameTag::Ua), CR::Command), ax25_codec_mode(256, Ax25Profile::V20, true), none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"SABM in profile 0", make_frame(frame_unnumbered(FrameTag::Sabm)), kV20, none, std::nullopt, DecodeStage::Frame},
        // Step 3: the role, before the PID.
        {"UA as command", make_frame(frame_unnumbered(FrameTag::Ua)), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"DM as command", make_frame(frame_unnumbered(FrameTag::Dm)), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"FRMR as command", make_frame(frame_unnumbered(FrameTag::Frmr)), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"SREJ as command in profile 2", make_frame(frame_supervision(SK::Srej, 1)), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"SREJ as command in profile 1", make_frame(frame_supervision(SK::Srej, 1)), kV22Two, none, std::nullopt, DecodeStage::Frame},
        {"I with PID 0xFF as response", make_frame(frame_information(0, 0, 0xFF, {}), CR::Response), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"SABM as response", make_frame(frame_unnumbered(FrameTag::Sabm), CR::Response), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"SABME as response", make_frame(frame_unnumbered(FrameTag::Sabme), CR::Response), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"DISC as response", make_frame(frame_unnumbered(FrameTag::Disc), CR::Response), kV22, none, Ax25Error::InvalidRole, DecodeStage::Role},
        {"UI as response", make_frame(frame_ui(0xF0, {}), CR::Response), kV22, none, std::nullopt, DecodeStage::Frame},
        {"TEST as response", make_frame(frame_unnumbered(FrameTag::Test), CR::Response), kV22, none, std::nullopt, DecodeStage::Frame},
        // Step 4: the PID, before the info length.
        {"UI with PID 0xFF and long info", make_frame(frame_ui(0xFF, i10)), kV22, small, Ax25Error::Unsupported, DecodeStage::Profile},
        {"UI response with PID 0xFF", make_frame(frame_ui(0xFF, {}), CR::Response), kV22, none, Ax25Error::Unsupported, DecodeStage::Profile},
        {"I with PID 0xFF", make_frame(frame_information(1, 2, 0xFF, {})), kV22, none, Ax25Error::Unsupported, DecodeStage::Profile},
        // Step 5: the info length, each kind against its own limit.
        {"I over max_info_i", make_frame(frame_information(1, 2, 0xF0, i10)), kV22, limits_of(9, 100, 100), Ax25Error::TooLong, DecodeStage::N1},
        {"I at max_info_i", make_frame(frame_information(1, 2, 0xF0, i10)), kV22, limits_of(10, 1, 1), std::nullopt, DecodeStage::Frame},
        {"UI over max_info_ui", make_frame(frame_ui(0xF0, i10)), kV22, limits_of(100, 9, 100), Ax25Error::TooLong, DecodeStage::Ui},
        {"TEST over max_info_other", make_frame(frame_unnumbered(FrameTag::Test, i10)), kV22, limits_of(100, 100, 9), Ax25Error::TooLong, DecodeStage::ControlInfo},
        {"XID over max_info_other", make_frame(frame_unnumbered(FrameTag::Xid, i10)), kV22, limits_of(100, 100, 9), Ax25Error::TooLong, DecodeStage::ControlInfo},
        {"FRMR over max_info_other", make_frame(frame_unnumbered(FrameTag::Frmr, i10), CR::Response), kV22, limits_of(100, 100, 9), Ax25Error::TooLong, DecodeStage::ControlInfo},
        {"UI of 257 in profile 0 with large limits", make_frame(frame_ui(0xF0, i257)), kV20, none, Ax25Error::TooLong, DecodeStage::Profile},
        {"UI of 257 in profile 0 over its limit too", make_frame(frame_ui(0xF0, i257)), kV20, small, Ax25Error::TooLong, DecodeStage::Profile},
        {"UI of 257 in profile 2", make_frame(frame_ui(0xF0, i257)), kV22, none, std::nullopt, DecodeStage::Frame},
    };
}

// Encodes ignoring the frame check (by using the most permissive mode and
// limits), so the decoder can be shown the same octets.
Bytes raw_octets(const EngineFrame& f, Ax25CodecMode mode) {
    const bool mod128 = ax25_mode_modulo_128(mode);
    EngineFrame g = f;
    // The permissive rules still refuse these; build them by hand below.
    Ax25CodecMode permissive = ax25_codec_mode(0xFFFF, Ax25Profile::V22TwoHops, mod128);
    if (g.path.size() > 2) permissive = ax25_codec_mode(0xFFFF, Ax25Profile::V22, mod128);
    const bool fix_role = (g.command_response == CommandResponse::Command &&
                           (g.kind.tag == FrameTag::Ua || g.kind.tag == FrameTag::Dm ||
                            g.kind.tag == FrameTag::Frmr)) ||
                          (g.command_response == CommandResponse::Response &&
                           (g.kind.tag == FrameTag::Information || g.kind.tag == FrameTag::Sabm ||
                            g.kind.tag == FrameTag::Sabme || g.kind.tag == FrameTag::Disc));
    if (fix_role)
        g.command_response = g.command_response == CommandResponse::Command
                                 ? CommandResponse::Response
                                 : CommandResponse::Command;
    const bool fix_pid = frame_tag_has_pid(g.kind.tag) && g.kind.pid == 0xFF;
    if (fix_pid) g.kind.pid = 0x00;
    auto enc = ax25_encode(g, permissive, {});
    EXPECT_TRUE(enc) << static_cast<int>(enc.error());
    Bytes b = enc.value_or(Bytes{});
    if (fix_role && !b.empty()) {
        b[6] ^= 0x80;
        b[13] ^= 0x80;
    }
    if (fix_pid && !b.empty()) b[14 + 7 * g.path.size() + (ax25_mode_modulo_128(mode) && g.kind.tag == FrameTag::Information ? 2 : 1)] = 0xFF;
    return b;
}

TEST(Ax25FrameCheck, RulesApplyInOrderWhenEncoding) {
    for (const auto& c : check_cases()) {
        auto r = ax25_encode(c.frame, c.mode, c.limits);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name;
        }
    }
}

TEST(Ax25FrameCheck, RulesApplyInOrderWhenDecodingWithTheirStages) {
    for (const auto& c : check_cases()) {
        const Bytes wire = raw_octets(c.frame, c.mode);
        auto r = ax25_decode(wire, c.mode, c.limits);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().error, *c.error) << c.name;
            EXPECT_EQ(r.error().stage, c.stage) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_TRUE(ax25_frame_eq(*r, c.frame)) << c.name;
        }
    }
}

TEST(Ax25FrameCheck, HopLimitStopsDecodingAtTheNinthOrThirdHop) {
    struct Case {
        std::size_t hops;
        Ax25CodecMode mode;
        bool ok;
    };
    for (const Case c : {Case{8, kV22, true}, Case{9, kV22, false}, Case{8, kV20, true},
                         Case{9, kV20, false}, Case{2, kV22Two, true}, Case{3, kV22Two, false}}) {
        auto r = ax25_decode(command_frame(c.hops, {0x03, 0xF0}), c.mode, {});
        ASSERT_EQ(r.has_value(), c.ok) << c.hops;
        if (c.ok) {
            EXPECT_EQ(r->path.size(), c.hops);
        } else {
            EXPECT_EQ(r.error().error, Ax25Error::TooManyHops);
            EXPECT_EQ(r.error().stage, DecodeStage::Path);
            EXPECT_EQ(r.error().path.size(), c.hops - 1);
        }
    }
    EngineFrame f = make_frame(frame_ui(0xF0, {}), CommandResponse::Command, false, 8);
    EXPECT_FALSE(f.path.push_back(Hop{addr("X"), false}));  // a ninth hop cannot be held
}

TEST(Ax25FrameCheck, EqualCBitsAreRefusedAtStageRole) {
    for (const bool both : {true, false}) {
        Bytes b = command_frame(0, {0x03, 0xF0});
        if (both) b[13] |= 0x80; else b[6] &= 0x7F;
        auto r = ax25_decode(b, kV22, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, Ax25Error::InvalidRole);
        EXPECT_EQ(r.error().stage, DecodeStage::Role);
        EXPECT_EQ(r.error().cr, (CrBits{both, both}));
        EXPECT_FALSE(r.error().role);
    }
}

TEST(Ax25FrameCheck, FrameLengthLimitIsInclusive) {
    const Bytes info(20, 'z');
    const EngineFrame f = make_frame(frame_ui(0xF0, info), CommandResponse::Command, false, 2);
    const std::size_t len = 14 + 14 + 2 + info.size();
    ASSERT_EQ(ax25_encoded_length(f, kV22), len);
    Ax25Limits l;
    l.max_frame_len = len;
    auto enc = ax25_encode(f, kV22, l);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->size(), len);
    EXPECT_TRUE(ax25_decode(*enc, kV22, l));

    l.max_frame_len = len - 1;
    EXPECT_EQ(ax25_encode(f, kV22, l).error(), Ax25Error::TooLong);
    auto dec = ax25_decode(*enc, kV22, l);
    ASSERT_FALSE(dec);
    EXPECT_EQ(dec.error().error, Ax25Error::TooLong);
    EXPECT_EQ(dec.error().stage, DecodeStage::Frame);
}

TEST(Ax25FrameCheck, EncodeIntoRefusesAShortBuffer) {
    const EngineFrame f = make_frame(frame_information(1, 2, 0xF0, kInfo10));
    std::array<std::uint8_t, 64> buf{};
    auto n = ax25_encode_into(f, kV22, {}, std::span(buf).first(25));
    EXPECT_EQ(n.error(), Ax25Error::TooLong);
    n = ax25_encode_into(f, kV22, {}, buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *n), *ax25_encode(f, kV22, {}));
}

TEST(Ax25FrameCheck, PaclenOperationsTakeTheirLimitFromTheMode) {
    const Ax25CodecMode mode = ax25_codec_mode(10, Ax25Profile::V22, false);
    const Bytes eleven(11, 'q');
    EXPECT_TRUE(ax25_encode_with_paclen(mode, make_frame(frame_ui(0xF0, kInfo10))));
    EXPECT_EQ(ax25_encode_with_paclen(mode, make_frame(frame_ui(0xF0, eleven))).error(),
              Ax25Error::TooLong);
    EXPECT_EQ(ax25_encode_with_paclen(mode, make_frame(frame_unnumbered(FrameTag::Test, eleven)))
                  .error(),
              Ax25Error::TooLong);
    const Bytes wire = *ax25_encode(make_frame(frame_information(0, 0, 0xF0, eleven)), kV22, {});
    EXPECT_EQ(ax25_decode_with_paclen(mode, wire).error(), Ax25Error::TooLong);
    EXPECT_TRUE(ax25_decode_with_paclen(ax25_codec_mode(11, Ax25Profile::V22, false), wire));
}

TEST(Ax25FrameCheck, ModeBitsAboveTheModuloBitCountAsModulo128) {
    const Ax25CodecMode odd = ax25_codec_mode(256, Ax25Profile::V22, false) | (1u << 27);
    EXPECT_TRUE(ax25_mode_modulo_128(odd));
    auto enc = ax25_encode(make_frame(frame_information(100, 0, 0xF0, {})), odd, {});
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->size(), 17u);
}

TEST(Ax25Decode, ErrorKeepsWhatWasDecodedBeforeIt) {
    // A modulo-128 RR whose first octet is out of range, over one hop.
    Bytes b = command_frame(1, {0x11, 0x05});
    auto r = ax25_decode(b, kV22Mod128, {});
    ASSERT_FALSE(r);
    const DecodeError& e = r.error();
    EXPECT_EQ(e.stage, DecodeStage::Control);
    EXPECT_EQ(e.destination, addr("N0DST", 1));
    EXPECT_EQ(e.source, addr("N0SRC", 2));
    ASSERT_EQ(e.path.size(), 1u);
    EXPECT_EQ(e.path[0].address, addr("DIGI0", 0));
    EXPECT_EQ(e.role, CommandResponse::Command);
    EXPECT_EQ(e.cr, (CrBits{true, false}));
    ASSERT_TRUE(e.control);
    EXPECT_EQ(e.control->first, 0x11);
    EXPECT_EQ(e.control->second, 0x05);
    EXPECT_EQ(e.poll_final, true);
    EXPECT_FALSE(e.kind);

    // Failing at the source leaves everything after the destination absent.
    b[7] = 0x01;
    r = ax25_decode(b, kV22Mod128, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().destination);
    EXPECT_FALSE(r.error().source);
    EXPECT_FALSE(r.error().cr);
    EXPECT_FALSE(r.error().control);

    // A frame-check failure carries the whole decoded control field.
    r = ax25_decode(command_frame(0, {0x73}), kV22, {});  // UA with P as a command
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, Ax25Error::InvalidRole);
    EXPECT_EQ(r.error().kind, (ControlClass{FrameTag::Ua, SupervisoryKind::Rr}));
    EXPECT_EQ(r.error().poll_final, true);
    EXPECT_EQ(r.error().control, (ControlOctets{0x73, std::nullopt}));
}

// -------------------------------------------------------------- round trip

// A random frame that every rule of `mode` allows.
EngineFrame random_frame(std::mt19937& rng, Ax25CodecMode mode, Bytes& storage) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_address = [&] {
        Address a;
        const int len = pick(1, 6);
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int i = 0; i < len; ++i) a.name[i] = kChars[pick(0, 35)];
        a.ssid = static_cast<std::uint8_t>(pick(0, 15));
        return a;
    };
    const int profile = ax25_mode_profile(mode);
    const bool mod128 = ax25_mode_modulo_128(mode);
    const int seq_max = mod128 ? 127 : 7;

    EngineFrame f;
    f.destination = random_address();
    f.source = random_address();
    const int hop_count = pick(0, profile == 1 ? 2 : 8);
    for (int i = 0; i < hop_count; ++i) f.path.push_back(Hop{random_address(), pick(0, 1) == 1});
    f.poll_final = pick(0, 1) == 1;

    storage.resize(static_cast<std::size_t>(pick(0, profile == 0 ? 256 : 400)));
    for (auto& o : storage) o = static_cast<std::uint8_t>(pick(0, 255));
    const std::span<const std::uint8_t> info(storage);
    auto pid = [&] { return static_cast<std::uint8_t>(pick(0, 254)); };

    for (;;) {
        const auto tag = static_cast<FrameTag>(pick(0, 10));
        if (profile == 0 && (tag == FrameTag::Sabme || tag == FrameTag::Test || tag == FrameTag::Xid))
            continue;
        const SupervisoryKind sks[] = {SupervisoryKind::Rr, SupervisoryKind::Rnr,
                                       SupervisoryKind::Rej, SupervisoryKind::Srej};
        switch (tag) {
            case FrameTag::Ui: f.kind = frame_ui(pid(), info); break;
            case FrameTag::Information:
                f.kind = frame_information(static_cast<std::uint8_t>(pick(0, seq_max)),
                                           static_cast<std::uint8_t>(pick(0, seq_max)), pid(), info);
                break;
            case FrameTag::Supervision:
                f.kind = frame_supervision(sks[pick(0, profile == 0 ? 2 : 3)],
                                           static_cast<std::uint8_t>(pick(0, seq_max)));
                break;
            case FrameTag::Test:
            case FrameTag::Xid:
            case FrameTag::Frmr: f.kind = frame_unnumbered(tag, info); break;
            default: f.kind = frame_unnumbered(tag); break;
        }
        break;
    }
    const FrameTag t = f.kind.tag;
    const bool no_command = t == FrameTag::Ua || t == FrameTag::Dm || t == FrameTag::Frmr ||
                            (profile >= 2 && t == FrameTag::Supervision &&
                             f.kind.supervisory == SupervisoryKind::Srej);
    const bool no_response = t == FrameTag::Information || t == FrameTag::Sabm ||
                             t == FrameTag::Sabme || t == FrameTag::Disc;
    if (no_command) f.command_response = CommandResponse::Response;
    else if (no_response) f.command_response = CommandResponse::Command;
    else f.command_response = pick(0, 1) ? CommandResponse::Command : CommandResponse::Response;
    return f;
}

TEST(Ax25RoundTrip, RandomValidFramesSurviveEncodeAndDecode) {
    std::mt19937 rng(20240611);
    const Ax25CodecMode modes[] = {kV20, kV22Two, kV22, kV22Mod128,
                                   ax25_codec_mode(256, Ax25Profile::V22TwoHops, true)};
    Bytes storage;
    for (int i = 0; i < 20000; ++i) {
        const Ax25CodecMode mode = modes[i % std::size(modes)];
        const EngineFrame f = random_frame(rng, mode, storage);
        auto enc = ax25_encode(f, mode, {});
        ASSERT_TRUE(enc) << "frame " << i << " error " << int(enc.error());
        ASSERT_EQ(enc->size(), ax25_encoded_length(f, mode));
        auto dec = ax25_decode(*enc, mode, {});
        ASSERT_TRUE(dec) << "frame " << i << " error " << int(dec.error().error) << " stage "
                         << int(dec.error().stage);
        ASSERT_TRUE(ax25_frame_eq(*dec, f)) << "frame " << i;
        auto again = ax25_encode(*dec, mode, {});
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, *enc) << "frame " << i;
    }
}

}  // namespace
}  // namespace xrn

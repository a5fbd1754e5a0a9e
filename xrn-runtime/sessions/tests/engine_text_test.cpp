// Text forms of engine values: the diagnostic detail of frames the engine's
// codec refuses, the debug form of its decode error, and the conversions
// between the runtime's callsigns and the engine's addresses.
#include "xrn-runtime/sessions/engine_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "xrn-runtime/base/callsign_address.h"
#include "xrn-runtime/tests/support/wire_bytes.h"

namespace xrn {
namespace {

using testing::Bytes;
using testing::cat;
using testing::wire;

DecodeError decode_failure(const Bytes& b) {
    const auto mode = ax25_codec_mode(256, Ax25Profile::V22, false);
    auto got = ax25_decode(b, mode, ax25_limits_from_mode(mode));
    EXPECT_FALSE(got.has_value());
    return got ? DecodeError{} : got.error();
}

TEST(EngineText, DecodeErrorDetailShowsWhatTheDecoderGot) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* detail;
    } cases[] = {
        {"truncated destination", Bytes(3, 0x40), "Truncated · ? → ? | ? | C/R=?? | P/F=?"},
        {"bad source call", cat({wire("N0CALL", 2, true), wire("A B", 0, false, true), Bytes{0x03}}),
         "InvalidCall · ? → N0CALL-2 | ? | C/R=?? | P/F=?"},
        {"UA as a command", cat({wire("N0CALL", 0, true), wire("SP5ABC", 3, false, true), Bytes{0x73}}),
         "InvalidRole · SP5ABC-3 → N0CALL | UA | C/R=10 | P/F=1"},
        {"DISC with info", cat({wire("N0CALL", 0, false), wire("SP5ABC", 0, true, true), Bytes{0x43, 0x00}}),
         "UnexpectedInfo · SP5ABC → N0CALL | DISC | C/R=01 | P/F=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error_detail(decode_failure(c.bytes)), c.detail);
    }
}

TEST(EngineText, DecodeErrorDebugForm) {
    DecodeError e;
    e.error = Ax25Error::InvalidSequence;
    e.stage = DecodeStage::Control;
    e.destination = *ax25_address_new("N0CALL", 0);
    e.path.push_back(Hop{*ax25_address_new("DIGI", 1), true});
    e.role = CommandResponse::Response;
    e.cr = CrBits{false, true};
    e.control = ControlOctets{0x01, 0x0B};
    e.kind = ControlClass{FrameTag::Supervision, SupervisoryKind::Srej};
    EXPECT_EQ(decode_error_debug(e),
              "DecodeError { error: InvalidSequence, stage: Control, "
              "destination: Some(Address { name: \"N0CALL\", ssid: 0 }), source: None, "
              "path: [Hop { address: Address { name: \"DIGI\", ssid: 1 }, repeated: true }], "
              "role: Some(Response), cr: Some(CrBits { destination: false, source: true }), "
              "control: Some(ControlOctets { first: 1, second: Some(11) }), poll_final: None, "
              "kind: Some(Supervision(Srej)) }");
}

TEST(CallsignAddress, ConvertsOnlyValidCallsigns) {
    const auto a = callsign_to_address(Callsign{"SP5ABC", 15});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(ax25_address_callsign(*a), "SP5ABC");
    EXPECT_EQ(a->ssid, 15);
    EXPECT_EQ(*callsign_from_address(*a), (Callsign{"SP5ABC", 15}));
    for (const Callsign& bad : {Callsign{"sp5abc", 0}, Callsign{"", 0}, Callsign{"N0CALL", 16},
                                Callsign{"TOOLONG", 0}, Callsign{"N0 C", 0}}) {
        SCOPED_TRACE(bad.call);
        EXPECT_FALSE(callsign_to_address(bad).has_value());
    }
    Address broken;
    broken.name = {'A', ' ', 'B', ' ', ' ', ' '};
    EXPECT_FALSE(callsign_from_address(broken).has_value());
}

}  // namespace
}  // namespace xrn

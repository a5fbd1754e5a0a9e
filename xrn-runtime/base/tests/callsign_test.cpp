// Callsign parsing and text form, as a table of inputs.
#include "xrn-runtime/base/callsign.h"

#include <gtest/gtest.h>

namespace xrn {
namespace {

// Runs parse_callsign over a table of inputs and compares either the text fmt_callsign gives for
// the result or the exact error message. A row sets one of shown and error and leaves the other
// null, and the loop chooses its checks by whether shown is set. A second test ties equality to
// both the call and the SSID.
struct CallCase {
    const char* input;
    const char* shown;  // fmt_callsign of the result, or nullptr on error
    const char* error;
};

TEST(Callsign, ParsesAndFormatsTable) {
    // The rows for 255 and 256 mark the border between the two messages: 16 and 255 read as
    // numbers but miss the 0-15 range, while 256 is refused as a number, like an empty suffix or
    // one with a blank.
    const CallCase cases[] = {
        {"n0call", "N0CALL", nullptr},
        {"n0call-0", "N0CALL", nullptr},
        {"N0CALL-15", "N0CALL-15", nullptr},
        {"N0CALL-+3", "N0CALL-3", nullptr},
        {"N0CALL-03", "N0CALL-3", nullptr},
        {"A", "A", nullptr},
        {"sp5abc-7", "SP5ABC-7", nullptr},
        {"N0CALL-16", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0CALL-255", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0CALL-1-2", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0CALL-", nullptr, "Invalid SSID"},
        {"N0CALL-x", nullptr, "Invalid SSID"},
        {"N0CALL-256", nullptr, "Invalid SSID"},
        {"N0CALL- 1", nullptr, "Invalid SSID"},
        {"N0CALL--1", nullptr, "Invalid SSID"},
        {"N0CALL-+", nullptr, "Invalid SSID"},
        {"", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"-1", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"ABCDEFG", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0 CAL", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0CAL\xc5\x82", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
        {"N0/CAL", nullptr, "Call must be 1-6 letters/digits with optional SSID 0-15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto got = parse_callsign(c.input);
        if (c.shown) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(fmt_callsign(*got), c.shown);
            // The shown text must parse back to an equal value: "n0call-0" prints as "N0CALL", so
            // leaving out the zero SSID loses nothing.
            EXPECT_EQ(parse_callsign(fmt_callsign(*got)), got);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Callsign, EqualityNeedsCallAndSsid) {
    EXPECT_EQ(*parse_callsign("n0call-3"), (Callsign{"N0CALL", 3}));
    EXPECT_NE(*parse_callsign("N0CALL-3"), (Callsign{"N0CALL", 4}));
    EXPECT_NE(*parse_callsign("N0CALL-3"), (Callsign{"N0CALK", 3}));
}

}  // namespace
}  // namespace xrn

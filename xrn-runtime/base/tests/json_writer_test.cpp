// The JSON primitives give byte-exact output: one escaper for every string,
// no whitespace, members in the caller's order.
#include "xrn-runtime/base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace xrn {
namespace {

// Builds the expected escape for a control byte, which the first test compares with json_string
// for all 32 of them. The other tests check that remaining text is copied byte for byte, that
// nlohmann::json reads the output back unchanged, and that arrays and objects keep the caller's
// order. Containers take members that are already JSON text, so the helpers nest by passing one
// result into another.
std::string expected_escape(unsigned char byte) {
    switch (byte) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", byte);
            return buf;
        }
    }
}

TEST(JsonStringTest, EveryControlByteIsEscapedWithLowercaseHex) {
    for (int b = 0; b < 0x20; ++b) {
        // The count constructor is needed for byte 0, which would end a C string and leave the
        // input empty.
        const std::string in(1, static_cast<char>(b));
        EXPECT_EQ(json_string(in), "\"" + expected_escape(static_cast<unsigned char>(b)) + "\"") << b;
    }
    EXPECT_EQ(json_string("\x1f"), "\"\\u001f\"");
    EXPECT_EQ(json_string("\x1b"), "\"\\u001b\"");
    EXPECT_EQ(json_string("\b\f"), "\"\\u0008\\u000c\"");
}

TEST(JsonStringTest, QuoteAndBackslashAreEscapedOthersCopied) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"a\"b\\c\t\n", "\"a\\\"b\\\\c\\t\\n\""},  // 13 characters
        {"\x7f", "\"\x7f\""},
        {"\xc5\x82", "\"\xc5\x82\""},  // ł stays two bytes
        {"a/b", "\"a/b\""},
        {"", "\"\""},
        {"\xf0\x9f\x93\xa1 ok", "\"\xf0\x9f\x93\xa1 ok\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
    EXPECT_EQ(json_string("a\"b\\c\t\n").size(), 13u);
}

TEST(JsonStringTest, EscapedTextParsesBackToTheSameText) {
    std::string all;
    // Covers all of ASCII, including the zero byte, the quote, the backslash and DEL.
    for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
    all += "zażółć \xe2\x82\xac \xf0\x9f\x93\xa1";
    EXPECT_EQ(nlohmann::json::parse(json_string(all)).get<std::string>(), all);
}

TEST(JsonContainersTest, ArraysAndObjectsHaveNoBlanksAndKeepOrder) {
    EXPECT_EQ(json_array(std::vector<std::string>{}), "[]");
    EXPECT_EQ(json_object(std::vector<JsonMember>{}), "{}");
    EXPECT_EQ(json_array({json_number(1), json_string("x"), json_null()}), "[1,\"x\",null]");
    EXPECT_EQ(json_object({{"key", json_number(7)}}), "{\"key\":7}");
    // The keys are not in alphabetical order, so a writer that sorted them would fail. The large
    // number is the highest 64-bit unsigned value and must keep all its digits.
    const std::string obj = json_object({
        {"zeta", json_bool(true)},
        {"alpha", json_bool(false)},
        {"mid", json_optional_number(std::nullopt)},
        {"n", json_optional_number(18446744073709551615ull)},
        {"nested", json_array({json_object({{"a", json_number(0)}})})},
    });
    EXPECT_EQ(obj,
              "{\"zeta\":true,\"alpha\":false,\"mid\":null,\"n\":18446744073709551615,"
              "\"nested\":[{\"a\":0}]}");
    // ordered_json keeps the order of the text; plain nlohmann::json sorts its keys and could not
    // show it.
    const auto parsed = nlohmann::ordered_json::parse(obj);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "n", "nested"}));
}

TEST(JsonContainersTest, OptionalCallsignIsAString) {
    // A missing callsign becomes an empty string, unlike a missing number, which becomes null.
    EXPECT_EQ(json_optional_callsign(std::nullopt), "\"\"");
    EXPECT_EQ(json_optional_callsign(Callsign{"N0CALL", 0}), "\"N0CALL\"");
    EXPECT_EQ(json_optional_callsign(Callsign{"SP1ABC", 15}), "\"SP1ABC-15\"");
}

TEST(JsonContainersTest, KeysPassThroughTheEscaper) {
    EXPECT_EQ(json_object({{"a\"b", json_number(1)}}), "{\"a\\\"b\":1}");
    EXPECT_EQ(json_object({{"rx_frames", json_number(1)}}), "{\"rx_frames\":1}");
}

}  // namespace
}  // namespace xrn

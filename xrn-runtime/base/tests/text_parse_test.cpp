// Small shared parsers: decimal numbers, true/false words, file-name
// characters, BLE profile forms and IP address texts.
#include "xrn-runtime/base/text_parse.h"

#include <gtest/gtest.h>

#include "xrn-runtime/config/ble_profile.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

// Feeds the shared text parsers with accepted and refused inputs, mostly as tables of input and
// wanted answer. It covers decimal numbers, true/false words, file-name characters, settings error
// lines, BLE profile texts, IPv6 addresses and the trimming and splitting helpers. The IPv6 test
// also parses the formatted text again, which ties parser and formatter together.
TEST(TextParse, DecimalNumbers) {
    // The last digit decides at the upper limit: after 1844674407370955161 a 5 still fits, but for
    // a 6 the largest allowed prefix is 1844674407370955160, so the number is refused before it
    // can wrap.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"007", 7},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"7 ", std::nullopt},
        {" 7", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal_u64(text), want) << text;
}

TEST(TextParse, TrueFalseWordsAreExact) {
    EXPECT_EQ(parse_true_false("true"), true);
    EXPECT_EQ(parse_true_false("false"), false);
    // This tests that the optional is empty, not that it holds false; a result holding false would
    // fail here.
    for (const char* bad : {"True", "TRUE", "1", "yes", " true", ""}) EXPECT_FALSE(parse_true_false(bad)) << bad;
}

TEST(TextParse, FileNameCharacters) {
    EXPECT_EQ(file_name_bad_char("report (1).txt"), std::nullopt);
    EXPECT_EQ(file_name_bad_char("[a]_b-c.d"), std::nullopt);
    EXPECT_EQ(file_name_bad_char(""), std::nullopt);
    EXPECT_EQ(file_name_bad_char("a/b"), 1u);
    // The index counts bytes: z and a take 0 and 1, and the first byte of ż is at 2.
    EXPECT_EQ(file_name_bad_char("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"), 2u);  // "zażółć": at its ż
    EXPECT_EQ(file_name_bad_char("..\\x"), 2u);
}

TEST(TextParse, LineErrorText) {
    EXPECT_EQ(settings_line_error("/x/web.conf", 3, kWebErrMqttTls), "/x/web.conf:3: mqtt_tls must be true/false");
}

TEST(BleProfile, InlineAndPathForms) {
    // The digits are 2 + 8188 + 2 = 8192. Each "22" decodes to a quote character, so this is not
    // real JSON; only the form is checked.
    const std::string long_ok = "gatt:7b" + std::string(8188, '2') + "7d";  // 8192 digits
    // Two digits more keep the count even, so the length alone causes the refusal.
    const std::string too_long = "gatt:7b" + std::string(8190, '2') + "7d";
    const std::pair<std::string, bool> cases[] = {
        {"gatt:7b7d", true},
        {"gatt:7B7D", true},
        {long_ok, true},
        {too_long, false},
        {"gatt:7b7", false},                // odd digit count
        {"gatt:7bzz7d", false},             // not hexadecimal
        {"gatt:7b7e", false},               // does not end with '}'
        {"gatt:7b007d", false},             // zero byte
        {"gatt:7bc37d", false},             // invalid UTF-8 inside
        {"gatt:7b\xc3\xa9\xc3\xa9", false}, // non-ASCII digits
        {"GATT:7b7d", false},
        {"gatt:", false},
        {"/etc/xrn/tnc.json", true},
        {"profiles/tnc.json", false},
        {"/etc/xrn/t\tnc.json", false},
        {"/etc/\xc2\x85x", false},  // C1 control
        {"", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ble_profile_is_valid(text), want) << text.substr(0, 40);
}

TEST(ConfigText, Ipv6TextsRoundTrip) {
    namespace ct = config_text;
    // Covers the choice of the zero run: the first of two equal runs is shortened, a longer run
    // wins over an earlier short one, and a single zero group is written out. A dotted quad is
    // printed only under ::ffff:.
    const std::pair<const char*, const char*> cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"::ffff:192.168.0.1", "::ffff:192.168.0.1"},
        {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
    };
    for (const auto& [in, out] : cases) {
        const auto ip = ct::parse_ipv6(in);
        ASSERT_TRUE(ip) << in;
        EXPECT_EQ(ct::format_ipv6(*ip), out) << in;
        EXPECT_EQ(ct::parse_ipv6(out), ip) << out;
    }
    // The last entry has eight groups besides its "::", which must stand for at least one group.
    for (const char* bad : {"", ":", ":::", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "1:2:3:4:5:6:7:8::",
                            "::1.2.3", "g::", "1:", ":1", "1::2:3:4:5:6:7:8"}) {
        EXPECT_FALSE(ct::parse_ipv6(bad)) << bad;
    }
}

TEST(ConfigText, TrimAndLines) {
    namespace ct = config_text;
    // The ends hold U+3000 and U+0085, so trimming has to know more than ASCII blanks; the inner
    // blank stays.
    EXPECT_EQ(ct::trim("\xe3\x80\x80 a b\t\xc2\x85"), "a b");
    EXPECT_EQ(ct::trim(" \t "), "");
    // Only a carriage return directly before the newline is removed; those inside a line are kept.
    EXPECT_EQ(ct::split_lines("a\r\n\nb\r\rc\n"), (std::vector<std::string_view>{"a", "", "b\r\rc"}));
    EXPECT_EQ(ct::split_lines("x\n"), (std::vector<std::string_view>{"x"}));
    EXPECT_EQ(ct::split_lines("x\n\n"), (std::vector<std::string_view>{"x", ""}));
    // The literal is cut after \xa0 because the following B would be read as another hex digit of
    // the escape.
    EXPECT_EQ(ct::split_whitespace(" A\xc2\xa0" "B  C "), (std::vector<std::string_view>{"A", "B", "C"}));
}

}  // namespace
}  // namespace xrn

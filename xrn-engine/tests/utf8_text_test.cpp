// The station's one UTF-8 decoder, which every reader of outside text uses:
// where a step ends for whole, invalid and cut-off sequences, what counts as
// valid, and the two character classes.
#include <gtest/gtest.h>

#include <string>

#include "xrn-engine/utf8_text.h"

namespace xrn {
namespace {

TEST(Utf8Text, StepsTellCharactersFromInvalidAndCutOffSequences) {
    using K = Utf8StepKind;
    struct Case {
        std::string bytes;
        K kind;
        char32_t code_point;
        std::size_t length;
    } cases[] = {
        {"A", K::Char, U'A', 1},
        {"\xC3\xA9", K::Char, 0xE9, 2},
        {"\xE2\x82\xAC", K::Char, 0x20AC, 3},
        {"\xF0\x9F\x93\xBB", K::Char, 0x1F4FB, 4},
        {"\xF4\x8F\xBF\xBF", K::Char, 0x10FFFF, 4},
        {"\x80", K::Invalid, 0, 1},               // a lone continuation byte
        {"\xC0\x80", K::Invalid, 0, 1},           // overlong lead
        {"\xE0\x80\x80", K::Invalid, 0, 1},       // overlong three-byte form
        {"\xED\xA0\x80", K::Invalid, 0, 1},       // a surrogate
        {"\xF4\x90\x80\x80", K::Invalid, 0, 1},   // above U+10FFFF
        {"\xF5\x80\x80\x80", K::Invalid, 0, 1},
        {"\xFF", K::Invalid, 0, 1},
        {"\xE2\x82" "A", K::Invalid, 0, 2},       // the bad byte is not taken
        {"\xE2\x82", K::Incomplete, 0, 2},        // cut off by the end
        {"\xF0\x9F\x93", K::Incomplete, 0, 3},
    };
    for (const Case& c : cases) {
        const Utf8Step step = utf8_next(c.bytes, 0);
        EXPECT_EQ(step.kind, c.kind) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
        if (c.kind == K::Char) {
            EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
        }
        EXPECT_EQ(utf8_is_valid(c.bytes), c.kind == K::Char) << testing::PrintToString(c.bytes);
    }
    // Each maximal invalid subpart is one U+FFFD.
    EXPECT_EQ(utf8_lossy("a\xE2\x82" "b\xED\xA0\x80" "c\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD");
}

TEST(Utf8Text, WhiteSpaceAndControlClasses) {
    for (char32_t c : {U'\t', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
                       char32_t{0x200A}, char32_t{0x2028}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
        EXPECT_TRUE(unicode_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1F}}) {
        EXPECT_FALSE(unicode_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {char32_t{0x00}, char32_t{0x1F}, char32_t{0x7F}, char32_t{0x85}, char32_t{0x9F}}) {
        EXPECT_TRUE(unicode_control(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U' ', U'~', char32_t{0xA0}, char32_t{0x2028}}) {
        EXPECT_FALSE(unicode_control(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace xrn

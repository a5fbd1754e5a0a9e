// UTF-8 decoding shared by every reader of outside text (the air, files,
// the TNC's bridge, the bridge program's own inputs): a one-step decoder that
// tells a whole character from an invalid sequence and from a sequence cut
// off by the end of the input, and the lossy conversion built on it. Invalid
// input is replaced per "maximal subpart": each invalid sequence becomes
// exactly one U+FFFD. Also the two character classes the readers test for:
// Unicode white space and control characters.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xrn {

enum class Utf8StepKind { Char, Invalid, Incomplete };

struct Utf8Step {
    Utf8StepKind kind;
    char32_t code_point;  // valid only for Char
    std::size_t length;   // bytes taken (>= 1)
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character that starts at `pos` (pos < bytes.size()).
// Incomplete: the bytes up to the end of the input are a valid beginning of
// a longer sequence.
Utf8Step utf8_next(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of a code point.
void utf8_append(std::string& out, char32_t code_point);

bool utf8_is_valid(std::string_view bytes);

// The text with every invalid (or cut-off) sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode's White_Space property.
bool unicode_white_space(char32_t code_point);

// The control characters C0, DEL and C1: U+0000..U+001F and U+007F..U+009F.
bool unicode_control(char32_t code_point);

}  // namespace xrn

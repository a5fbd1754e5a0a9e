// UTF-8 decoding shared by the stores that take bytes from the air or from
// files: a one-step decoder that tells a whole character from an invalid
// sequence and from a sequence cut off by the end of the input, and the
// lossy conversion built on it. Invalid input is replaced per "maximal
// subpart": each invalid sequence becomes exactly one U+FFFD.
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

}  // namespace xrn

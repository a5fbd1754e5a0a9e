// UTF-8 step decoder (RFC 3629 ranges: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#include "xrn-engine/utf8_text.h"

namespace xrn {

// Takes the length and the first payload bits from the lead byte, then shifts in six bits per
// continuation byte: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC. The byte at `pos` is
// read without a bounds test, so `pos` must lie inside the input.
Utf8Step utf8_next(std::string_view bytes, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80) return {Utf8StepKind::Char, lead, 1};

    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0F;
        // These narrowed bounds settle bad values at the second byte: below A0 after E0 the form
        // is overlong, above 9F after ED it is a surrogate.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {Utf8StepKind::Invalid, 0, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (pos + i >= bytes.size()) return {Utf8StepKind::Incomplete, 0, i};
        const unsigned char b = at(pos + i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // `i` counts the bytes accepted so far, so the offending byte is left for the next step:
        // ED A0 80 ends with length 1, and A0 and 80 are then invalid on their own.
        if (b < min || b > max) return {Utf8StepKind::Invalid, 0, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {Utf8StepKind::Char, cp, need};
}

// Chooses the form by size alone and does not refuse surrogates or values above U+10FFFF, so the
// caller must pass a real character; U+FFFD becomes EF BF BD.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool utf8_is_valid(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = utf8_next(bytes, pos);
        // A sequence cut off by the end fails too, while empty input is valid.
        if (step.kind != Utf8StepKind::Char) return false;
        pos += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: one bad byte grows to three in the output.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = utf8_next(bytes, pos);
        if (step.kind == Utf8StepKind::Char) {
            out.append(bytes.substr(pos, step.length));
        } else {
            utf8_append(out, kReplacementChar);
        }
        pos += step.length;
    }
    return out;
}

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool unicode_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace xrn

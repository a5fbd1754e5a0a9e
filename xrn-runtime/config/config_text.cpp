// UTF-8 and address text helpers for the settings readers, on the
// station's one UTF-8 decoder.
#include "xrn-runtime/config/config_text.h"

#include <cstdio>

#include "xrn-engine/utf8_text.h"

namespace xrn::config_text {
namespace {

// The code point at `i`, stepping past it; an invalid sequence counts as
// one U+FFFD.
char32_t next_cp(std::string_view s, std::size_t& i) {
    // The loops in the functions below end only if step.length is at least 1 for every index
    // inside the text.
    const Utf8Step step = utf8_next(s, i);
    i += step.length;
    return step.kind == Utf8StepKind::Char ? step.code_point : kReplacementChar;
}

}  // namespace

// A malformed sequence is tested as the replacement character, so this is no check for valid
// UTF-8; ble_profile_is_valid calls utf8_is_valid first for that reason.
bool has_control_char(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (unicode_control(next_cp(text, i))) return true;
    }
    return false;
}

// Counts code points, not bytes: "ż" is two bytes but counts as one.
std::size_t char_count(std::string_view text) {
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size()) {
        next_cp(text, i);
        ++n;
    }
    return n;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decodes with a copy of the index, so that begin stays in front of the first character
        // that is not white space.
        std::size_t next = begin;
        if (!unicode_white_space(next_cp(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        const char32_t c = next_cp(text, i);
        // Remembers the position just past the last non-blank character. Scanning forward avoids
        // decoding UTF-8 backwards, and for text of blanks only end stays equal to begin, which
        // gives an empty view.
        if (!unicode_white_space(c)) end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    std::size_t word = std::string_view::npos;
    while (i < text.size()) {
        // A word must end where the separator starts, and next_cp moves i past it; separators may
        // be several bytes long.
        const std::size_t at = i;
        const bool space = unicode_white_space(next_cp(text, i));
        if (space && word != std::string_view::npos) {
            parts.push_back(text.substr(word, at - word));
            word = std::string_view::npos;
        } else if (!space && word == std::string_view::npos) {
            word = at;
        }
    }
    // The last word has no separator after it to close it.
    if (word != std::string_view::npos) parts.push_back(text.substr(word));
    return parts;
}

std::string_view skip_utf8_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // After a final newline start equals the size, so "x\n" gives one line and empty text gives
    // none.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = text.size();
            next = end;
        } else {
            next = end + 1;
        }
        std::string_view line = text.substr(start, end - start);
        // next differs from end only when a newline was found, so a carriage return at the end of
        // an unterminated last line is kept.
        if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Bytes outside a-z, including those of multi-byte characters, stay as they are, whatever the
// locale.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Also keeps the index into b within range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> ip{};
    std::size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less. A fourth digit stays unread and
        // then fails the test for a dot or for the end of the text.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // Refuses leading zeros, so "01" fails while a lone "0" passes.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        ip[octet] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return ip;
}

std::string format_ipv4(const std::array<std::uint8_t, 4>& ip) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += '.';
        out += std::to_string(ip[i]);
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a run of groups "h:h:h" (possibly empty) into 16-bit words; the last
// piece may be a dotted quad when `allow_v4` is set (it then counts as two).
bool parse_groups(std::string_view s, bool allow_v4, std::vector<std::uint16_t>& out) {
    // An empty side is valid next to "::", as in "::1". A wholly empty address still fails,
    // because parse_ipv6 then wants eight groups.
    if (s.empty()) return true;
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = s.find(':', pos);
        const std::string_view piece =
            s.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        if (colon == std::string_view::npos && allow_v4 && piece.find('.') != std::string_view::npos) {
            const auto v4 = parse_ipv4(piece);
            if (!v4) return false;
            out.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            out.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return true;
        }
        // The limit of four digits keeps v within 16 bits; an empty piece comes from a stray
        // colon.
        if (piece.empty() || piece.size() > 4) return false;
        unsigned v = 0;
        for (char c : piece) {
            const int h = hex_value(c);
            if (h < 0) return false;
            v = (v << 4) | static_cast<unsigned>(h);
        }
        out.push_back(static_cast<std::uint16_t>(v));
        if (colon == std::string_view::npos) return true;
        pos = colon + 1;
        if (pos == s.size()) return false;  // trailing single ':'
    }
}

}  // namespace

// Splits the text at the first "::" and parses both sides into words; without a gap there must be
// exactly eight. The bytes are stored high byte first, as format_ipv6 expects them.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
    } else {
        const std::string_view left = text.substr(0, gap);
        const std::string_view right = text.substr(gap + 2);
        if (right.find("::") != std::string_view::npos) return std::nullopt;
        // A quad is refused on the left because it may stand only at the end of the address.
        if (!parse_groups(left, false, head) || !parse_groups(right, true, tail)) return std::nullopt;
        if (head.size() + tail.size() > 7) return std::nullopt;
        // Fills the gap with zeros: for "1::2:3" head grows from one word to six, and the two tail
        // words complete the eight.
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    }
    std::array<std::uint8_t, 16> ip{};
    for (int i = 0; i < 8; ++i) {
        ip[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        ip[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xFF);
    }
    return ip;
}

std::string format_ipv6(const std::array<std::uint8_t, 16>& ip) {
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((ip[2 * i] << 8) | ip[2 * i + 1]);
    // IPv4-mapped addresses read best with their dotted quad.
    bool mapped = g[5] == 0xFFFF;
    for (int i = 0; i < 5; ++i) mapped = mapped && g[i] == 0;
    if (mapped) {
        return "::ffff:" + format_ipv4({ip[12], ip[13], ip[14], ip[15]});
    }
    int best = -1;
    int best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // The strict comparison keeps the first of equally long runs: 2001:db8:0:0:1:0:0:1 has
        // runs at 2 and 5, and the one at 2 is shortened.
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    if (best_len < 2) best = -1;
    std::string out;
    char buf[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // One less than the run length, because the loop adds the last step itself.
            i += best_len - 1;
            continue;
        }
        // Right after "::" no further colon may be added, or the text would hold three in a row.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(g[i]));
        out += buf;
    }
    return out;
}

}  // namespace xrn::config_text

// JSON writing primitives. The escaper works byte by byte: in UTF-8 every
// byte below 0x20 is a whole character, so control characters can be found
// without decoding, and all other bytes (0x7F and multi-byte sequences) are
// copied unchanged.
#include "xrn-runtime/base/json_writer.h"

namespace xrn {

void json_append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the text and its two quotes. Escapes need more, up to six bytes for one control
    // byte, and then the string grows by itself.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC5 would be negative and pass the test for
        // control bytes below 0x20; as unsigned it is copied.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    json_append_string(out, text);
    return out;
}

std::string json_array(std::span<const std::string> values) {
    std::size_t size = 2;
    // One comma is counted per value, one more than a filled array needs. An empty list gives [].
    for (const auto& v : values) size += v.size() + 1;
    std::string out;
    out.reserve(size);
    out.push_back('[');
    bool first = true;
    for (const auto& v : values) {
        if (!first) out.push_back(',');
        first = false;
        out += v;
    }
    out.push_back(']');
    return out;
}

std::string json_array(std::initializer_list<std::string> values) {
    // The span points into the list's own array, which outlives this call; the result is a
    // separate string.
    return json_array(std::span<const std::string>(values.begin(), values.size()));
}

std::string json_object(std::span<const JsonMember> members) {
    std::size_t size = 2;
    // The four extra bytes are two quotes, the colon and a comma. Keys that need escapes can
    // exceed this estimate.
    for (const auto& m : members) size += m.key.size() + m.value.size() + 4;
    std::string out;
    out.reserve(size);
    out.push_back('{');
    bool first = true;
    for (const auto& m : members) {
        if (!first) out.push_back(',');
        first = false;
        // Only the key is escaped here. The value must already be JSON text, so a string value has
        // to come from json_string first.
        json_append_string(out, m.key);
        out.push_back(':');
        out += m.value;
    }
    out.push_back('}');
    return out;
}

std::string json_object(std::initializer_list<JsonMember> members) {
    return json_object(std::span<const JsonMember>(members.begin(), members.size()));
}

std::string json_number(std::uint64_t value) { return std::to_string(value); }

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_null() { return "null"; }

std::string json_optional_number(std::optional<std::uint64_t> value) {
    // Zero is a present value and gives 0, not null.
    return value ? json_number(*value) : json_null();
}

std::string json_optional_callsign(const std::optional<Callsign>& callsign) {
    // An absent callsign still gives a string literal, two quotes with nothing between, so the
    // member's type is the same in both cases.
    return json_string(callsign ? fmt_callsign(*callsign) : std::string());
}

}  // namespace xrn

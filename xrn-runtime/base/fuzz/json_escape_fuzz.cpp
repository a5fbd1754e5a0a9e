// Escape-then-parse round trip: any byte string written by the escaper must
// read back as the same bytes, and the literal must hold no raw control
// byte. Valid UTF-8 input is also checked against a full JSON parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/json_writer.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // the writer uses lower case only
}

// Reads one JSON string literal that must span the whole text.
std::optional<std::string> parse_literal(std::string_view lit) {
    if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
        const char c = lit[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i + 1 >= lit.size()) return std::nullopt;
        switch (lit[i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                if (i + 5 >= lit.size()) return std::nullopt;
                if (lit.substr(i + 1, 2) != "00") return std::nullopt;
                const int hi = hex_value(lit[i + 3]), lo = hex_value(lit[i + 4]);
                if (hi < 0 || lo < 0) return std::nullopt;
                const int value = hi * 16 + lo;
                if (value >= 0x20 || value == '\n' || value == '\r' || value == '\t') return std::nullopt;
                out.push_back(static_cast<char>(value));
                i += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string literal = xrn::json_string(input);
    const auto back = parse_literal(literal);
    if (!back || *back != input) std::abort();
    if (xrn::utf8_is_valid(input)) {
        const auto parsed = nlohmann::json::parse(literal, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_string() || parsed.get<std::string>() != input) std::abort();
    }
    return 0;
}

// Translation catalogs: parsing catalog texts, building a language's catalog
// from the baseline, the built-in catalog and the user file, and looking texts
// up.
//
// Placeholders are tokenised once by split_placeholders, which both the
// parser's checks and the template matcher use, so the two can never read a
// placeholder differently. The built-in catalogs are embedded by the build
// (cmake/embed.cmake) and parsed on every load; a load happens once per run.
#include "xrn-runtime/config/i18n.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "xrn-embed/runtime_catalogs.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/config/i18n_file.h"

namespace xrn {

namespace {

constexpr std::size_t kMaxLanguageCode = 16;
// Highest placeholder number. It also sizes Captures, so a number that split_placeholders accepts
// can be used as an index there without another check.
constexpr unsigned kMaxPlaceholder = 9;
// A source takes part in template matching only if it holds this exact text. One whose lowest
// placeholder is {1} can be found by an exact lookup only.
constexpr std::string_view kTemplateMarker = "{0}";

// One piece of a text: a literal run, or a placeholder with its number.
struct Token {
    // The literal is a view into the text that was split, so a token list must not outlive that
    // text.
    bool placeholder = false;
    std::string_view literal;  // when !placeholder
    unsigned number = 0;       // when placeholder
};

// Cuts the text at each "{...}" pair. "a{1}b" gives literal "a", placeholder 1, literal "b". A
// literal is pushed only right before a placeholder or at the end of the text, so two literals
// never stand side by side, and match_template relies on that. A "}" with no "{" before it is
// plain text. An empty text gives an empty list.
std::expected<std::vector<Token>, std::string> split_placeholders(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            if (pos < text.size()) tokens.push_back({false, text.substr(pos), 0});
            return tokens;
        }
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected(std::string(kUnclosedPlaceholder));
        const auto number = parse_decimal_u64(text.substr(open + 1, close - open - 1));
        if (!number) return std::unexpected(std::string(kUseNumberedPlaceholders));
        if (*number > kMaxPlaceholder) return std::unexpected(std::string(kPlaceholderOutOfRange));
        // No empty literal is stored, so "{0}{1}" gives two placeholder tokens in a row, the shape
        // match_template refuses.
        if (open > pos) tokens.push_back({false, text.substr(pos, open - pos), 0});
        tokens.push_back({true, {}, static_cast<unsigned>(*number)});
        pos = close + 1;
    }
}

// C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool has_control_char(std::string_view text) {
    // Works on bytes without decoding. In valid UTF-8 the byte C2 can only be a lead byte, so
    // looking at the byte after it is enough to find a C1 control.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string line_error(std::size_t line) {
    return "Catalog line " + std::to_string(line) + ": expected source<TAB>translation";
}

using Captures = std::array<std::string_view, kMaxPlaceholder + 1>;

// Matches `text` against one template source. Each placeholder takes the text
// up to the first occurrence of the literal after it (never retried longer);
// a placeholder that ends the template takes the rest.
bool match_template(std::string_view pattern, std::string_view text, Captures& slots) {
    const auto tokens = split_placeholders(pattern);
    if (!tokens) return false;
    const std::vector<Token>& t = *tokens;
    std::size_t i = 0;
    std::size_t pos = 0;
    // Taking off a leading literal here leaves a placeholder at index i, and the steps of two in
    // the loop keep it so.
    if (i < t.size() && !t[i].placeholder) {
        if (!text.starts_with(t[i].literal)) return false;
        pos = t[i].literal.size();
        ++i;
    }
    while (i < t.size()) {
        const unsigned slot = t[i].number;  // t[i] is a placeholder here
        if (i + 1 == t.size()) {
            slots[slot] = text.substr(pos);
            return true;
        }
        const Token& next = t[i + 1];
        // Two adjacent placeholders have no text between them to show where the first one ends, so
        // such a source matches nothing.
        if (next.placeholder) return false;
        const std::size_t found = text.find(next.literal, pos);
        if (found == std::string_view::npos) return false;
        slots[slot] = text.substr(pos, found - pos);
        pos = found;
        // The last literal must reach the exact end of the text. Only its first occurrence counts:
        // "{0}." does not match "a.b.", because the search stops at the first dot and ".b." is
        // left over.
        if (i + 2 == t.size()) return text.substr(pos) == next.literal;
        pos += next.literal.size();
        i += 2;
    }
    return pos == text.size();
}

// Captures go in as they are and are not scanned again, so a captured "{1}" stays in the output as
// text. parse_catalog has checked that source and translation use the same numbers, so the
// translation asks for no slot the source lacks.
std::string fill_template(std::string_view translation, const Captures& slots) {
    const auto tokens = split_placeholders(translation);
    if (!tokens) return std::string(translation);
    std::string out;
    for (const Token& tok : *tokens) {
        if (tok.placeholder) {
            out += slots[tok.number];
        } else {
            out += tok.literal;
        }
    }
    return out;
}

std::optional<std::string_view> embedded(std::string_view file) {
    return embed::runtime_catalogs::find(file);
}

}  // namespace

// Upper case, digits and "_" are refused: "pt-br" passes, "pt_BR" does not.
bool is_valid_language_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxLanguageCode) return false;
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Puts the code into the file name without testing it. load_language_catalog checks the code
// first; the letters and hyphen it lets through cannot form a path separator or "..".
std::filesystem::path user_catalog_path(const std::filesystem::path& config_path,
                                        std::string_view code) {
    std::string file(code);
    file += ".lang";
    return config_path.parent_path() / "languages" / file;
}

std::optional<std::string_view> builtin_catalog_text(std::string_view code) {
    if (code == "en") return embedded("en.lang");
    if (code == "pl") return embedded("pl.lang");
    return std::nullopt;
}

// Sorted so that parse_catalog can compare two texts regardless of word order: "{0} of {1}" and
// "{1}: {0}" both give 0, 1. Repeats stay in, so a placeholder used twice in the source must be
// used twice in the translation.
std::expected<std::vector<unsigned>, std::string> placeholder_numbers(std::string_view text) {
    auto tokens = split_placeholders(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    std::vector<unsigned> numbers;
    for (const Token& tok : *tokens) {
        if (tok.placeholder) numbers.push_back(tok.number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::expected<CatalogMap, std::string> parse_catalog(std::string_view text) {
    CatalogMap rows;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skipped lines count too, so the number in an error message is the line's place in the
        // file.
        ++line_no;
        std::size_t end = text.find('\n', pos);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            pos = end + 1;
        }
        if (line.empty() || line.front() == '#') continue;
        // Only the first tab separates. A second one becomes part of the translation and is then
        // refused as a control character.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::unexpected(line_error(line_no));
        const std::string_view source = line.substr(0, tab);
        const std::string_view translation = line.substr(tab + 1);
        // Comes before the other checks, so a row not yet translated cannot fail on its
        // placeholders or count as a duplicate of a filled row.
        if (translation.empty()) continue;
        if (has_control_char(translation) || has_control_char(source)) {
            return std::unexpected(std::string(kCatalogControlChars));
        }
        const auto from = placeholder_numbers(source);
        if (!from) return std::unexpected(from.error());
        const auto to = placeholder_numbers(translation);
        if (!to) return std::unexpected(to.error());
        if (*from != *to) return std::unexpected(std::string(kPlaceholdersDiffer) + std::string(source));
        // emplace leaves an existing row alone and reports false, which is how a repeated source
        // is noticed.
        if (!rows.emplace(std::string(source), std::string(translation)).second) {
            return std::unexpected(std::string(kDuplicateTranslationKey) + std::string(source));
        }
    }
    return rows;
}

// Starts from the full baseline and then only replaces values, never adding a source. A text that
// neither overlay translates therefore keeps its baseline wording.
std::expected<SharedCatalog, std::string> load_language_catalog(
    std::string_view code, const std::filesystem::path& config_path) {
    if (!is_valid_language_code(code)) return std::unexpected(std::string(kInvalidLanguageCode));

    const auto baseline_text = builtin_catalog_text("en");
    if (!baseline_text) return std::unexpected(std::string(kLanguageNotFound) + "en");
    auto baseline = parse_catalog(*baseline_text);
    if (!baseline) return std::unexpected(std::move(baseline.error()));
    TranslationCatalog result{std::move(*baseline)};

    // The baseline is "en"'s own built-in catalog; overlaying it again would
    // change nothing.
    const std::optional<std::string_view> builtin =
        code == "en" ? std::nullopt : builtin_catalog_text(code);
    const bool has_builtin = code == "en" || builtin.has_value();

    // Read for "en" and "pl" as well. A missing file is an empty optional, not an error; a file
    // that exists but cannot be read ends the load even when a built-in catalog would do.
    const auto user = read_catalog_file(user_catalog_path(config_path, code));
    if (!user) return std::unexpected(user.error());

    if (builtin) {
        auto rows = parse_catalog(*builtin);
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (auto& [source, translation] : *rows) {
            // A source that the baseline lacks is an error here, unlike in the user file below,
            // because both of these catalogs come with the program and must agree.
            const auto it = result.rows.find(source);
            if (it == result.rows.end()) {
                return std::unexpected(std::string(kUnknownTranslationKey) + source);
            }
            it->second = std::move(translation);
        }
    }
    // An empty user file still counts as present, so such a language loads with the baseline
    // texts.
    if (!has_builtin && !user->has_value()) {
        return std::unexpected(std::string(kLanguageNotFound) + std::string(code));
    }
    if (user->has_value()) {
        auto rows = parse_catalog(config_text::skip_utf8_bom(**user));
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (auto& [source, translation] : *rows) {
            // A row the baseline lacks (a typing error, an older key) is
            // dropped silently: the operator's file must never stop the start.
            const auto it = result.rows.find(source);
            if (it != result.rows.end()) it->second = std::move(translation);
        }
    }
    return std::make_shared<const TranslationCatalog>(std::move(result));
}

std::string translate(const TranslationCatalog& catalog, std::string_view text) {
    // The exact row wins over any template. A text that is itself a template source gets its
    // translation back with the placeholders unfilled.
    if (const auto it = catalog.rows.find(text); it != catalog.rows.end()) return it->second;
    for (const auto& [source, translation] : catalog.rows) {
        if (source.find(kTemplateMarker) == std::string::npos) continue;
        // Fresh for each candidate, so captures left by a failed match cannot leak into the next
        // one.
        Captures slots{};
        if (match_template(source, text, slots)) return fill_template(translation, slots);
    }
    return std::string(text);
}

}  // namespace xrn

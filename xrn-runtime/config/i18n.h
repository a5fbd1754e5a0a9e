// Translation catalogs: the operator texts of the desktop shell in English,
// Polish or a language the operator adds.
//
// A catalog maps a source text (an English sentence or a "desktop." key) to
// its text in one language. Two catalogs are built into the program (the
// English baseline and Polish); a plain text file `languages/<code>.lang`
// beside station.conf overrides rows of a built-in catalog or supplies a
// language of its own. A loaded catalog always holds exactly the baseline's
// sources.
//
// Catalog text: UTF-8 lines ended by LF (a CR before the LF is dropped);
// empty lines and lines starting with "#" are skipped; every other line is
// "source<TAB>translation". Numbered placeholders {0}..{9} in a source must
// appear in its translation as often (in any order).
//
// Threads: a TranslationCatalog is immutable once loaded; share it as
// SharedCatalog and read it from any thread without locks. The functions
// here touch no shared state and are safe to call concurrently.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xrn {

// Ordered byte-wise by source, so template matching tries sources in a fixed
// order.
using CatalogMap = std::map<std::string, std::string, std::less<>>;

struct TranslationCatalog {
    CatalogMap rows;  // source -> translation
};

using SharedCatalog = std::shared_ptr<const TranslationCatalog>;

inline constexpr std::string_view kInvalidLanguageCode = "Invalid language code";
inline constexpr std::string_view kLanguageNotFound = "Language not found: ";
inline constexpr std::string_view kUnknownTranslationKey = "Unknown translation key: ";
inline constexpr std::string_view kCatalogControlChars =
    "Control characters are not allowed in translations";
inline constexpr std::string_view kUnclosedPlaceholder = "Unclosed translation placeholder";
inline constexpr std::string_view kUseNumberedPlaceholders = "Use numbered placeholders, e.g. {0}";
inline constexpr std::string_view kPlaceholderOutOfRange = "Translation placeholder out of range";
inline constexpr std::string_view kPlaceholdersDiffer = "Translation placeholders differ: ";
inline constexpr std::string_view kDuplicateTranslationKey = "Duplicate translation key: ";

// 1 to 16 bytes, each 'a'..'z' or '-'. The station configuration applies the
// same rule to its `language` key.
bool is_valid_language_code(std::string_view code);

// `languages/<code>.lang` in the folder of the configuration file (relative to
// the current folder when the path names no folder).
std::filesystem::path user_catalog_path(const std::filesystem::path& config_path,
                                        std::string_view code);

// The text of a built-in catalog ("en" or "pl"), else nothing.
std::optional<std::string_view> builtin_catalog_text(std::string_view code);

// Builds the catalog of `code`: the baseline, overlaid by the built-in
// catalog of the code, overlaid by the user file (one UTF-8 byte-order mark
// at the start of the user file is skipped). Errors: kInvalidLanguageCode,
// kLanguageNotFound + code, kUnknownTranslationKey + source, any
// parse_catalog error (a user file's without its path), and
// "<path>: <system error text>" when the user file exists but cannot be read
// or is not UTF-8.
std::expected<SharedCatalog, std::string> load_language_catalog(
    std::string_view code, const std::filesystem::path& config_path);

// The translation of `text`: an exact row first, else the first template (a
// source holding "{0}", in source order) that matches the whole text, with
// its captures filled in; else the text unchanged. Never fails.
std::string translate(const TranslationCatalog& catalog, std::string_view text);

// Parses one catalog text. Errors (the first broken rule ends the parse):
// "Catalog line N: expected source<TAB>translation", kCatalogControlChars,
// the placeholder_numbers errors, kPlaceholdersDiffer + source,
// kDuplicateTranslationKey + source. Rows with an empty translation are
// skipped.
std::expected<CatalogMap, std::string> parse_catalog(std::string_view text);

// The numbers of the placeholders in `text`, ascending, repeats kept. Errors:
// kUnclosedPlaceholder, kUseNumberedPlaceholders, kPlaceholderOutOfRange.
std::expected<std::vector<unsigned>, std::string> placeholder_numbers(std::string_view text);

}  // namespace xrn

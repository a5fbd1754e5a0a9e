// Feeds arbitrary bytes to the catalog parser, and uses them both as a catalog
// and as a text to translate against the built-in Polish catalog, so that the
// template matcher sees hostile patterns and hostile texts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "xrn-runtime/config/i18n.h"

namespace {

const xrn::TranslationCatalog& polish() {
    static const xrn::TranslationCatalog cat{
        xrn::parse_catalog(xrn::builtin_catalog_text("pl").value_or("")).value_or(xrn::CatalogMap{})};
    return cat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)xrn::placeholder_numbers(text);
    (void)xrn::translate(polish(), text);
    auto rows = xrn::parse_catalog(text);
    if (rows) {
        const xrn::TranslationCatalog cat{std::move(*rows)};
        for (const auto& [source, translation] : cat.rows) {
            (void)xrn::translate(cat, source);
            (void)xrn::translate(cat, translation);
        }
    }
    return 0;
}

// web.conf reader: never crashes, and whatever parses is written and read
// back to the same record (the writer always writes auth_enabled, so the
// marker of an explicit line is set on the way back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xrn-runtime/config/web_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = xrn::parse_web_config_text("web.conf", text);
    if (!first) return 0;
    auto want = *first;
    want.auth_enabled_set = true;
    const auto again = xrn::parse_web_config_text("web.conf", xrn::format_web_config(*first));
    if (!again || !(*again == want)) std::abort();
    return 0;
}

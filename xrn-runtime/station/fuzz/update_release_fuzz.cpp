// Fuzzes the update check's reading of a release record, the one input the
// station takes from the internet. Whatever the feed answers, the check must
// end without fault, and whatever it stores must name a strictly newer
// version in the fixed shape the snapshot copies unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xrn-runtime/station/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)xrn::parse_version_triplet(body);
    auto text = xrn::update_text_from_release(body, "0.1.7", "xrn-terminal-linux-amd64.deb", 1);
    if (!text) return 0;
    constexpr std::string_view head = R"({"current":"0.1.7","latest":")";
    if (text->rfind(head, 0) != 0) std::abort();
    const std::size_t end = text->find('"', head.size());
    if (end == std::string::npos) std::abort();
    const auto latest = xrn::parse_version_triplet(std::string_view(*text).substr(head.size(), end - head.size()));
    if (!latest || !(*latest > std::array<std::uint32_t, 3>{0, 1, 7})) std::abort();
    return 0;
}

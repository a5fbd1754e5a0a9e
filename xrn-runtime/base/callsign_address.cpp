// Callsign <-> engine Address. Both directions go through parse_callsign, so
// a Callsign built by hand with lower case, blanks or an SSID above 15 never
// reaches the engine, and an Address always yields a canonical Callsign.
#include "xrn-runtime/base/callsign_address.h"

namespace xrn {

std::expected<Address, std::string> callsign_to_address(const Callsign& callsign) {
    auto checked = parse_callsign(fmt_callsign(callsign));
    if (!checked || *checked != callsign) {
        return std::unexpected(std::string(kInvalidCallsign));
    }
    auto address = ax25_address_new(callsign.call, callsign.ssid);
    if (!address) return std::unexpected(std::string(kInvalidCallsign));
    return *address;
}

std::expected<Callsign, std::string> callsign_from_address(const Address& address) {
    // Only trailing filler is dropped: a blank inside the name is refused.
    std::string call(address.name.begin(), address.name.end());
    while (!call.empty() && call.back() == ' ') call.pop_back();
    return parse_callsign(call + "-" + std::to_string(address.ssid));
}

}  // namespace xrn

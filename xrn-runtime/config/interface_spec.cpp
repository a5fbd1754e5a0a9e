// Endpoint texts of TNC interfaces. The three forms are told apart by their
// exact prefixes; anything without "ble:" or "serial:" is a TCP address.
#include "xrn-runtime/config/interface_spec.h"

#include <algorithm>

#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/ble_profile.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

// The prefixes are matched case-sensitively and written back unchanged, so reader and writer share
// these constants.
constexpr std::string_view kBlePrefix = "ble:";
constexpr std::string_view kSerialPrefix = "serial:";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Accepts "COM" followed by digits only, or a path longer than "/dev/". Bare "COM" and bare
// "/dev/" fail the size tests.
bool serial_device_is_valid(std::string_view device) {
    bool com = device.size() > 3 && device.starts_with("COM");
    if (com) {
        for (char c : device.substr(3)) com = com && c >= '0' && c <= '9';
    }
    const bool dev_path = device.size() > 5 && device.starts_with("/dev/");
    if (!com && !dev_path) return false;
    if (config_text::split_whitespace(device).size() != 1 ||
        config_text::trim(device).size() != device.size()) {
        return false;
    }
    // Walks the parts between slashes. "/dev/../x" gives "", "dev", "..", and is refused at the
    // third; the empty part before the leading slash passes. The last part sets start to size + 1,
    // which ends the loop.
    std::size_t start = 0;
    while (start <= device.size()) {
        std::size_t end = device.find('/', start);
        if (end == std::string_view::npos) end = device.size();
        const std::string_view part = device.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool interface_name_is_valid(std::string_view name) {
    if (name.empty() || name.size() > 16) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The prefixed forms must be tested first, because "ble:" and "serial:" hold a colon and would
// otherwise reach the host:port branch.
std::expected<InterfaceEndpoint, std::string> interface_spec_parse(std::string_view text) {
    if (text.starts_with(kBlePrefix)) {
        const std::string_view profile = text.substr(kBlePrefix.size());
        if (!ble_profile_is_valid(profile)) return fail("Invalid BLE profile");
        return InterfaceEndpoint{InterfaceTransport::ble, std::string(profile), 9600};
    }
    if (text.starts_with(kSerialPrefix)) {
        const std::string_view rest = text.substr(kSerialPrefix.size());
        // The last '@' splits off the baud rate, so a device path may hold one itself:
        // "/dev/a@b@9600" gives device "/dev/a@b" and 9600.
        const std::size_t at = rest.rfind('@');
        if (at == std::string_view::npos) return fail("Serial interface must be serial:COMx@baud");
        const std::string_view device = rest.substr(0, at);
        if (!serial_device_is_valid(device)) {
            return fail("Serial device must be a COM port name such as COM3");
        }
        const auto baud = parse_decimal_u64(rest.substr(at + 1));
        if (!baud || *baud > UINT32_MAX) return fail("Serial baud rate must be a supported number");
        // The rate must equal a table entry, not merely lie between the ends: 9600 passes, 14400
        // does not.
        if (std::find(kSerialBaudRates.begin(), kSerialBaudRates.end(), *baud) == kSerialBaudRates.end()) {
            return fail("Serial baud rate must be 1200-115200 from the supported list");
        }
        return InterfaceEndpoint{InterfaceTransport::serial, std::string(device),
                                 static_cast<std::uint32_t>(*baud)};
    }
    // Splitting at the last colon keeps earlier colons in the host part. A colon at index 0 means
    // an empty host, as in ":8001".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return fail("Interface endpoint must be host:port");
    const auto port = parse_decimal_u64(text.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) return fail("Interface endpoint must be host:port");
    // The whole text is kept, port included. The baud has no use here but takes part in
    // operator==, so it is set to the struct's default.
    return InterfaceEndpoint{InterfaceTransport::tcp, std::string(text), 9600};
}

// Puts back the prefix the parser removed: device "COM3" at 9600 becomes "serial:COM3@9600". TCP
// text was stored whole and is returned as it is.
std::string interface_endpoint_text(const InterfaceEndpoint& endpoint) {
    switch (endpoint.transport) {
        case InterfaceTransport::ble:
            return std::string(kBlePrefix) + endpoint.text;
        case InterfaceTransport::serial:
            return std::string(kSerialPrefix) + endpoint.text + "@" + std::to_string(endpoint.baud);
        case InterfaceTransport::tcp:
            break;
    }
    return endpoint.text;
}

}  // namespace xrn

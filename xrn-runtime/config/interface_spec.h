// TNC interface records and the endpoint text form.
//
// An endpoint is "host:port" (TCP), "serial:DEVICE@baud" (DEVICE is "COMn" or
// a path under /dev/) or "ble:PROFILE" (an inline "gatt:" profile or an
// absolute profile path). `interface_spec_parse` checks the text;
// `interface_endpoint_text` gives it back. The interface list itself is built
// by the station configuration parser. Pure functions; safe for concurrent
// use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"

namespace xrn {

enum class InterfaceTransport : std::uint8_t { tcp, ble, serial };

struct InterfaceEndpoint {
    InterfaceTransport transport = InterfaceTransport::tcp;
    // tcp: the whole "host:port"; ble: the profile after "ble:"; serial: the device.
    std::string text;
    std::uint32_t baud = 9600;  // used by serial only

    friend bool operator==(const InterfaceEndpoint&, const InterfaceEndpoint&) = default;
};

struct InterfaceConfig {
    std::string name;  // 1..16 of A-Z a-z 0-9 _; unique ignoring case
    InterfaceEndpoint endpoint;
    std::uint8_t kiss_port = 0;  // 0..15
    std::uint8_t priority = 100; // list order, lowest first
    bool enabled = true;
    std::string description;  // at most 60 characters, no control character
    bool beacon_enabled = true;
    std::vector<Callsign> beacon_path;  // at most 8
    std::optional<std::uint16_t> proxy_port;  // 1024..65535, unique over the list
    std::optional<std::array<std::uint8_t, 4>> proxy_lan;  // private IPv4 the proxy binds to

    friend bool operator==(const InterfaceConfig&, const InterfaceConfig&) = default;
};

inline constexpr std::array<std::uint32_t, 8> kSerialBaudRates = {1200,  2400,  4800,  9600,
                                                                   19200, 38400, 57600, 115200};

std::expected<InterfaceEndpoint, std::string> interface_spec_parse(std::string_view text);

// The inverse of interface_spec_parse: "host:port", "ble:..." or "serial:DEV@baud".
std::string interface_endpoint_text(const InterfaceEndpoint& endpoint);

// 1 to 16 ASCII letters, digits or '_' (interface and beacon profile names).
bool interface_name_is_valid(std::string_view name);

}  // namespace xrn

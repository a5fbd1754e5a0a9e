// The interface keys of station.conf, for the station configuration parser.
//
// The parser hands each `beacon_path`, `beacon_interfaces`,
// `beacon_interface_*`, `proxy_*` and `interface_*` line to the matching
// apply function, which checks it and records it in `InterfaceKeys`; after
// the last line `resolve_interfaces` builds the list (attaches proxies and
// beacon settings, runs the list checks) and `order_interfaces` sorts it.
// Internal to the configuration module.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/config/interface_spec.h"

namespace xrn::interface_keys {

struct BeaconInterfaces {
    bool all = false;
    std::vector<std::string> names;  // when not `all`; may hold empty entries
};

struct ProxySetting {
    std::string name;
    std::uint16_t port = 0;
    std::optional<std::array<std::uint8_t, 4>> lan;
};

struct BeaconProfile {
    std::string name;
    bool enabled = true;
    std::vector<Callsign> path;
};

struct InterfaceKeys {
    std::vector<InterfaceConfig> interfaces;  // file order
    std::optional<std::vector<Callsign>> beacon_path;
    std::optional<BeaconInterfaces> beacon_interfaces;
    std::vector<ProxySetting> proxies;
    std::vector<BeaconProfile> profiles;
};

inline constexpr std::string_view kInterfacePrefix = "interface_";
inline constexpr std::string_view kProxyPrefix = "proxy_";
inline constexpr std::string_view kBeaconProfilePrefix = "beacon_interface_";

using Status = std::expected<void, std::string>;

Status apply_beacon_path(InterfaceKeys& keys, std::string_view value);
Status apply_beacon_interfaces(InterfaceKeys& keys, std::string_view value);
Status apply_beacon_profile(InterfaceKeys& keys, std::string_view key, std::string_view value);
Status apply_proxy(InterfaceKeys& keys, std::string_view key, std::string_view value);
Status apply_interface_line(InterfaceKeys& keys, std::string_view key, std::string_view value);

// The list steps, in order: the interface made from `tnc`/`kiss_port` when no
// interface line was read, the count, unique names and serial devices, the
// beacon_interfaces entries, proxies and beacon settings, unknown proxies,
// the local loop, unknown beacon profiles.
std::expected<std::vector<InterfaceConfig>, std::string> resolve_interfaces(InterfaceKeys keys,
                                                                            std::string_view tnc,
                                                                            std::uint8_t kiss_port);

// Stable sort by priority, lowest first.
void order_interfaces(std::vector<InterfaceConfig>& interfaces);

// The writer's lines for one interface, each ended by LF.
std::string format_interface_lines(const InterfaceConfig& interface);

}  // namespace xrn::interface_keys

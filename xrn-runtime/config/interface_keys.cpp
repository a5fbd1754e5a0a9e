// Interface keys of station.conf. The keys may come in any order, so proxies
// and beacon profiles are kept in pools and matched to interfaces by name
// only after the last line; whatever is left in a pool names no interface.
#include "xrn-runtime/config/interface_keys.h"

#include <algorithm>

#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn::interface_keys {
namespace {

namespace ct = config_text;

// The result converts to any std::expected whose error is a string, so functions with different
// value types can share it.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Takes off every leading copy of the prefix, not just one. The prefix must not be empty, or the
// loop would never end.
std::string_view strip_repeated(std::string_view key, std::string_view prefix) {
    while (key.starts_with(prefix)) key.remove_prefix(prefix.size());
    return key;
}

// An empty value gives an empty path, which is valid. The length is tested after all parts are
// parsed, so a bad callsign is reported before a path that is too long.
std::expected<std::vector<Callsign>, std::string> parse_path(std::string_view value) {
    const auto parts = ct::split_whitespace(value);
    std::vector<Callsign> path;
    for (const auto part : parts) {
        auto call = parse_callsign(part);
        if (!call) return std::unexpected(call.error());
        path.push_back(std::move(*call));
    }
    if (path.size() > 8) return fail("Beacon path allows at most 8 digipeaters");
    return path;
}

bool is_private_ipv4(const std::array<std::uint8_t, 4>& ip) {
    // The mask keeps the high four bits, which covers 172.16 to 172.31: 31 & 0xF0 is 16, while 32
    // & 0xF0 is 32 and fails.
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

}  // namespace

Status apply_beacon_path(InterfaceKeys& keys, std::string_view value) {
    auto path = parse_path(value);
    if (!path) return std::unexpected(path.error());
    // Reached only after a successful parse. A repeated line replaces the earlier path, and a bad
    // one leaves it as it was.
    keys.beacon_path = std::move(*path);
    return {};
}

// Stores one of three settings that resolve_interfaces tells apart: all interfaces, a list of
// names, or, for an empty value, a list with no names, which selects none. Without the key the
// optional stays unset, which means something else again. Names are not checked here, since their
// interface lines may come later.
Status apply_beacon_interfaces(InterfaceKeys& keys, std::string_view value) {
    BeaconInterfaces setting;
    if (ct::ascii_iequal(value, "all")) {
        setting.all = true;
    } else if (!value.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            // Empty entries are kept: "a,,b" gives three names, and the middle one later fails as
            // an unknown interface.
            setting.names.emplace_back(
                ct::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    keys.beacon_interfaces = std::move(setting);
    return {};
}

// The value is "enabled[,path]", split at the first comma only. With no comma the whole value is
// the flag and the path is empty.
Status apply_beacon_profile(InterfaceKeys& keys, std::string_view key, std::string_view value) {
    const std::string_view name = strip_repeated(key, kBeaconProfilePrefix);
    if (!interface_name_is_valid(name)) return fail("Invalid beacon interface name");
    const std::size_t comma = value.find(',');
    const auto enabled = parse_true_false(value.substr(0, comma));
    if (!enabled) return fail("Beacon interface enabled must be true/false");
    auto path = parse_path(comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1));
    if (!path) return std::unexpected(path.error());
    // Names are compared without regard to ASCII case, as in resolve_interfaces, where a second
    // profile for the same interface would otherwise be left in the pool.
    for (const auto& p : keys.profiles) {
        if (ct::ascii_iequal(p.name, name)) return fail("Duplicate beacon interface profile");
    }
    keys.profiles.push_back(BeaconProfile{std::string(name), *enabled, std::move(*path)});
    return {};
}

Status apply_proxy(InterfaceKeys& keys, std::string_view key, std::string_view value) {
    // Removes the prefix once by its length without looking at it, so the caller must pass a key
    // that starts with kProxyPrefix. The name is not validated here; one that fits no interface is
    // reported by resolve_interfaces.
    const std::string_view name = key.substr(kProxyPrefix.size());
    const std::size_t comma = value.find(',');
    ProxySetting proxy;
    proxy.name = std::string(name);
    if (comma != std::string_view::npos) {
        // The address is optional, but once there is a comma it must be valid; "8001," is refused.
        // It is checked before the port, so its error comes first when both are wrong.
        const auto ip = ct::parse_ipv4(value.substr(comma + 1));
        if (!ip || !is_private_ipv4(*ip)) return fail("TNC Proxy: private LAN IPv4 required");
        proxy.lan = *ip;
    }
    const auto port = parse_decimal_u64(value.substr(0, comma));
    if (!port || *port < 1024 || *port > 65535) return fail("TNC Proxy: TCP port 1024-65535");
    proxy.port = static_cast<std::uint16_t>(*port);
    for (const auto& p : keys.proxies) {
        if (ct::ascii_iequal(p.name, name)) return fail("Duplicate TNC Proxy");
    }
    keys.proxies.push_back(std::move(proxy));
    return {};
}

// Reads one interface and appends it without comparing it to earlier ones; unique names and serial
// devices are checked in resolve_interfaces. Fields left out at the end keep the defaults of
// InterfaceConfig.
Status apply_interface_line(InterfaceKeys& keys, std::string_view key, std::string_view value) {
    const std::string_view name = strip_repeated(key, kInterfacePrefix);
    if (!interface_name_is_valid(name)) {
        return fail("Interface name must be 1-16 ASCII letters, digits or _");
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at the first four commas at most, so the fifth field may contain commas itself: in
    // "E,0,10,true,Mast, north" the description is "Mast, north".
    while (parts.size() < 4) {
        const std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) break;
        parts.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(value.substr(start));
    for (auto& part : parts) part = ct::trim(part);
    if (parts.size() < 2) {
        return fail("Interface value must be endpoint,kiss_port[,priority[,enabled[,description]]]");
    }
    InterfaceConfig iface;
    iface.name = std::string(name);
    const auto kiss = parse_decimal_u64(parts[1]);
    if (!kiss || *kiss > 15) return fail("KISS port must be 0-15");
    iface.kiss_port = static_cast<std::uint8_t>(*kiss);
    if (parts.size() > 2) {
        const auto priority = parse_decimal_u64(parts[2]);
        if (!priority || *priority > 255) return fail("Interface priority must be 0-255");
        iface.priority = static_cast<std::uint8_t>(*priority);
    }
    if (parts.size() > 3) {
        const auto enabled = parse_true_false(parts[3]);
        if (!enabled) return fail("Interface enabled must be true/false");
        iface.enabled = *enabled;
    }
    if (parts.size() > 4) {
        // Counts characters, not bytes, so 60 two-byte letters fit although they take 120 bytes.
        if (ct::char_count(parts[4]) > 60 || ct::has_control_char(parts[4])) {
            return fail("Interface description must be at most 60 characters");
        }
        iface.description = std::string(parts[4]);
    }
    auto endpoint = interface_spec_parse(parts[0]);
    if (!endpoint) return std::unexpected(endpoint.error());
    iface.endpoint = std::move(*endpoint);
    keys.interfaces.push_back(std::move(iface));
    return {};
}

// Takes the keys by value because it uses them up: each proxy or profile that finds its interface
// is erased from its pool, and what remains is an error. Names must be proved unique before that,
// since each search stops at the first match.
std::expected<std::vector<InterfaceConfig>, std::string> resolve_interfaces(InterfaceKeys keys,
                                                                            std::string_view tnc,
                                                                            std::uint8_t kiss_port) {
    auto& list = keys.interfaces;
    // The made-up interface joins the list before any matching, so proxy, profile and
    // beacon_interfaces entries can refer to it as "default".
    if (list.empty()) {
        // Files from before named interfaces: `tnc` is taken as it stands.
        InterfaceConfig iface;
        iface.name = "default";
        iface.endpoint = InterfaceEndpoint{InterfaceTransport::tcp, std::string(tnc), 9600};
        iface.kiss_port = kiss_port;
        list.push_back(std::move(iface));
    }
    if (list.size() > 10) return fail("At most 10 TNC interfaces are supported");

    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (ct::ascii_iequal(list[i].name, list[j].name)) return fail("Interface names must be unique");
        }
        for (std::size_t j = 0; j < i; ++j) {
            // Only transport and text are compared, with case ignored, so "COM3" and "com3" count
            // as one device even if the rest of the endpoint differs.
            if (list[i].endpoint.transport == InterfaceTransport::serial &&
                list[j].endpoint.transport == InterfaceTransport::serial &&
                ct::ascii_upper(list[i].endpoint.text) == ct::ascii_upper(list[j].endpoint.text)) {
                return fail("A serial COM device can only be assigned to one TNC interface");
            }
        }
    }

    if (keys.beacon_interfaces && !keys.beacon_interfaces->all) {
        auto& names = keys.beacon_interfaces->names;
        std::vector<std::size_t> seen;
        for (auto& entry : names) {
            const auto it = std::find_if(list.begin(), list.end(),
                                         [&](const InterfaceConfig& c) { return ct::ascii_iequal(c.name, entry); });
            if (it == list.end()) return fail("beacon_interfaces contains an unknown interface");
            // Replaces the operator's spelling with the interface's own, so the names kept from
            // here on agree with the list.
            entry = it->name;
            // Duplicates are found by position in the list, so "vhf,VHF" is caught as the same
            // interface twice.
            const auto index = static_cast<std::size_t>(it - list.begin());
            if (std::find(seen.begin(), seen.end(), index) != seen.end()) {
                return fail("beacon_interfaces contains a duplicate interface");
            }
            seen.push_back(index);
        }
    }

    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& iface = list[i];
        const auto proxy = std::find_if(keys.proxies.begin(), keys.proxies.end(),
                                        [&](const ProxySetting& p) { return ct::ascii_iequal(p.name, iface.name); });
        if (proxy != keys.proxies.end()) {
            // Looking back at earlier interfaces is enough, as each pair is compared when the
            // later one gets its port. An interface without a proxy has an empty optional, which
            // equals no port.
            for (std::size_t j = 0; j < i; ++j) {
                if (list[j].proxy_port == proxy->port) return fail("TNC Proxy: duplicate TCP port");
            }
            iface.proxy_port = proxy->port;
            iface.proxy_lan = proxy->lan;
            // Must come after the last use of the iterator, because erase invalidates it.
            keys.proxies.erase(proxy);
        }
        // A profile of its own overrides both general beacon keys. Without one, beacon_path alone
        // turns beacons on for every such interface, and beacon_interfaces limits that to the
        // listed names. If neither key is given, the defaults of InterfaceConfig stay.
        const auto profile = std::find_if(keys.profiles.begin(), keys.profiles.end(),
                                          [&](const BeaconProfile& p) { return ct::ascii_iequal(p.name, iface.name); });
        if (profile != keys.profiles.end()) {
            iface.beacon_enabled = profile->enabled;
            iface.beacon_path = std::move(profile->path);
            keys.profiles.erase(profile);
        } else if (keys.beacon_path || keys.beacon_interfaces) {
            iface.beacon_path = keys.beacon_path.value_or(std::vector<Callsign>{});
            if (!keys.beacon_interfaces || keys.beacon_interfaces->all) {
                iface.beacon_enabled = true;
            } else {
                const auto& names = keys.beacon_interfaces->names;
                iface.beacon_enabled = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                    return ct::ascii_iequal(n, iface.name);
                });
            }
        }
    }

    if (!keys.proxies.empty()) return fail("TNC Proxy: unknown interface");

    const bool any_proxy = std::any_of(list.begin(), list.end(),
                                       [](const InterfaceConfig& c) { return c.proxy_port.has_value(); });
    if (any_proxy) {
        for (const auto& iface : list) {
            if (iface.endpoint.transport != InterfaceTransport::tcp) continue;
            const std::string_view text = iface.endpoint.text;
            const std::size_t colon = text.rfind(':');
            // An endpoint made from an unchecked `tnc` text may have no colon or no numeric port;
            // it is passed over here, not reported.
            if (colon == std::string_view::npos) continue;
            const std::string_view host = text.substr(0, colon);
            const auto port = parse_decimal_u64(text.substr(colon + 1));
            if (!port) continue;
            bool local = ct::ascii_iequal(host, "localhost") || host.starts_with("127.") || host == "0.0.0.0";
            for (const auto& other : list) {
                // A LAN address given to any proxy counts as this machine, not just the one on the
                // same interface.
                if (other.proxy_lan && host == ct::format_ipv4(*other.proxy_lan)) local = true;
            }
            if (!local) continue;
            for (const auto& other : list) {
                if (other.proxy_port && *other.proxy_port == *port) return fail("TNC Proxy: local TNC loop");
            }
        }
    }

    if (!keys.profiles.empty()) return fail("beacon_interface_ contains an unknown interface");
    // The explicit move is needed: list is a reference into the parameter, so a plain return would
    // copy the vector.
    return std::move(list);
}

void order_interfaces(std::vector<InterfaceConfig>& interfaces) {
    // A lower number comes first. The stable sort keeps interfaces of equal priority in the order
    // they had.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const InterfaceConfig& a, const InterfaceConfig& b) { return a.priority < b.priority; });
}

// Writes lines that the apply functions above read back. All five interface fields are written, so
// commas in the description stay behind the fourth separator. The profile line is always written,
// even for a disabled beacon, so on reading it decides the beacon settings whatever the general
// keys say.
std::string format_interface_lines(const InterfaceConfig& iface) {
    std::string out;
    out += kInterfacePrefix;
    out += iface.name;
    out += '=';
    out += interface_endpoint_text(iface.endpoint);
    // to_string also matters for the type: kiss_port is a std::uint8_t, and appending it directly
    // would add one raw character, not its digits.
    out += ',' + std::to_string(iface.kiss_port);
    out += ',' + std::to_string(iface.priority);
    out += iface.enabled ? ",true," : ",false,";
    out += iface.description;
    out += '\n';
    if (iface.proxy_port) {
        out += kProxyPrefix;
        out += iface.name;
        out += '=' + std::to_string(*iface.proxy_port);
        if (iface.proxy_lan) out += ',' + ct::format_ipv4(*iface.proxy_lan);
        out += '\n';
    }
    out += kBeaconProfilePrefix;
    out += iface.name;
    // An empty path leaves "=false," or "=true,", which apply_beacon_profile reads as a flag with
    // no digipeaters.
    out += iface.beacon_enabled ? "=true," : "=false,";
    for (std::size_t i = 0; i < iface.beacon_path.size(); ++i) {
        if (i) out += ' ';
        out += fmt_callsign(iface.beacon_path[i]);
    }
    out += '\n';
    return out;
}

}  // namespace xrn::interface_keys

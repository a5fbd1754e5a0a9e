// Web settings (web.conf): listener address, token file, operator login,
// presence, statistics switches and the MQTT group.
//
// Unlike station.conf, a later line overrides an earlier one and only a line
// that begins with '#' is a comment. Every error names the file and line:
// "PATH:LINE: text". One UTF-8 byte-order mark at the start is skipped.
// The MQTT settings and `bind`/`token_file` are only kept and written back.
// The reader never writes; saving is the caller's, through
// save_file_atomically. Pure functions except parse_web_config, which reads
// one file; safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

// An IPv4 or IPv6 address with a port. For IPv4 only the first 4 bytes count
// (the others stay zero).
struct WebBindAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> ip{127, 0, 0, 1};
    std::uint16_t port = 8080;

    friend bool operator==(const WebBindAddress&, const WebBindAddress&) = default;
};

struct WebConfig {
    WebBindAddress bind;
    std::optional<std::string> token_file;  // no ".." component
    bool auth_enabled = false;
    bool auth_enabled_set = false;  // the file read held an auth_enabled line; not written
    std::string presence_mode = "auto";  // "auto", "always" or "dnd"
    bool presence_bar_enabled = false;
    std::uint8_t absence_profile = 2;   // 1..4
    std::uint64_t heartbeat_timeout = 90;  // seconds, 15..3600
    bool statistics_enabled = false;
    std::optional<std::uint64_t> statistics_retention_days;  // 1..3650; absent = continuous
    bool mqtt_enabled = false;
    std::string mqtt_broker;
    std::string mqtt_username;
    bool mqtt_tls = false;
    std::string mqtt_client_id = "corvanth-station";
    std::string mqtt_topic_prefix = "corvanth";
    std::string mqtt_discovery_topic = "homeassistant";
    bool mqtt_discovery_enabled = true;

    friend bool operator==(const WebConfig&, const WebConfig&) = default;
};

WebConfig web_config_default();

// Defaults when the path's metadata cannot be read; read failures give
// "PATH: <system error>".
std::expected<WebConfig, std::string> parse_web_config(const std::string& path);

// The same rules over text already read; `path` only words the errors.
std::expected<WebConfig, std::string> parse_web_config_text(std::string_view path, std::string_view text);

// 17 key=value lines, each ended by LF; no comment.
std::string format_web_config(const WebConfig& config);

// "a.b.c.d:port" or "[v6]:port".
std::optional<WebBindAddress> parse_web_bind(std::string_view text);
std::string format_web_bind(const WebBindAddress& bind);

}  // namespace xrn

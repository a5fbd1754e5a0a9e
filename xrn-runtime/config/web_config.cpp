// web.conf reader and writer. Each line is applied as it comes, so the last
// occurrence of a key wins; errors carry the file's path and the line number
// (counted over every line, comments and blank lines included).
#include "xrn-runtime/config/web_config.h"

#include <algorithm>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {
namespace {

namespace ct = config_text;

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// The error texts of one line: "PATH:LINE: text".
struct LineErrors {
    std::string_view path;
    std::size_t line;
    std::unexpected<std::string> operator()(std::string_view text) const {
        return std::unexpected(settings_line_error(path, line, text));
    }
};

std::expected<void, std::string> apply_key(WebConfig& c, std::string_view key, std::string_view value,
                                           const LineErrors& err) {
    auto boolean = [&](bool& out, std::string_view message) -> std::expected<void, std::string> {
        const auto v = parse_true_false(value);
        if (!v) return err(message);
        out = *v;
        return {};
    };
    if (key == "bind") {
        const auto bind = parse_web_bind(value);
        if (!bind) return err("invalid bind address");
        c.bind = *bind;
        return {};
    }
    if (key == "token_file") {
        if (value.empty()) return {};
        if (has_parent_component(value)) return err("token_file cannot contain '..'");
        c.token_file = std::string(value);
        return {};
    }
    if (key == "auth_enabled") {
        auto r = boolean(c.auth_enabled, "auth_enabled must be true/false");
        if (r) c.auth_enabled_set = true;
        return r;
    }
    if (key == "presence_mode") {
        if (value != "auto" && value != "always" && value != "dnd") return err("invalid presence_mode");
        c.presence_mode = std::string(value);
        return {};
    }
    if (key == "presence_bar_enabled") return boolean(c.presence_bar_enabled, "presence_bar_enabled must be true/false");
    if (key == "absence_profile") {
        const auto n = parse_decimal_u64(value);
        if (!n || *n > 255) return err("invalid absence_profile");
        if (*n == 0 || *n > 4) return err("absence_profile must be 1..4");
        c.absence_profile = static_cast<std::uint8_t>(*n);
        return {};
    }
    if (key == "heartbeat_timeout") {
        const auto n = parse_decimal_u64(value);
        if (!n) return err(kWebErrHeartbeat);
        c.heartbeat_timeout = std::clamp<std::uint64_t>(*n, 15, 3600);
        return {};
    }
    if (key == "statistics_enabled") return boolean(c.statistics_enabled, kWebErrStatisticsEnabled);
    if (key == "statistics_retention_days") {
        if (value == "continuous" || value.empty()) {
            c.statistics_retention_days.reset();
            return {};
        }
        const auto n = parse_decimal_u64(value);
        if (!n) return err(kWebErrRetention);
        c.statistics_retention_days = std::clamp<std::uint64_t>(*n, 1, 3650);
        return {};
    }
    if (key == "mqtt_enabled") return boolean(c.mqtt_enabled, kWebErrMqttEnabled);
    if (key == "mqtt_broker") {
        c.mqtt_broker = std::string(value);
        return {};
    }
    if (key == "mqtt_username") {
        c.mqtt_username = std::string(value);
        return {};
    }
    if (key == "mqtt_tls") return boolean(c.mqtt_tls, kWebErrMqttTls);
    if (key == "mqtt_client_id") {
        c.mqtt_client_id = std::string(value);
        return {};
    }
    if (key == "mqtt_topic_prefix") {
        c.mqtt_topic_prefix = std::string(value);
        return {};
    }
    if (key == "mqtt_discovery_topic") {
        c.mqtt_discovery_topic = std::string(value);
        return {};
    }
    if (key == "mqtt_discovery_enabled") return boolean(c.mqtt_discovery_enabled, kWebErrMqttDiscovery);
    return err("unknown web setting " + std::string(key));
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

WebConfig web_config_default() { return WebConfig{}; }

std::optional<WebBindAddress> parse_web_bind(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    WebBindAddress bind;
    bind.port = *port;
    bind.ip = {};
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto ip = ct::parse_ipv6(host.substr(1, host.size() - 2));
        if (!ip) return std::nullopt;
        bind.ipv6 = true;
        bind.ip = *ip;
        return bind;
    }
    const auto ip = ct::parse_ipv4(host);
    if (!ip) return std::nullopt;
    std::copy(ip->begin(), ip->end(), bind.ip.begin());
    return bind;
}

std::string format_web_bind(const WebBindAddress& bind) {
    std::string out;
    if (bind.ipv6) {
        out = "[" + ct::format_ipv6(bind.ip) + "]";
    } else {
        out = ct::format_ipv4({bind.ip[0], bind.ip[1], bind.ip[2], bind.ip[3]});
    }
    return out + ":" + std::to_string(bind.port);
}

std::expected<WebConfig, std::string> parse_web_config_text(std::string_view path, std::string_view text) {
    text = ct::skip_utf8_bom(text);
    if (!utf8_is_valid(text)) return std::unexpected(std::string(path) + ": stream did not contain valid UTF-8");
    WebConfig config = web_config_default();
    const auto lines = ct::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = ct::trim(lines[i]);
        if (line.empty() || line.front() == '#') continue;
        const LineErrors err{path, i + 1};
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return err("expected key=value");
        const auto applied =
            apply_key(config, ct::trim(line.substr(0, eq)), ct::trim(line.substr(eq + 1)), err);
        if (!applied) return std::unexpected(applied.error());
    }
    return config;
}

std::expected<WebConfig, std::string> parse_web_config(const std::string& path) {
    if (!fsio::path_exists(path)) return web_config_default();
    auto text = fsio::read_file(path);
    if (!text) return std::unexpected(path + ": " + text.error().text);
    return parse_web_config_text(path, *text);
}

std::string format_web_config(const WebConfig& c) {
    std::string out;
    auto line = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    line("bind", format_web_bind(c.bind));
    line("token_file", c.token_file.value_or(""));
    line("auth_enabled", bool_text(c.auth_enabled));
    line("presence_mode", c.presence_mode);
    line("presence_bar_enabled", bool_text(c.presence_bar_enabled));
    line("absence_profile", std::to_string(c.absence_profile));
    line("heartbeat_timeout", std::to_string(c.heartbeat_timeout));
    line("statistics_enabled", bool_text(c.statistics_enabled));
    line("statistics_retention_days",
         c.statistics_retention_days ? std::to_string(*c.statistics_retention_days) : "continuous");
    line("mqtt_enabled", bool_text(c.mqtt_enabled));
    line("mqtt_broker", c.mqtt_broker);
    line("mqtt_username", c.mqtt_username);
    line("mqtt_tls", bool_text(c.mqtt_tls));
    line("mqtt_client_id", c.mqtt_client_id);
    line("mqtt_topic_prefix", c.mqtt_topic_prefix);
    line("mqtt_discovery_topic", c.mqtt_discovery_topic);
    line("mqtt_discovery_enabled", bool_text(c.mqtt_discovery_enabled));
    return out;
}

}  // namespace xrn

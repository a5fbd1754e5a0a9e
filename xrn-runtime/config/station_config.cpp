// station.conf reader and writer.
//
// The reader works in three passes over one record: every line is applied in
// file order (key dispatch in a fixed order, so a fixed key always wins over
// a prefix), then the cross-key checks run in a fixed order, then the
// interface list is ordered. The first error ends the parse; no partial
// record escapes.
#include "xrn-runtime/config/station_config.h"

#include <algorithm>
#include <set>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/config/interface_keys.h"

namespace xrn {
namespace {

namespace ct = config_text;
namespace ik = interface_keys;
using Status = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Joins a key and a message part, in whichever order the caller's wording needs.
std::unexpected<std::string> fail2(std::string_view a, std::string_view b) {
    std::string text(a);
    text += b;
    return std::unexpected(std::move(text));
}

// Working record of one parse. The configuration starts from the defaults, so a key that does not
// occur in the text keeps its default value.
struct ParseState {
    StationConfig config = station_config_default();
    // Interface, proxy and beacon lines gather here, because they can refer to each other and are
    // only joined after the last line.
    ik::InterfaceKeys interface_keys;
    // Tells an absent ax25_modulo_128 from one explicitly set to false; the bool in the
    // configuration cannot show the difference.
    bool modulo_seen = false;
};

// On a bad value `out` is left untouched and the error names the key.
Status read_bool(std::string_view key, std::string_view value, bool& out) {
    const auto v = parse_true_false(value);
    if (!v) return fail2(key, " must be true/false");
    out = *v;
    return {};
}

// Only turns the text into a number. Each caller applies its own range, and must do so before
// narrowing the result to a smaller type.
std::expected<std::uint64_t, std::string> read_number(std::string_view key, std::string_view value) {
    const auto v = parse_decimal_u64(value);
    if (!v) return fail2("Invalid number for ", key);
    return *v;
}

// Checks a 4 or 6 character locator: two letters A-R, two digits, then optionally two letters A-X,
// in either case. "JO92aa" passes; "SO92" fails because S lies beyond R.
bool locator_is_valid(std::string_view loc) {
    if (loc.size() != 4 && loc.size() != 6) return false;
    auto letter_upto = [](char c, char last) {
        // Adding 'a' - 'A' shifts the upper limit to lower case, so 'R' also bounds the range a to
        // r.
        return (c >= 'A' && c <= last) || (c >= 'a' && c <= last + ('a' - 'A'));
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter_upto(loc[0], 'R') || !letter_upto(loc[1], 'R') || !digit(loc[2]) || !digit(loc[3])) return false;
    // The size test comes first so that loc[4] and loc[5] are not read from a 4 character locator.
    return loc.size() == 4 || (letter_upto(loc[4], 'X') && letter_upto(loc[5], 'X'));
}

// Lower case letters and '-' only, so "pt-br" passes and "pt-BR" does not.
bool language_is_valid(std::string_view code) {
    if (code.empty() || code.size() > 16) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// An empty name is accepted, which lets the key be present without a value. Slashes are outside
// the allowed set, so the name cannot contain a directory part; "." and ".." consist of allowed
// characters and need their own test.
bool token_file_is_valid(std::string_view name) {
    if (name.empty()) return true;
    if (name.size() > 80 || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

// `from` must not be empty, since an empty pattern matches at every position and the loop would
// not end. Moving past the inserted text keeps a replacement from being searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// One channel of one kind, or of a pair of kinds for the "connection_" and
// "tnc_" group forms.
Status apply_notification(NotificationSettings& settings, std::string_view key, std::string_view value) {
    // 13 is the length of "notification_". Both "in-app" and "in_app" are read; after this step
    // only the underscore form has to be matched.
    const std::string rest = replace_all(std::string(key.substr(13)), "in-app", "in_app");
    std::vector<NotificationKind> kinds;
    std::string_view channel;
    // `r` and `channel` are views into `rest`, which therefore has to stay alive and unchanged
    // until the function returns.
    const std::string_view r = rest;
    if (r.starts_with("connection_")) {
        kinds = {NotificationKind::incoming_connection, NotificationKind::outgoing_connection};
        channel = r.substr(11);
    } else if (r.starts_with("tnc_") && !r.starts_with("tnc_connected_") && !r.starts_with("tnc_disconnected_")) {
        // "tnc_sound" arrives here and sets both kinds. "tnc_connected_sound" also starts with
        // "tnc_" but names a single kind, so the condition leaves it to the table search below.
        kinds = {NotificationKind::tnc_connected, NotificationKind::tnc_disconnected};
        channel = r.substr(4);
    } else {
        for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
            const std::string_view name = kNotificationKindNames[i];
            // The name must be followed by '_' and the size test guards that read. For
            // "mailbox_sound" the name takes 7 characters, r[7] is '_', and the channel is
            // "sound".
            if (r.size() > name.size() && r.starts_with(name) && r[name.size()] == '_') {
                kinds = {static_cast<NotificationKind>(i)};
                channel = r.substr(name.size() + 1);
                break;
            }
        }
        if (kinds.empty()) return fail2("Invalid notification setting: ", key);
    }
    // A pointer to member lets the three on/off channels share one value check and one assignment
    // loop. The sound channel holds a number, so it is handled and returned separately.
    bool NotificationChannels::*flag = nullptr;
    if (channel == "in_app") {
        flag = &NotificationChannels::in_app;
    } else if (channel == "native") {
        flag = &NotificationChannels::native;
    } else if (channel == "telegram") {
        flag = &NotificationChannels::telegram;
    } else if (channel == "sound") {
        const auto tones = parse_decimal_u64(value);
        if (!tones || *tones > 3) return fail2(key, " must be 0-3");
        for (auto kind : kinds) settings[kind].sound = static_cast<std::uint8_t>(*tones);
        return {};
    } else {
        return fail2("Invalid notification setting: ", key);
    }
    const auto on = parse_true_false(value);
    if (!on) return fail2(key, " must be true/false");
    // The value has been checked by now, so a pair of kinds is never left half changed. A group
    // key and a single-kind key count as different keys in the duplicate check; when both occur,
    // the later line wins for the kind they share.
    for (auto kind : kinds) settings[kind].*flag = *on;
    return {};
}

// An empty value clears the callsign. A callsign that does not parse leaves the old value in place
// and passes the parser's message on.
Status apply_callsign(std::optional<Callsign>& out, std::string_view value) {
    if (value.empty()) {
        out.reset();
        return {};
    }
    auto call = parse_callsign(value);
    if (!call) return std::unexpected(call.error());
    out = std::move(*call);
    return {};
}

// Key dispatch, in the order the keys are tested.
Status apply_key(ParseState& st, std::string_view key, std::string_view value) {
    StationConfig& c = st.config;
    // These keys are accepted and their values ignored. The test has to come before the general
    // "notification_" prefix, because "winlink" is not in the kind table and apply_notification
    // would refuse it.
    if (key == "notification_winlink_in_app" || key == "notification_winlink_in-app" ||
        key == "notification_winlink_native" || key == "notification_winlink_telegram" ||
        key == "notification_winlink_sound") {
        return {};
    }
    if (key.starts_with("notification_")) return apply_notification(c.notifications, key, value);
    if (key == "myname") {
        // The limit counts bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
        // than 80 characters.
        if (value.size() > 80 || ct::has_control_char(value)) return fail("Operator name must be at most 80 bytes");
        c.myname = std::string(value);
        return {};
    }
    if (key == "locator") {
        if (!value.empty() && !locator_is_valid(value)) {
            return fail("Locator must use Maidenhead form such as JO92aa");
        }
        // The locator is stored in upper case whatever the input used; an empty value clears it.
        c.locator = ct::ascii_upper(value);
        return {};
    }
    if (key == "check_updates") return read_bool(key, value, c.check_updates);
    if (key == "welcome_enabled") return read_bool(key, value, c.welcome_enabled);
    if (key == "goodbye_enabled") return read_bool(key, value, c.goodbye_enabled);
    if (key == "remote_commands") return read_bool(key, value, c.remote_commands);
    if (key == "beacon_enabled") return read_bool(key, value, c.beacon_enabled);
    if (key == "digipeat_enabled") return read_bool(key, value, c.digipeat_enabled);
    if (key == "beacon_seconds") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        // The value is in seconds while the message speaks of minutes. Values from 10 to 599 are
        // accepted and raised to 600, so 300 is stored as 600; 86400 seconds is the 1440 minute
        // limit.
        if (*n < 10 || *n > 86400) return fail("Beacon interval must be 10-1440 minutes");
        c.beacon_seconds = std::max<std::uint64_t>(*n, 600);
        return {};
    }
    // Unlike the station and mailbox callsigns, the destination is a plain Callsign with no unset
    // state, so there is no branch that clears it.
    if (key == "beacon_to") {
        auto call = parse_callsign(value);
        if (!call) return std::unexpected(call.error());
        c.beacon_to = std::move(*call);
        return {};
    }
    if (key == "beacon_path") return ik::apply_beacon_path(st.interface_keys, value);
    if (key == "beacon_interfaces") return ik::apply_beacon_interfaces(st.interface_keys, value);
    // "beacon_interfaces" does not match this prefix, since it has an 's' where the prefix has
    // '_'.
    if (key.starts_with(ik::kBeaconProfilePrefix)) return ik::apply_beacon_profile(st.interface_keys, key, value);
    if (key == "language") {
        if (!language_is_valid(value)) return fail("Invalid language code");
        c.language = std::string(value);
        return {};
    }
    // The size is range-checked but not stored, so a bad value still ends the parse although a
    // good one leaves no trace in the configuration.
    if (key == "font_size") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        if (*n < 6 || *n > 36) return fail("font_size must be 6-36 points");
        return {};
    }
    if (key == "callsign") return apply_callsign(c.callsign, value);
    // Kept as text without a check here; it is handed to resolve_interfaces together with
    // kiss_port after the last line.
    if (key == "tnc") {
        c.tnc = std::string(value);
        return {};
    }
    if (key == "kiss_port") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        if (*n > 15) return fail("kiss_port must be 0-15");
        c.kiss_port = static_cast<std::uint8_t>(*n);
        return {};
    }
    // No range check at this point: the limits of t3_ms depend on t1_ms, and the two lines may
    // come in either order. parse_config checks both afterwards.
    if (key == "t1_ms" || key == "t3_ms") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        (key == "t1_ms" ? c.t1_ms : c.t3_ms) = *n;
        return {};
    }
    if (key == "retries") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        if (*n < 1 || *n > 30) return fail("retries must be 1-30");
        c.retries = static_cast<std::uint8_t>(*n);
        return {};
    }
    if (key == "paclen") {
        const auto n = read_number(key, value);
        if (!n) return std::unexpected(n.error());
        if (*n < 1 || *n > 256) return fail("paclen must be 1-256");
        c.paclen = *n;
        return {};
    }
    if (key == "accept_incoming") return read_bool(key, value, c.accept_incoming);
    if (key == "ax25_autonegotiation") return read_bool(key, value, c.ax25_autonegotiation);
    if (key == "ax25_modulo_128") {
        // Set even when the value is false, because an explicit false must not be replaced by the
        // autonegotiation setting at the end of the parse.
        st.modulo_seen = true;
        return read_bool(key, value, c.ax25_modulo_128);
    }
    if (key == "mail_beacon") return read_bool(key, value, c.mail_beacon);
    if (key == "mail_beacon_on_new") return read_bool(key, value, c.mail_beacon_on_new);
    if (key == "mail_beacon_header") {
        std::string_view header = value;
        while (header.ends_with(':')) header.remove_suffix(1);
        // Trailing colons go first, then surrounding blanks, and any colon still left is refused.
        // "Mail for::" becomes "Mail for"; "Mail: :" loses only its last colon, trims to "Mail:"
        // and fails.
        header = ct::trim(header);
        if (header.empty() || header.size() > 64 || header.find(':') != std::string_view::npos ||
            ct::has_control_char(header)) {
            return fail("Invalid Mail Beacon header");
        }
        c.mail_beacon_header = std::string(header);
        return {};
    }
    if (key == "mailbox_enabled") return read_bool(key, value, c.mailbox_enabled);
    if (key == "mailbox_callsign") return apply_callsign(c.mailbox_callsign, value);
    if (key == "yapp_enabled") return read_bool(key, value, c.yapp_enabled);
    if (key == "yapp_auto_receive") return read_bool(key, value, c.yapp_auto_receive);
    if (key == "yapp_ask_location") return read_bool(key, value, c.yapp_ask_location);
    if (key == "yapp_download_dir") {
        // A '#' starts a comment in parse_config, so a directory name holding one could not be
        // read back from a written file.
        if (value.size() > 1024 || value.find('#') != std::string_view::npos || ct::has_control_char(value)) {
            return fail("YAPP download directory contains unsupported characters or exceeds 1024 bytes");
        }
        c.yapp_download_dir = std::string(value);
        return {};
    }
    if (key == "yapp_max_files") {
        const auto n = parse_decimal_u64(value);
        if (!n) return fail("yapp_max_files must be a number");
        // Out-of-range counts are clamped rather than refused: 0 becomes 1 and 500000 becomes
        // 100000. Only text that is not a number is an error.
        c.yapp_max_files = std::clamp<std::uint64_t>(*n, 1, 100000);
        return {};
    }
    if (key == "yapp_auto_cleanup") return read_bool(key, value, c.yapp_auto_cleanup);
    // Accepted and ignored like the winlink notification keys. The names are listed one by one, so
    // any other "wl2k_" key still falls through to the unknown-key error.
    if (key == "wl2k_enabled" || key == "wl2k_call" || key == "wl2k_gateway" || key == "wl2k_via" ||
        key == "wl2k_interface" || key == "wl2k_sync_hours" || key == "wl2k_auto_sync" ||
        key == "wl2k_locator" || key == "wl2k_password_file") {
        return {};
    }
    if (key == "telegram_enabled") return read_bool(key, value, c.telegram_enabled);
    if (key == "telegram_chat_id") {
        if (value.size() > 128 || ct::has_control_char(value)) {
            return fail("Telegram chat id is too long or contains control characters");
        }
        // Either empty, or digits and '-' throughout, or anything after a leading '@' that passed
        // the length and control character test. "-100" passes and "12a" does not.
        if (!value.empty() && !value.starts_with('@') &&
            !std::all_of(value.begin(), value.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '-'; })) {
            return fail("Telegram chat id must be numeric or start with @");
        }
        c.telegram_chat_id = std::string(value);
        return {};
    }
    if (key == "telegram_token_file") {
        if (!token_file_is_valid(value)) return fail("Telegram token filename must be a safe relative filename");
        c.telegram_token_file = std::string(value);
        return {};
    }
    if (key.starts_with(ik::kProxyPrefix)) return ik::apply_proxy(st.interface_keys, key, value);
    if (key.starts_with(ik::kInterfacePrefix)) return ik::apply_interface_line(st.interface_keys, key, value);
    // A misspelled key ends the parse instead of being skipped, so the operator does not end up
    // running on a default without notice.
    return fail2("Unknown config key: ", key);
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// An unset callsign is written as an empty value, which apply_callsign reads back as unset.
std::string optional_call_text(const std::optional<Callsign>& call) {
    return call ? fmt_callsign(*call) : std::string();
}

}  // namespace

StationConfig station_config_default() { return StationConfig{}; }

namespace {

// A parse failure with the key of the line it concerns (empty when it
// concerns no single key), so that a file's reader can name both.
struct ConfigFault {
    std::string key;
    std::string text;
};

// The key is left out for errors that concern several keys or a line without '='.
std::unexpected<ConfigFault> fault(std::string text, std::string_view key = {}) {
    return std::unexpected(ConfigFault{std::string(key), std::move(text)});
}

// The lines, keys and values are views into the caller's text, so whatever the configuration keeps
// has to be copied out of them. The checks after the loop need all lines applied, because keys may
// come in any order.
std::expected<StationConfig, ConfigFault> parse_config(std::string_view text) {
    // A byte order mark would otherwise be read as part of the first line.
    text = ct::skip_utf8_bom(text);
    if (!utf8_is_valid(text)) return fault("Config text is not valid UTF-8");
    ParseState st;
    std::set<std::string, std::less<>> seen;
    const auto lines = ct::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The comment is cut before the line is split, so a value cannot contain '#': "myname=Jan
        // # home" gives "Jan".
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = ct::trim(line);
        if (line.empty()) continue;
        // Only the first '=' separates, so "a=b=c" has the key "a" and the value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            // `i` counts from zero and includes blank and comment lines, so i + 1 is the line
            // number an editor shows.
            return fault("Config line " + std::to_string(i + 1) + ": expected key=value");
        }
        const std::string_view key = ct::trim(line.substr(0, eq));
        const std::string_view value = ct::trim(line.substr(eq + 1));
        // Compares the exact key text, before the key is applied, so a repeated line is refused
        // even if its value is the same.
        if (!seen.emplace(key).second) return fault("Duplicate config key: " + std::string(key), key);
        if (auto applied = apply_key(st, key, value); !applied) return fault(std::move(applied.error()), key);
    }

    StationConfig& c = st.config;
    // Runs on defaults as well as on values read, so changing just one timer can fail against the
    // default of the other. With t1_ms 3000, a t3_ms of 2000 is refused.
    if (c.t1_ms < 1000 || c.t1_ms > 65535 || c.t3_ms < c.t1_ms || c.t3_ms > 3600000) {
        return fault("Timers: t1_ms 1000-65535; t3_ms >= t1_ms and <= 3600000");
    }
    // The collected lines are moved out here, so st.interface_keys must not be used after this
    // call.
    auto interfaces = ik::resolve_interfaces(std::move(st.interface_keys), c.tnc, c.kiss_port);
    if (!interfaces) return fault(std::move(interfaces.error()));
    if (c.mailbox_enabled && !c.mailbox_callsign) return fault("Enabled MailBox requires mailbox_callsign");
    // Applies whether or not the mailbox is enabled, but only when both callsigns are set.
    if (c.mailbox_callsign && c.callsign && *c.mailbox_callsign == *c.callsign) {
        return fault("MailBox callsign must differ from station callsign");
    }
    c.interfaces = std::move(*interfaces);
    // Sorting has to come before the next two steps, which copy from the first interface, the one
    // with the lowest priority number. front() also relies on resolve_interfaces not returning an
    // empty list.
    ik::order_interfaces(c.interfaces);
    c.tnc = c.interfaces.front().endpoint.text;
    c.kiss_port = c.interfaces.front().kiss_port;
    // Without a line of its own, modulo 128 follows autonegotiation, which may have been set
    // anywhere in the text.
    if (!st.modulo_seen) c.ax25_modulo_128 = c.ax25_autonegotiation;
    // `c` is a reference into `st`, so without std::move the whole configuration would be copied.
    return std::move(c);
}

// Shared by both loaders. The flag covers only a file that is not found; every other read error,
// and every parse error, is returned with the path in front.
std::expected<StationConfig, std::string> load_impl(const std::string& path, bool missing_is_default) {
    auto text = fsio::read_file(path);
    if (!text) {
        if (missing_is_default && text.error().not_found) return station_config_default();
        return std::unexpected(path + ": " + text.error().text);
    }
    // Checked here for a message that fits a file. parse_config makes the same check for callers
    // that pass text directly.
    if (!utf8_is_valid(*text)) return std::unexpected(path + ": stream did not contain valid UTF-8");
    auto parsed = parse_config(*text);
    if (parsed) return std::move(*parsed);
    // The operator mends the file by hand: say which file, and which key
    // unless the message names it already.
    const ConfigFault& f = parsed.error();
    // "paclen must be 1-256" starts with its key and "Duplicate config key: paclen" ends with it,
    // so neither gets the key added. "Invalid language code" does not name it and becomes
    // "language: Invalid language code" after the path.
    const bool named = f.key.empty() || f.text.starts_with(f.key + " ") || f.text.ends_with(": " + f.key);
    return std::unexpected(path + ": " + (named ? std::string() : f.key + ": ") + f.text);
}

}  // namespace

// Returns the message alone; the key that parse_config reports beside it is used only when loading
// a file.
std::expected<StationConfig, std::string> parse_station_config(std::string_view text) {
    auto parsed = parse_config(text);
    if (!parsed) return std::unexpected(std::move(parsed.error().text));
    return std::move(*parsed);
}

std::expected<StationConfig, std::string> load_station_config(const std::string& path) {
    return load_impl(path, false);
}

// A file that is not found yields the defaults, while one that exists but cannot be read or parsed
// is still an error.
std::expected<StationConfig, std::string> load_station_config_or_default(const std::string& path) {
    return load_impl(path, true);
}

// Values are written as they stand, with no escaping. A record filled in by code must therefore
// meet the parser's rules: a '#' or a line break inside a value would not read back as the same
// value.
std::string format_station_config(const StationConfig& c) {
    std::string out;
    auto line = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    line("callsign", optional_call_text(c.callsign));
    line("myname", c.myname);
    line("locator", c.locator);
    line("language", c.language);
    line("check_updates", bool_text(c.check_updates));
    line("welcome_enabled", bool_text(c.welcome_enabled));
    line("goodbye_enabled", bool_text(c.goodbye_enabled));
    line("remote_commands", bool_text(c.remote_commands));
    line("beacon_enabled", bool_text(c.beacon_enabled));
    line("beacon_seconds", std::to_string(c.beacon_seconds));
    line("beacon_to", fmt_callsign(c.beacon_to));
    line("digipeat_enabled", bool_text(c.digipeat_enabled));
    line("t1_ms", std::to_string(c.t1_ms));
    line("t3_ms", std::to_string(c.t3_ms));
    line("retries", std::to_string(c.retries));
    line("paclen", std::to_string(c.paclen));
    line("accept_incoming", bool_text(c.accept_incoming));
    line("ax25_autonegotiation", bool_text(c.ax25_autonegotiation));
    line("ax25_modulo_128", bool_text(c.ax25_modulo_128));
    line("mailbox_enabled", bool_text(c.mailbox_enabled));
    line("mail_beacon", bool_text(c.mail_beacon));
    line("mail_beacon_on_new", bool_text(c.mail_beacon_on_new));
    line("mail_beacon_header", c.mail_beacon_header);
    line("mailbox_callsign", optional_call_text(c.mailbox_callsign));
    line("yapp_enabled", bool_text(c.yapp_enabled));
    line("yapp_auto_receive", bool_text(c.yapp_auto_receive));
    line("yapp_ask_location", bool_text(c.yapp_ask_location));
    line("yapp_download_dir", c.yapp_download_dir);
    line("yapp_max_files", std::to_string(c.yapp_max_files));
    line("yapp_auto_cleanup", bool_text(c.yapp_auto_cleanup));
    line("telegram_enabled", bool_text(c.telegram_enabled));
    line("telegram_chat_id", c.telegram_chat_id);
    line("telegram_token_file", c.telegram_token_file);
    // Writes one line per kind and channel, not the group forms. Names come from the same table
    // the reader searches, so "notification_tnc_connected_native" returns to exactly that kind.
    for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
        const std::string prefix = "notification_" + std::string(kNotificationKindNames[i]);
        const NotificationChannels& ch = c.notifications.kinds[i];
        line(prefix + "_in_app", bool_text(ch.in_app));
        line(prefix + "_native", bool_text(ch.native));
        line(prefix + "_telegram", bool_text(ch.telegram));
        // to_string takes the small integer as a number, giving "3" and not the character with
        // code 3.
        line(prefix + "_sound", std::to_string(ch.sound));
    }
    // These lines already end with LF, so they are appended directly and not passed through
    // `line`.
    for (const auto& iface : c.interfaces) out += ik::format_interface_lines(iface);
    // The single-TNC keys are written only when there is no list. With interfaces present the
    // parser would overwrite both from the first interface anyway.
    if (c.interfaces.empty()) {
        line("tnc", c.tnc);
        line("kiss_port", std::to_string(c.kiss_port));
    }
    return out;
}

}  // namespace xrn

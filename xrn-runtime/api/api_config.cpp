// Configuration and template commands. `config/check` and `config/save`
// share their first steps (size, parse, Telegram carry-over, rebuild test);
// the save then takes the rebuild path or the in-place path, each ordered so
// that nothing is changed before the file is written.
#include "xrn-runtime/api/api_config.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/api/record_json.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/services/templates.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/station/station_rx.h"

namespace xrn {
namespace {

StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

// The first steps of check and save: the parsed text with the fixed
// settings carried over, and whether it needs a rebuilt station.
struct CheckedConfig {
    StationConfig config;
    bool rebuild = false;
};

// Works on a parsed copy and leaves the station untouched, so check can stop here and save can go
// on. The size test comes before the parser and lets exactly 65536 bytes through.
std::expected<CheckedConfig, std::string> check_config_text(const Station& station, std::string_view text) {
    if (text.size() > kApiConfigMaxBytes) return std::unexpected(std::string(kApiConfigTooLarge));
    auto parsed = parse_station_config(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Must come before the text is formatted for saving: Telegram values in the submitted text are
    // overwritten here, so the running ones are what reach the file.
    config_carry_over_fixed(*parsed, station.config);
    const bool rebuild = config_needs_rebuild(station.config, *parsed);
    return CheckedConfig{std::move(*parsed), rebuild};
}

// Covers the interface fields that force a new station. Description, priority, beacon and PROXY
// settings are left out because save_in_place applies them to the running interface.
bool interface_needs_rebuild(const InterfaceConfig& a, const InterfaceConfig& b) {
    return a.name != b.name || a.endpoint != b.endpoint || a.kiss_port != b.kiss_port || a.enabled != b.enabled;
}

// Backup first, then the atomic write; the system's text on failure.
std::expected<void, std::string> save_config_file(const std::string& path, std::string_view text) {
    if (auto backup = make_backup_copy(path); !backup) return std::unexpected(std::move(backup.error()));
    return save_file_atomically(path, text);
}

// What the running station was built with besides its files, so that its
// successor runs on the same clock and reaches its TNCs the same way.
StationEnvironment environment_of(const Station& station) {
    StationEnvironment environment;
    environment.clock = station.clock;
    // The opener and the thread starter are taken from the first interface and serve the whole new
    // station; with no interfaces the defaults of StationEnvironment stay.
    if (!station.interfaces.empty()) {
        environment.tnc_opener = station.interfaces.front().connector.opener;
        environment.tnc_thread_starter = station.interfaces.front().connector.start_thread;
    }
    return environment;
}

// Writes only configuration fields, so the connector and the PROXY state in the runtime are kept.
// On the in-place path name, endpoint, KISS port and enabled already match, as a difference there
// would have led to a rebuild.
void copy_interface_row(InterfaceRuntime& runtime, const InterfaceConfig& row) {
    runtime.name = row.name;
    runtime.description = row.description;
    runtime.endpoint = row.endpoint;
    runtime.kiss_port = row.kiss_port;
    runtime.priority = row.priority;
    runtime.enabled = row.enabled;
    runtime.beacon_enabled = row.beacon_enabled;
    runtime.beacon_path = row.beacon_path;
    runtime.proxy_port = row.proxy_port;
    runtime.proxy_lan = row.proxy_lan;
}

// Both stations exist side by side until the file is written. A failed start or write returns with
// `slot` still holding the old station, and a new one that was already built is dropped with
// `fresh`.
StationReply save_rebuilt(std::unique_ptr<Station>& slot, std::string normalised) {
    Station& old = *slot;
    // What the old station has not written yet would otherwise be lost with
    // it: the new one loads MHeard and the statistics from their files.
    station_save_mheard(old, true);
    statistics_save(old.statistics, true, old.clock());

    // The new text is passed in directly because the file still holds the old one at this point;
    // `normalised` is needed again for the write below, so it is not moved.
    auto fresh = station_start(old.config_path, normalised, old.web_config_path, environment_of(old));
    if (!fresh) return fail(fresh.error());
    if (auto saved = save_config_file(old.config_path, normalised); !saved) return fail(saved.error());
    // The hand-over waits until no step can return an error any more, and it needs `old` alive.
    // Once the slot is reassigned, `old` refers to a destroyed station and must not be used.
    station_take_over_from(**fresh, old);
    slot = std::move(*fresh);  // drops the old station: its links close, its sessions end
    return api_reply_ok();
}

// Reached only when config_needs_rebuild said no. The file is written first and no later step
// returns an error, so a failed write leaves the running settings unchanged.
StationReply save_in_place(Station& station, StationConfig fresh, std::string normalised) {
    if (auto saved = save_config_file(station.config_path, normalised); !saved) return fail(saved.error());
    // The save may have taken a while; settings take the time they apply at.
    const std::uint64_t now = now_ms(station);
    automation_apply_settings(station.automation, fresh, now);

    const std::size_t common = std::min(station.interfaces.size(), fresh.interfaces.size());
    for (std::size_t i = 0; i < common; ++i) {
        InterfaceRuntime& runtime = station.interfaces[i];
        const InterfaceConfig& row = fresh.interfaces[i];
        // Has to be compared before copy_interface_row, which makes both sides equal and would
        // hide the change.
        if (runtime.proxy_port != row.proxy_port || runtime.proxy_lan != row.proxy_lan) {
            // The TNC link stays; the poll binds the PROXY again with the new settings.
            proxy_reset(runtime.proxy);
        }
        copy_interface_row(runtime, row);
    }

    // Accepting calls needs the setting and also either a present operator or an absence profile
    // below 4, so switching the setting on is not enough by itself.
    station.terminal_sessions.accept_incoming =
        fresh.accept_incoming && (station_operator_present(station) || station.absence_profile < 4);

    station.transfers.max_files = fresh.yapp_max_files;
    station.transfers.auto_cleanup = fresh.yapp_auto_cleanup;

    // `running` refers to station.config, so this comparison must stay above the move that
    // replaces it.
    const StationConfig& running = station.config;
    if (running.mail_beacon != fresh.mail_beacon || running.mail_beacon_header != fresh.mail_beacon_header ||
        running.beacon_seconds != fresh.beacon_seconds) {
        station.mail_beacon_queue.clear();
        // Half the interval in milliseconds: with 600 seconds the next one is due 300,000 ms after
        // `now`. A save that changes none of the three values leaves the queue and the due time
        // alone.
        station.next_mail_beacon_ms = now + fresh.beacon_seconds * 500;
    }

    station.config = std::move(fresh);
    station.config_text = std::move(normalised);
    return api_reply_ok();
}

}  // namespace

void config_carry_over_fixed(StationConfig& fresh, const StationConfig& running) {
    fresh.telegram_enabled = running.telegram_enabled;
    fresh.telegram_chat_id = running.telegram_chat_id;
    fresh.telegram_token_file = running.telegram_token_file;
    // Only the telegram flag of each notification kind is kept from the running station; the other
    // notification settings come from the new text.
    for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
        fresh.notifications.kinds[i].telegram = running.notifications.kinds[i].telegram;
    }
}

// Comparing the interface counts here lets the loop below index both lists with one counter. Rows
// are compared by position, so swapping two interfaces with different names counts as a rebuild. A
// setting that is read only while a station is being built belongs in this list, or an in-place
// save would store it without effect.
bool config_needs_rebuild(const StationConfig& a, const StationConfig& b) {
    if (a.callsign != b.callsign || a.t1_ms != b.t1_ms || a.t3_ms != b.t3_ms || a.paclen != b.paclen ||
        a.retries != b.retries || a.ax25_autonegotiation != b.ax25_autonegotiation ||
        a.ax25_modulo_128 != b.ax25_modulo_128 || a.mailbox_enabled != b.mailbox_enabled ||
        a.mailbox_callsign != b.mailbox_callsign || a.yapp_enabled != b.yapp_enabled ||
        a.yapp_download_dir != b.yapp_download_dir || a.interfaces.size() != b.interfaces.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.interfaces.size(); ++i) {
        if (interface_needs_rebuild(a.interfaces[i], b.interfaces[i])) return true;
    }
    return false;
}

std::string config_details_json(const StationConfig& c) {
    // The rows are rendered first because json_array takes a span over finished JSON strings,
    // which must live until the array is built.
    std::vector<std::string> interfaces;
    interfaces.reserve(c.interfaces.size());
    for (const auto& interface : c.interfaces) interfaces.push_back(interface_config_row_json(interface));
    return json_object({
        {"callsign", json_optional_callsign(c.callsign)},
        {"myname", json_string(c.myname)},
        {"locator", json_string(c.locator)},
        {"language", json_string(c.language)},
        {"checkUpdates", json_bool(c.check_updates)},
        {"welcome", json_bool(c.welcome_enabled)},
        {"goodbye", json_bool(c.goodbye_enabled)},
        {"remoteCommands", json_bool(c.remote_commands)},
        {"beacon", json_bool(c.beacon_enabled)},
        {"beaconSeconds", json_number(c.beacon_seconds)},
        {"beaconTo", json_string(fmt_callsign(c.beacon_to))},
        {"digipeat", json_bool(c.digipeat_enabled)},
        {"t1", json_number(c.t1_ms)},
        {"t3", json_number(c.t3_ms)},
        {"retries", json_number(c.retries)},
        {"paclen", json_number(c.paclen)},
        {"accept", json_bool(c.accept_incoming)},
        {"ax25Autonegotiation", json_bool(c.ax25_autonegotiation)},
        {"ax25Modulo128", json_bool(c.ax25_modulo_128)},
        {"mailboxEnabled", json_bool(c.mailbox_enabled)},
        {"mailBeacon", json_bool(c.mail_beacon)},
        {"mailBeaconOnNew", json_bool(c.mail_beacon_on_new)},
        {"mailBeaconHeader", json_string(c.mail_beacon_header)},
        {"mailboxCall", json_optional_callsign(c.mailbox_callsign)},
        {"yappEnabled", json_bool(c.yapp_enabled)},
        {"yappAutoReceive", json_bool(c.yapp_auto_receive)},
        {"yappAskLocation", json_bool(c.yapp_ask_location)},
        {"yappDownloadDir", json_string(c.yapp_download_dir)},
        {"yappMaxFiles", json_number(c.yapp_max_files)},
        {"yappAutoCleanup", json_bool(c.yapp_auto_cleanup)},
        {"telegramEnabled", json_bool(c.telegram_enabled)},
        {"telegramChatId", json_string(c.telegram_chat_id)},
        // Whether a bot token exists is not the UI's business.
        {"telegramTokenPresent", json_bool(false)},
        {"notifications", notification_settings_json(c.notifications)},
        {"interfaces", json_array(std::span<const std::string>(interfaces))},
    });
}

// Answers from memory, not from the file. After an in-place save this is the formatted text, which
// may differ in layout from what was submitted.
StationReply api_config(Station& station, StationRequest&, std::uint64_t) {
    return StationAnswer{station.config_text, std::string(kTextContentType)};
}

StationReply api_config_details(Station& station, StationRequest&, std::uint64_t) {
    return station_reply_json(config_details_json(station.config));
}

StationReply api_config_check(Station& station, StationRequest& request, std::uint64_t) {
    auto checked = check_config_text(station, api_field(request.fields, "text"));
    if (!checked) return fail(checked.error());
    // The same two conditions make a save refuse, so the caller can learn of it beforehand. Open
    // sessions do not matter for a change that is applied in place.
    const bool requires_disconnect = checked->rebuild && !station_sessions_empty(station);
    return station_reply_json(json_object({{"requiresDisconnect", json_bool(requires_disconnect)}}));
}

StationReply api_config_save(std::unique_ptr<Station>& slot, StationRequest& request, std::uint64_t) {
    Station& station = *slot;
    auto checked = check_config_text(station, api_field(request.fields, "text"));
    if (!checked) return fail(checked.error());
    // Tested again here because a session may have opened since an earlier check.
    if (checked->rebuild && !station_sessions_empty(station)) return fail(kApiConfigDisconnectFirst);
    // Has to happen before the config is moved away on the in-place path.
    std::string normalised = format_station_config(checked->config);
    if (checked->rebuild) return save_rebuilt(slot, std::move(normalised));
    return save_in_place(station, std::move(checked->config), std::move(normalised));
}

StationReply api_templates(Station& station, StationRequest&, std::uint64_t) {
    std::vector<std::string> texts;
    for (const auto& text : station.automation.texts) texts.push_back(json_string(text));
    return station_reply_json(json_array(std::span<const std::string>(texts)));
}

StationReply api_templates_save(Station& station, StationRequest& request, std::uint64_t) {
    // Only the index chooses the file: the four names are fixed.
    const auto index = api_decimal(api_field(request.fields, "index"));
    // The range is tested on the 64-bit value before it is narrowed to an index, and an unreadable
    // number gets the same answer as one that is too large.
    if (!index || *index >= kTemplateCount) return fail(kInvalidTemplate);
    auto saved = automation_save_template(station.automation, static_cast<std::size_t>(*index),
                                          api_field(request.fields, "text"));
    if (!saved) return fail(saved.error());
    return api_reply_ok();
}

}  // namespace xrn

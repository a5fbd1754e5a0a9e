// Building and dropping the Station.
//
// station_start follows a fixed order so that the failing step (the
// configuration, the web settings, the mailbox store, the automation) is the
// one reported and nothing is left half-built: the partly built station is
// simply dropped with the unique_ptr.
#include "xrn-runtime/station/station.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>

#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/config/web_config.h"
#include "xrn-runtime/station/frame_transmit.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/stores/statistics.h"

namespace xrn {

namespace {

namespace fs = std::filesystem;

// Empties the member into a local that dies on return, so its resources are released at this
// statement and not in the automatic member order. The emptied member is destroyed once more after
// the destructor body, when nothing of weight should be left in it.
template <class T>
void drop(T& member) {
    T gone = std::move(member);
}

// A bare "station.conf" has an empty parent path, so everything derived from it is then relative
// to the working directory.
fs::path config_folder(const std::string& config_path) { return fs::path(config_path).parent_path(); }

// With "/etc/xrn/station.conf" and "mheard.dat" this gives "/etc/xrn/mheard.dat".
std::string beside_config(const std::string& config_path, std::string_view name) {
    return (config_folder(config_path) / std::string(name)).string();
}

// Copies only settings. Connection, link test, last error and PROXY state keep their defaults, so
// each interface starts unconnected. The opener and thread starter are copied, not moved, because
// the same environment serves each configured interface.
InterfaceRuntime interface_runtime_of(const InterfaceConfig& config, const StationEnvironment& environment) {
    InterfaceRuntime runtime;
    runtime.connector.opener = environment.tnc_opener;
    runtime.connector.start_thread = environment.tnc_thread_starter;
    runtime.name = config.name;
    runtime.description = config.description;
    runtime.endpoint = config.endpoint;
    runtime.kiss_port = config.kiss_port;
    runtime.priority = config.priority;
    runtime.enabled = config.enabled;
    runtime.beacon_enabled = config.beacon_enabled;
    runtime.beacon_path = config.beacon_path;
    runtime.proxy_port = config.proxy_port;
    runtime.proxy_lan = config.proxy_lan;
    return runtime;
}

bool table_empty(const SessionTable& table) {
    for (const auto& slot : table.slots) {
        if (slot) return false;
    }
    return true;
}

}  // namespace

// Without this body the members would go in reverse order of declaration. A member that is not
// listed here is released only after the whole list, so a new one that holds a resource needs a
// deliberate place in it.
Station::~Station() {
    update_status.reset();
    drop(config);
    drop(config_path);
    drop(web_config_path);
    drop(config_text);
    drop(terminal_sessions);
    drop(automation);
    mailbox_sessions.reset();
    drop(mailbox);
    for (auto& slot : bbs_sessions) slot.reset();
    interfaces.clear();
    mheard.clear();
    drop(mheard_path);
    for (auto& history : session_histories) drop(history);
    drop(monitor);
    ax25_diagnostics.clear();
    drop(statistics);
    drop(transfers);
    desktop_events.reset();
    mail_announcements.clear();
    mail_beacon_queue.clear();
    drop(presence_mode);
    notifications.clear();
    notification_sounds.clear();
}

// Splits the elapsed time into whole seconds and a remainder below one second, and cuts off the
// part under a millisecond: 2.0015 s gives 2 * 1000 + 1 = 2001. A clock that reads earlier than
// started_at gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t now_ms(const Station& station) {
    const auto elapsed = station.clock() - station.started_at;
    if (elapsed.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// An empty setting gives "files" beside the configuration, without the kYappFolderName level. Any
// other setting ends in that folder: "/srv/Radio" becomes "/srv/Radio/XRN YAPP", while a path that
// already ends in the name is kept as it is.
std::string station_yapp_folder(const std::string& config_path, std::string_view yapp_download_dir) {
    const std::string_view configured = config_text::trim(yapp_download_dir);
    if (configured.empty()) return beside_config(config_path, "files");
    fs::path folder(std::string{configured});
    // Relative settings count from the configuration's folder, not from the directory the process
    // was started in.
    if (folder.is_relative()) folder = config_folder(config_path) / folder;
    // "Radio/" names the folder Radio: its last component is what counts.
    fs::path last = folder.filename();
    // A trailing slash makes filename() empty. Without this second look "XRN YAPP/" would not be
    // recognised and would become "XRN YAPP/XRN YAPP".
    if (last.empty()) last = folder.parent_path().filename();
    if (!config_text::ascii_iequal(last.string(), kYappFolderName)) folder /= std::string(kYappFolderName);
    return folder.string();
}

// Both tables share the timers, paclen, retries and modulo settings; the side decides the
// callsign, whether calls are accepted and the limit on incoming sessions. Callers pass 0 or 1
// only.
std::expected<SessionTable, std::string> build_session_table(const StationConfig& config, int side) {
    const std::optional<Callsign>& configured = side == 0 ? config.callsign : config.mailbox_callsign;
    const Callsign local = configured.value_or(Callsign{std::string(kNoCallsign), 0});
    auto table = session_table_new(local);
    if (!table) return table;
    // The second bound keeps the index inside the table's fixed array, whatever the number of
    // configured interfaces.
    for (std::size_t i = 0; i < config.interfaces.size() && i < kSessionInterfaces; ++i) {
        table->interfaces[i].kiss_port = config.interfaces[i].kiss_port;
    }
    table->t1_ms = config.t1_ms;
    table->t3_ms = config.t3_ms;
    table->paclen = config.paclen;
    table->retries = config.retries;
    table->autonegotiation = config.ax25_autonegotiation;
    table->modulo_128 = config.ax25_modulo_128;
    // The mailbox side has no accept setting of its own: being enabled means it accepts.
    table->accept_incoming = side == 0 ? config.accept_incoming : config.mailbox_enabled;
    if (side == 1) table->max_incoming = kMailboxMaxIncoming;
    return table;
}

std::expected<std::unique_ptr<Station>, std::string> station_start(const std::string& config_path,
                                                                   std::string_view config_text,
                                                                   const std::string& web_config_path,
                                                                   StationEnvironment environment) {
    auto station = std::make_unique<Station>();
    // Must come before the first reading, so that all time points of the station stem from the
    // same clock. An empty function keeps the steady clock set by the member's default.
    if (environment.clock) station->clock = environment.clock;
    // One reading serves the whole start, so started_at and the save and read times below agree
    // exactly.
    const auto now = station->clock();
    // The station clock starts here so that the automation and the first
    // mail-beacon time are measured from the build.
    station->started_at = now;

    auto config = parse_station_config(config_text);
    if (!config) return std::unexpected(std::move(config.error()));
    station->config = std::move(*config);
    station->config_path = config_path;
    // Copied because the parameter is only a view of the caller's text.
    station->config_text = std::string(config_text);

    WebConfig web = web_config_default();
    if (!web_config_path.empty()) {
        auto read = parse_web_config(web_config_path);
        if (!read) return std::unexpected(std::move(read.error()));
        web = std::move(*read);
    }

    auto mailbox = mailbox_load_store(config_path);
    if (!mailbox) return std::unexpected(std::move(mailbox.error()));
    station->mailbox = std::move(*mailbox);
    // Starts at the highest stored id, so that mail already in the store does not count as new.
    station->announced_mail_id = mailbox_highest_id(station->mailbox);

    station->yapp_folder = station_yapp_folder(config_path, station->config.yapp_download_dir);

    station->mheard_path = beside_config(config_path, "mheard.dat");
    // The interface count comes from the configuration because station->interfaces is still empty
    // at this point.
    station->mheard = load_mheard(station->mheard_path, unix_time_now(), station->config.interfaces.size());

    // The cell exists before station_build starts the check, which reports into it. Ownership is
    // shared, so a later station can take over the same cell.
    station->update_status = std::make_shared<UpdateResult>();

    auto terminal = build_session_table(station->config, 0);
    if (!terminal) return std::unexpected(std::move(terminal.error()));
    station->terminal_sessions = std::move(*terminal);
    // Without a mailbox the optional stays empty, and the code that uses this table has to test
    // for that.
    if (station->config.mailbox_enabled) {
        auto mailbox_table = build_session_table(station->config, 1);
        if (!mailbox_table) return std::unexpected(std::move(mailbox_table.error()));
        station->mailbox_sessions = std::move(*mailbox_table);
    }

    // The 0 is the station time of the build, since started_at was set to this same moment.
    auto automation = automation_create(station->config, config_path, 0);
    if (!automation) return std::unexpected(std::move(automation.error()));
    station->automation = std::move(*automation);

    // Pushed in configuration order, because an interface's index is its id throughout the
    // station.
    for (const auto& interface : station->config.interfaces) {
        station->interfaces.push_back(interface_runtime_of(interface, environment));
    }

    // With an empty argument this path is only remembered: the settings used in this build are the
    // defaults, even if a web.conf lies there.
    station->web_config_path = web_config_path.empty() ? beside_config(config_path, "web.conf") : web_config_path;

    station->statistics = load_statistics(beside_config(config_path, "statistics.json"), web.statistics_enabled,
                                          web.statistics_retention_days, now);

    station->transfers = yapp_manager_create(station->yapp_folder, station->config.yapp_max_files,
                                             station->config.yapp_auto_cleanup);

    station->mheard_saved_at = now;
    station->mheard_save_tried_at = now;
    station->web_config_read_at = now;
    station->heartbeat_timeout = std::chrono::seconds(web.heartbeat_timeout);
    // The operator counts as absent until the first heartbeat.
    const bool representable =
        now.time_since_epoch() >= StationClock::duration::min() + station->heartbeat_timeout;
    // Dates the last heartbeat a full timeout back: with a reading of 1000 s and a timeout of 90 s
    // it becomes 910 s. If the subtraction would pass the clock's lowest value, now is used
    // instead.
    station->last_heartbeat = representable ? now - station->heartbeat_timeout : now;
    station->presence_mode = web.presence_mode;
    station->absence_profile = web.absence_profile;
    // Half the beacon interval in milliseconds: 600 s gives 300000, so the first mail beacon is
    // due after 5 minutes.
    station->next_mail_beacon_ms = station->config.beacon_seconds * 500;
    station->mail_beacon_hold_ms = 0;
    station->next_notification_id = 1;

    for (const auto& warning : station->mailbox.warnings) station_log(*station, kLogError, warning);
    station_log(*station, kLogInfo, kStationStarted);
    return station;
}

std::expected<std::unique_ptr<Station>, std::string> station_build(const std::string& config_path,
                                                                   const std::string& web_config_path,
                                                                   StationEnvironment environment) {
    auto text = fsio::read_file(config_path);
    if (!text) return std::unexpected(config_path + ": " + text.error().text);
    // Taken out before the environment is moved into station_start on the next line.
    UpdateFeed feed = environment.update_feed.value_or(update_feed_of_build());
    auto station = station_start(config_path, *text, web_config_path, std::move(environment));
    // Runs only after a successful build, so a failed one leaves no check running.
    if (station && (*station)->config.check_updates) start_update_check((*station)->update_status, std::move(feed));
    return station;
}

void station_take_over_state(Station& station, std::optional<Sender<DesktopEvent>> desktop_events) {
    station.desktop_events.reset();
    station.desktop_events = std::move(desktop_events);
    station.announced_mail_id = mailbox_highest_id(station.mailbox);
}

void station_take_over_from(Station& fresh, Station& old) {
    // Also sets the announced id from the fresh station's own mailbox store.
    station_take_over_state(fresh, std::move(old.desktop_events));
    // A moved-from optional still holds a value, so it has to be emptied explicitly.
    old.desktop_events.reset();
    // Shares the cell instead of copying its content, so a check begun under the old station still
    // delivers its result to the fresh one.
    fresh.update_status = old.update_status;
    // Two unset callsigns also compare equal, and the notices are then kept.
    if (fresh.config.callsign == old.config.callsign) fresh.mail_notified_calls = old.mail_notified_calls;
}

bool station_sessions_empty(const Station& station) {
    if (!table_empty(station.terminal_sessions)) return false;
    return !station.mailbox_sessions || table_empty(*station.mailbox_sessions);
}

void station_hold_mail_beacon(Station& station, std::uint64_t now_ms) {
    // Saturating: a hold near the clock's end stays at its end.
    const std::uint64_t until =
        std::min(now_ms, std::numeric_limits<std::uint64_t>::max() - kMailBeaconGapMs) + kMailBeaconGapMs;
    // The hold only ever moves later: at 12000 it would be 17000, but an existing hold of 20000
    // stays.
    station.mail_beacon_hold_ms = std::max(station.mail_beacon_hold_ms, until);
}

Callsign station_callsign(const Station& station) {
    return station.config.callsign.value_or(Callsign{std::string(kNoCallsign), 0});
}

std::string station_interface_name(const Station& station, std::size_t interface) {
    return interface < station.interfaces.size() ? station.interfaces[interface].name : std::string("TNC");
}

// Log lines carry wall-clock seconds, not the station's monotonic time.
void station_log(Station& station, std::string_view kind, std::string_view text) {
    station_log(station.monitor, kind, text, unix_time_seconds());
}

void station_log_tx(Station& station, std::size_t interface, std::string_view text, bool from_proxy) {
    const auto now = station.clock();
    auto count = [&](std::string_view name) { statistics_count_tx(station.statistics, name, now, unix_time_now()); };
    station_log_tx(station.monitor, station.tx_frames, count, station_interface_name(station, interface), text,
                   from_proxy, unix_time_seconds());
}

void station_push_ax25_diagnostic(Station& station, std::string_view title, std::string_view detail) {
    station_push_ax25_diagnostic(station.ax25_diagnostics, title, detail, unix_time_seconds());
}

// Without a connection the frame is dropped before anything happens: no log line, no count and no
// copy to PROXY clients.
void station_transmit_frame(Station& station, std::size_t interface, const Ax25Frame& frame, TransmitSide side) {
    if (interface >= station.interfaces.size()) return;
    InterfaceRuntime& runtime = station.interfaces[interface];
    if (!runtime.connection) return;
    SessionTable* table = nullptr;
    if (side == TransmitSide::Terminal) {
        table = &station.terminal_sessions;
    } else if (side == TransmitSide::Mailbox) {
        // A mailbox frame without a mailbox table is the caller's fault.
        if (!station.mailbox_sessions) return;
        table = &*station.mailbox_sessions;
    }
    // Target and hooks refer to the station and this interface without owning them, so they are
    // valid only during this call.
    TransmitTarget target{&*runtime.connection, runtime.kiss_port, table};
    TransmitHooks hooks;
    hooks.tnc_lost = [&](const std::string& error) { station_on_tnc_lost(station, interface, error); };
    // No client is skipped, since the frame comes from the station itself; having no client to
    // take it is no error.
    hooks.proxy = [&](std::span<const std::uint8_t> bytes) { proxy_broadcast_frame(runtime.proxy, bytes); };
    hooks.log_tx = [&](const std::string& text) { station_log_tx(station, interface, text, false); };
    station_transmit_frame(target, interface, frame, hooks);
}

StationReply api_reply_ok() { return station_reply_json("{\"ok\":true}"); }

std::string io_result_to_api_error(const IoError& error) { return error.text; }

std::string map_err_to_string(std::string_view error) { return std::string(error); }

std::string api_message_to_string(std::string_view message) { return std::string(message); }

std::string format_u64_be_hex(std::uint64_t value) {
    // 16 digits and the terminating null; 255 gives "00000000000000ff".
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace xrn

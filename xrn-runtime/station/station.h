// The station layer (xrn-runtime/station/): the Station record and its
// build, the receive path, session events, notifications, the shut-down,
// the TNC connectors, PROXY, the link test, the monitor and the update
// check. It may use services/, sessions/, stores/, config/ and base/; the
// HTTP side above reaches it only through the command channel.
//
// The Station: the whole running state of one packet-radio station, and how
// it is built.
//
// Exactly one Station exists while the runtime runs. The coordinator thread
// owns it and is the only code that reads or changes it; the API commands,
// the snapshot and the receive path all work on it there. Members are plain
// and public so that the snapshot and the command router can read what they
// show.
//
// `station_build` reads station.conf and calls `station_start`, which builds
// the station step by step (configuration, web settings, mailbox store, YAPP
// folder, MHeard, session tables, automation, interfaces, statistics,
// transfers, clocks) and fails only on the configuration, the web settings,
// the mailbox store and the automation. A station is handed out behind a
// unique_ptr so that its address stays put while the coordinator owns it.
//
// Time: every timer of the station runs on `now_ms`, milliseconds of the
// station's monotonic clock since `started_at`. The clock is a member so
// that tests can drive it.
//
// Thread safety: coordinator thread only; `update_status` is the one member
// shared with another thread (it guards itself).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/channel.h"
#include "xrn-runtime/base/command_channel.h"
#include "xrn-runtime/config/interface_spec.h"
#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/services/automation.h"
#include "xrn-runtime/services/mail_beacon.h"
#include "xrn-runtime/services/mailbox.h"
#include "xrn-runtime/services/mailbox_dialogue.h"
#include "xrn-runtime/services/yapp_transfers.h"
#include "xrn-runtime/sessions/session_table.h"
#include "xrn-runtime/station/desktop_event.h"
#include "xrn-runtime/station/link_test.h"
#include "xrn-runtime/station/monitor.h"
#include "xrn-runtime/station/proxy.h"
#include "xrn-runtime/station/tnc_connector.h"
#include "xrn-runtime/station/update_check.h"
#include "xrn-runtime/stores/history.h"
#include "xrn-runtime/stores/mheard.h"
#include "xrn-runtime/stores/statistics.h"
#include "xrn-tnc/io_error.h"
#include "xrn-tnc/tnc_link.h"

namespace xrn {

using StationClock = std::chrono::steady_clock;

inline constexpr std::string_view kStationStarted = "Station started";
inline constexpr std::string_view kNoCallsign = "NOCALL";
inline constexpr std::string_view kYappFolderName = "XRN YAPP";
inline constexpr std::size_t kMailboxMaxIncoming = 2;
inline constexpr std::size_t kNotificationsMax = 100;
inline constexpr std::uint64_t kMailBeaconGapMs = 5000;

// One TNC interface at run time.
struct InterfaceRuntime {
    TncConnector connector;
    ProxyState proxy;
    std::string name;
    std::string description;
    InterfaceEndpoint endpoint;
    std::uint8_t kiss_port = 0;
    std::uint8_t priority = 100;
    bool enabled = true;
    bool beacon_enabled = false;
    std::vector<Callsign> beacon_path;
    std::optional<std::uint16_t> proxy_port;
    std::optional<std::array<std::uint8_t, 4>> proxy_lan;
    std::string last_error;          // last connection failure or loss; empty at start
    std::optional<PingJob> link_test;
    std::optional<TncLink> connection;
    std::uint64_t kiss_errors = 0;   // bad KISS escapes on the current connection
};

struct NotificationSound {
    std::uint64_t id = 0;
    std::uint8_t tones = 0;

    friend bool operator==(const NotificationSound&, const NotificationSound&) = default;
};

struct Station {
    SessionTable terminal_sessions;
    AutomationState automation;
    StatisticsStore statistics;
    std::optional<SessionTable> mailbox_sessions;  // only when mailbox_enabled at build
    YappTransferManager transfers;
    std::optional<Sender<DesktopEvent>> desktop_events;
    StationConfig config;
    std::string config_path;
    std::string web_config_path;
    // The configuration text as read at start, or the normalised text of the
    // last configuration save: what the settings view edits.
    std::string config_text;
    MailboxStore mailbox;
    std::vector<InterfaceRuntime> interfaces;  // configuration order; index = interface id
    MHeardList mheard;
    std::string mheard_path;
    std::array<History, kSessionSlots> session_histories;
    History monitor;
    std::deque<Ax25Diagnostics> ax25_diagnostics;
    std::deque<MailAnnouncement> mail_announcements;  // newest first
    std::set<std::string> mail_notified_calls;
    std::deque<std::string> mail_beacon_queue;
    std::string presence_mode = "auto";
    std::deque<NotificationEntry> notifications;
    std::deque<NotificationSound> notification_sounds;
    BbsSlots bbs_sessions;
    std::string yapp_folder;  // where received files land (the HTTP side serves it)

    StationClock::time_point mheard_saved_at{};
    // Last MHeard save attempt, successful or not: saves are spaced from it,
    // so a failing disk is not hit every cycle.
    StationClock::time_point mheard_save_tried_at{};
    // The error of the last failed MHeard save, already written to the monitor.
    std::optional<std::string> mheard_save_error;
    StationClock::time_point started_at{};
    std::chrono::seconds heartbeat_timeout{90};
    StationClock::time_point last_heartbeat{};
    StationClock::time_point web_config_read_at{};
    UpdateStatus update_status;
    std::uint64_t rx_frames = 0;
    std::uint64_t tx_frames = 0;
    std::uint64_t announced_mail_id = 0;
    std::uint64_t next_mail_beacon_ms = 0;
    std::uint64_t mail_beacon_hold_ms = 0;
    std::uint64_t next_notification_id = 1;
    bool mheard_dirty = false;
    bool stopping = false;
    std::uint8_t absence_profile = 2;

    std::function<StationClock::time_point()> clock = [] { return StationClock::now(); };

    Station() = default;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    // Releases in the station's drop order (the update cell first, the sound
    // list last); the TNC connections and PROXY sockets close with the
    // interfaces. Nothing is saved here.
    ~Station();
};

// What a station is built with besides its files: the clock and, for the
// TNC connection attempts, the opener and thread starter (empty: the real ones).
struct StationEnvironment {
    std::function<StationClock::time_point()> clock;
    TncOpener tnc_opener;
    TncThreadStarter tnc_thread_starter;
    // Where station_build's update check asks; absent: the build's feed.
    std::optional<UpdateFeed> update_feed = std::nullopt;
};

// Milliseconds since the station started, on its clock.
std::uint64_t now_ms(const Station& station);

// Reads station.conf ("PATH: system text" on failure), builds the station
// and, when update checks are on, starts the update check.
std::expected<std::unique_ptr<Station>, std::string> station_build(const std::string& config_path,
                                                                   const std::string& web_config_path,
                                                                   StationEnvironment environment = {});

// Builds a station from a configuration text. An empty `web_config_path`
// means the web defaults (and web.conf beside station.conf for later reads).
std::expected<std::unique_ptr<Station>, std::string> station_start(const std::string& config_path,
                                                                   std::string_view config_text,
                                                                   const std::string& web_config_path,
                                                                   StationEnvironment environment = {});

// Installs the desktop event sender (dropping any previous one) and marks
// every stored mailbox message as already announced.
void station_take_over_state(Station& station, std::optional<Sender<DesktopEvent>> desktop_events);

// After a configuration save: the fresh station takes over the old one's
// desktop sender and update cell, and its announcement notices when the
// callsign stayed the same. The old station is dropped by the caller.
void station_take_over_from(Station& fresh, Station& old);

// The YAPP download folder for a configuration (see the .cpp for the rule).
std::string station_yapp_folder(const std::string& config_path, std::string_view yapp_download_dir);

// The table for side 0 (own callsign) or 1 (mailbox callsign), "NOCALL"
// when that callsign is not set, with the configured parameters.
std::expected<SessionTable, std::string> build_session_table(const StationConfig& config, int side);

// Whether neither session table holds an occupied slot: the shut-down ends
// on it, and a configuration save that rebuilds the tables needs it.
bool station_sessions_empty(const Station& station);

// Automatic link traffic (texts, command answers, beacons) holds the mail
// beacon back until 5 s after `now_ms`.
void station_hold_mail_beacon(Station& station, std::uint64_t now_ms);

// The station's own callsign, or NOCALL.
Callsign station_callsign(const Station& station);

// The interface's name, or "TNC" for an index that names none.
std::string station_interface_name(const Station& station, std::size_t interface);

// The station's line writers (monitor.h) on its own members and clock.
void station_log(Station& station, std::string_view kind, std::string_view text);
void station_log_tx(Station& station, std::size_t interface, std::string_view text, bool from_proxy);
void station_push_ax25_diagnostic(Station& station, std::string_view title, std::string_view detail);

// The transmit path (frame_transmit.h) on the station: encode, queue on the
// interface's TNC, tell the side's engine, copy to PROXY, log.
void station_transmit_frame(Station& station, std::size_t interface, const Ax25Frame& frame,
                            TransmitSide side);

// Small helpers of the command router.
StationReply api_reply_ok();  // {"ok":true}
std::string io_result_to_api_error(const IoError& error);
std::string map_err_to_string(std::string_view error);
std::string api_message_to_string(std::string_view message);
// 16 lowercase hexadecimal digits, most significant first.
std::string format_u64_be_hex(std::uint64_t value);

}  // namespace xrn

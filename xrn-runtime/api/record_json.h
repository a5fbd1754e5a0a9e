// JSON forms of the station's records, as the state snapshot and the API
// answers carry them to the web UI.
//
// Each record has exactly one form: a fixed member order, numbers as plain
// decimals, every text through the one escaper of json_writer.h. The page's
// script reads these keys by name, so a form changes only together with the
// script. The forms take plain values rather than the whole station, so each
// can be written (and checked) without building one; the snapshot and the
// command families pass in what the station holds.
//
// Forms kept beside their stores: history entries (history.h), MHeard rows
// (mheard.h), daily statistics rows (statistics.h).
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/config/interface_spec.h"
#include "xrn-runtime/config/notifications.h"
#include "xrn-runtime/sessions/session_table.h"
#include "xrn-runtime/station/desktop_event.h"
#include "xrn-runtime/station/monitor.h"
#include "xrn-runtime/stores/history.h"

namespace xrn {

inline constexpr std::string_view kSessionIdleState = "Idle";

// {"id","call","state","interface","incoming","txAcked","queued","history",
// "transfer"}. An empty slot shows "", "Idle", null, false, 0, 0; its
// history is written all the same. `transfer_json` is the slot's transfer
// status text, "null" without a transfer.
std::string session_status_json(std::size_t slot, const std::optional<Ax25Session>& session,
                                std::string_view history_json, std::string_view transfer_json);
std::string session_status_json(std::size_t slot, const std::optional<Ax25Session>& session,
                                const History& history, std::string_view transfer_json);

// What an interface shows at run time; counters are 0 while offline.
struct InterfaceStatusFields {
    std::size_t id = 0;
    std::string_view name;
    std::string_view description;
    std::string_view endpoint;  // the configured endpoint's text
    bool enabled = false;
    bool online = false;
    std::uint64_t queued_frames = 0;
    std::uint64_t written_frames = 0;
    std::uint64_t invalid_frames = 0;
    std::uint16_t proxy_port = 0;  // 0 without a PROXY port
    std::size_t proxy_clients = 0;
    std::string_view proxy_error;       // the last PROXY error, "" when none
    std::string_view connection_error;  // the last connection error, "" when none
};

// {"id","name","description","endpoint","enabled","online","queuedFrames",
// "writtenFrames","invalidFrames","proxyPort","proxyClients","error"}; the
// error is the PROXY error when there is one, else the connection error.
std::string interface_status_json(const InterfaceStatusFields& fields);

// {"id","count"}: one requested alert sound.
std::string notification_sound_json(std::uint64_t notification_id, std::uint8_t count);

// {"id","time","kind","title","body","sound"}; "time" is null when the
// notification was raised with the clock before 1970.
std::string notification_entry_json(const NotificationEntry& entry);

// {"id","from","to","subject","body","kind","read","time"}; the kind is the
// letter "P", "B" or "T".
struct MailRowFields {
    std::uint64_t id = 0;
    const Callsign* from = nullptr;
    const Callsign* to = nullptr;
    std::string_view subject;
    std::string_view body;
    std::string_view kind;
    bool read = false;
    std::uint64_t time = 0;
};
std::string mail_row_json(const MailRowFields& fields);

// The kind letter of kinds 0, 1 and 2 (private, bulletin, traffic).
std::string_view mail_kind_letter(std::uint8_t kind);

// {"summary","detail"}: one AX.25 diagnostic line.
std::string ax25_diagnostic_json(const Ax25Diagnostics& line);

// The fixed Polish label of a notification kind in the settings.
std::string_view notification_kind_label(NotificationKind kind);

// {"kind","label","inApp","native","telegram","sound"}.
std::string notification_setting_row_json(NotificationKind kind, const NotificationChannels& channels);

// The station's notification settings as the rows of every kind, in code order.
std::string notification_settings_json(const NotificationSettings& settings);

// "tcp", "ble" or "serial".
std::string_view interface_transport_name(InterfaceTransport transport);

// The beacon path's callsigns joined by single blanks ("" for no hops).
std::string callsign_path_text(const std::vector<Callsign>& path);

// {"name","description","endpoint","transport","baud","port","priority",
// "enabled","proxyPort","proxyLan","beaconEnabled","beaconPath"}; baud is
// 9600 where the transport does not use it.
std::string interface_config_row_json(const InterfaceConfig& interface);

// {"name","size","modified"}: one received file.
std::string file_row_json(std::string_view name, std::uint64_t size, std::uint64_t modified);

}  // namespace xrn

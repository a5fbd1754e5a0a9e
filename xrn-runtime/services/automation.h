// The automation of the station's own terminal sessions: the welcome text
// when a station connects, the goodbye text before the operator's
// disconnect, the remote commands (/help, /info, /mh, /ports), and the
// periodic and manual beacons with the MailBox's beacon that follows them.
//
// The state holds the four template texts, copies of the settings it needs,
// the beacon schedule and one small record per terminal session slot. The
// station builds it at start, hands it every batch of terminal session
// events, and runs its tick in every coordinator cycle. Everything it sends
// comes back as link events for the station to carry out; it never touches a
// TNC itself. The mailbox sessions never see it.
//
// A goodbye is queued on the session and the disconnect waits until the
// peer has acknowledged every queued octet (or 10 s have passed): the link
// engine's disconnect discards unacknowledged data.
//
// Times are milliseconds of the station clock.
//
// Thread safety: none; coordinator thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrn-runtime/base/callsign.h"
#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/services/templates.h"
#include "xrn-runtime/sessions/session_table.h"
#include "xrn-runtime/stores/mheard.h"

namespace xrn {

inline constexpr std::size_t kRemoteLineMaxBytes = 256;
inline constexpr std::uint64_t kGoodbyeWaitMs = 10000;

inline constexpr std::string_view kAutomaticMessageNotQueued = "Automatic message not queued: ";
inline constexpr std::string_view kSendingGoodbye = "Sending goodbye before disconnect (up to 10 s)";

// What the automation knows of one TNC interface at run time, in the
// station's interface order.
struct AutomationInterface {
    std::size_t index = 0;  // the station's interface index
    std::string name;
    std::string description;
    bool connected = false;
};

// The beacon settings of one configured interface.
struct InterfaceBeaconSettings {
    std::string name;
    bool beacon_enabled = false;
    std::vector<Callsign> beacon_path;
};

// The MailBox's beacon, due half an interval after the station's beacon.
struct PendingMailboxBeacon {
    std::uint64_t due_ms = 0;
    std::vector<std::string> interfaces;  // names of the interfaces the beacon went to
};

// Per terminal session slot.
struct AutomationSession {
    std::string command_line;    // remote-command line being received, at most 256 bytes
    bool line_overflow = false;  // the line passed 256 bytes and is being discarded
    bool answered = false;       // a remote command of this session has been answered
    std::uint64_t last_answer_ms = 0;
    bool goodbye_pending = false;  // goodbye queued; the disconnect waits for the tick
    std::uint64_t goodbye_deadline_ms = 0;
};

struct AutomationState {
    std::string template_folder;  // "messages" beside station.conf
    TemplateTexts texts;
    bool welcome_enabled = true;
    bool goodbye_enabled = true;
    bool remote_commands = true;
    bool beacon_enabled = true;
    std::string myname;
    std::string locator;
    Callsign beacon_to{"BEACON", 0};
    std::uint64_t beacon_interval_ms = 600000;
    std::vector<InterfaceBeaconSettings> interface_beacons;
    std::uint64_t next_beacon_ms = 0;
    std::optional<PendingMailboxBeacon> pending_mailbox_beacon;
    std::array<AutomationSession, kSessionSlots> sessions{};
};

// Loads the templates under "messages" beside station.conf and copies the
// settings; the first beacon is due one interval after `now_ms`. Errors are
// those of load_templates (templates.h).
std::expected<AutomationState, std::string> automation_create(const StationConfig& config,
                                                              const std::string& config_path,
                                                              std::uint64_t now_ms);

// The changed settings of a configuration saved in place. A new beacon
// interval or a switched beacon restarts the schedule from `now_ms` and
// drops a pending MailBox beacon.
void automation_apply_settings(AutomationState& state, const StationConfig& config, std::uint64_t now_ms);

// The operator's template save: validated, written to its file in the
// template folder, then used at once. Errors: "Invalid template", the
// validation's text, the system's text of the write.
std::expected<void, std::string> automation_save_template(AutomationState& state, std::size_t index,
                                                          std::string_view text);

// The template of the index expanded for the session in the slot (no peer
// for an empty slot), ending in CR unless empty.
std::string automation_message_text(const AutomationState& state, const SessionTable& table, std::size_t slot,
                                    std::size_t index);

// Queues the text on the session; a refusal becomes the slot's history line
// "Automatic message not queued: ..." instead. An empty text is not sent.
// True when the text was queued.
bool automation_queue_message(SessionTable& table, std::size_t slot, std::string_view text, std::uint64_t now_ms,
                              LinkEvents& events);

// A batch of terminal session events: clears a slot's state on Connected
// and Restored, welcomes incoming sessions, answers remote commands on Data.
// Returns the events it produced (the station carries out both lists).
LinkEvents automation_on_session_events(AutomationState& state, SessionTable& table,
                                        std::span<const AutomationInterface> interfaces, const MHeardList& mheard,
                                        const LinkEvents& events, std::uint64_t now_ms,
                                        std::uint64_t unix_now = unix_time_now());

// The operator's disconnect of a terminal session: an incoming, connected
// session with the goodbye on gets the goodbye text first and is
// disconnected by the tick; any other at once. Again while a goodbye is
// pending: nothing. Error: "No session".
std::expected<LinkEvents, std::string> automation_disconnect_with_goodbye(AutomationState& state,
                                                                          SessionTable& table, std::size_t slot,
                                                                          std::uint64_t now_ms);

// Every coordinator cycle: forgets the state of empty slots, completes
// pending goodbye disconnects, then runs the periodic beacon.
LinkEvents automation_tick(AutomationState& state, SessionTable& table, std::uint64_t now_ms,
                           std::span<const AutomationInterface> interfaces, bool stopping);

// Beacon frames from the table's callsign to each connected interface whose
// beacon settings carry beacons (only those named in `only`, when given).
// Errors: "Beacon skipped: expanded text exceeds 256 bytes", "No
// beacon-enabled interface is connected".
std::expected<LinkEvents, std::string> automation_send_beacon(
    const AutomationState& state, const SessionTable& table, std::span<const AutomationInterface> interfaces,
    std::uint64_t now_ms, std::optional<std::span<const std::string>> only = std::nullopt);

// The operator's beacon now, from the station's table: restarts the interval
// and, with beacons on, schedules the MailBox beacon half an interval later
// on the same interfaces. An error changes nothing.
std::expected<LinkEvents, std::string> automation_beacon_now(AutomationState& state, SessionTable& table,
                                                             std::span<const AutomationInterface> interfaces,
                                                             std::uint64_t now_ms);

// The pending MailBox beacon once due, from the MailBox table to the named
// interfaces still connected; nothing before it is due.
std::expected<LinkEvents, std::string> automation_send_deferred_beacon(
    AutomationState& state, SessionTable& mailbox_table, std::span<const AutomationInterface> interfaces,
    std::uint64_t now_ms);

}  // namespace xrn

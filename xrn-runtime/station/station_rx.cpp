// The station's poll and the receive path of every TNC frame.
//
// Interfaces are addressed by index throughout and the interface list never
// changes size after the build, so a reference to an InterfaceRuntime stays
// valid while session events run; its connection, however, may vanish under
// any transmit (a refused queue is a TNC loss) and is checked again after
// every call that can transmit.
#include "xrn-runtime/station/station_rx.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <variant>

#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/config/web_config.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_automation.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/station/station_session_events.h"

namespace xrn {

namespace {

constexpr std::uint8_t kUiControl = 0x03;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;
constexpr std::size_t kAddressBytes = 7;
constexpr std::size_t kMaxAddresses = 10;

// Clamps at the largest value. The comparison subtracts from the maximum, so the test itself
// cannot overflow. It is used for deadlines, where a wrapped sum would lie in the past and come
// due at once.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The view borrows the bytes and is valid only as long as their buffer.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string transport_name(const InterfaceRuntime& runtime) {
    return std::string(tnc_transport_kind_name(tnc_endpoint_of(runtime.endpoint).transport));
}

// Hops are joined by single spaces and a star follows each one that has already repeated. Two hops
// with only the first repeated read as the first callsign with a star, a space, then the second
// callsign. No hops give an empty string.
std::string path_text(const Ax25Frame& frame) {
    std::string text;
    for (const auto& hop : frame.digipeaters) {
        if (!text.empty()) text += ' ';
        text += fmt_callsign(hop.callsign);
        if (hop.repeated) text += '*';
    }
    return text;
}

// True for an empty path as well, so a frame heard directly passes.
bool all_hops_repeated(const Ax25Frame& frame) {
    return std::all_of(frame.digipeaters.begin(), frame.digipeaters.end(),
                       [](const Ax25Digipeater& hop) { return hop.repeated; });
}

void reread_web_config(Station& station, StationClock::time_point now) {
    if (now - station.web_config_read_at < std::chrono::seconds(1)) return;
    // Stamped before the parse, so an unreadable file is also tried at most once a second. A
    // failed parse leaves the previous settings in force.
    station.web_config_read_at = now;
    auto web = parse_web_config(station.web_config_path);
    if (!web) return;
    station.presence_mode = web->presence_mode;
    station.absence_profile = web->absence_profile;
    station.heartbeat_timeout = std::chrono::seconds(web->heartbeat_timeout);
    // Acts on a change only, so an unchanged file does not reach the statistics on every reread.
    if (web->statistics_enabled != station.statistics.enabled) {
        statistics_set_enabled(station.statistics, web->statistics_enabled, now);
    }
    if (web->statistics_retention_days != station.statistics.retention_days) {
        // The new limit must be stored before the prune, which is given nothing but the
        // statistics. The forced save then writes the pruned result.
        station.statistics.retention_days = web->statistics_retention_days;
        statistics_prune(station.statistics);
        statistics_save(station.statistics, true, now);
    }
}

Ax25Frame mail_beacon_frame(const Callsign& from, const std::vector<Callsign>& path, std::string_view line) {
    Ax25Frame frame;
    frame.destination = Callsign{"MAIL", 0};
    frame.source = from;
    // Hops start out unrepeated, which leaves each digipeater on the path its turn.
    for (const auto& hop : path) frame.digipeaters.push_back({hop, false});
    frame.control = kUiControl;
    frame.pid_present = true;
    frame.pid = kPidNoLayer3;
    frame.destination_c = true;
    frame.information.assign(line.begin(), line.end());
    return frame;
}

// Sends at most one queued beacon line per call, on every interface that can take it. The queue
// keeps the rest of the text between polls, and mail_beacon_hold_ms spaces the lines.
void run_mail_beacon(Station& station, std::uint64_t now, bool automation_acted) {
    // The hold is requested before it is tested, so it can already apply in this pass.
    if (automation_acted) station_hold_mail_beacon(station, now);
    if (now < station.mail_beacon_hold_ms || !station.config.mailbox_callsign) return;
    std::vector<std::size_t> targets;
    for (std::size_t i = 0; i < station.interfaces.size(); ++i) {
        const auto& runtime = station.interfaces[i];
        // An interface left out here misses the current line, because a line leaves the queue once
        // for all targets and is not repeated later.
        if (runtime.beacon_enabled && runtime.connection && tnc_queued_frames(*runtime.connection) < kMailBeaconMaxQueued) {
            targets.push_back(i);
        }
    }
    // Leaving before the queue and the schedule are touched means that neither a line nor an
    // interval is used up while no interface can send.
    if (targets.empty()) return;
    if (station.mail_beacon_queue.empty()) {
        if (now < station.next_mail_beacon_ms) return;
        // The next start is set before the text is built, so an empty text also waits a full
        // interval. With now at 5000 and beacon_seconds at 600, the next beacon is due at 605000.
        station.next_mail_beacon_ms = saturating_add(now, station.config.beacon_seconds * 1000);
        for (auto& line : mail_beacon_text(station.config.mail_beacon_header, station.mailbox.messages)) {
            station.mail_beacon_queue.push_back(std::move(line));
        }
        if (station.mail_beacon_queue.empty()) return;
    }
    const std::string line = std::move(station.mail_beacon_queue.front());
    station.mail_beacon_queue.pop_front();
    // The queue is tested after the pop: when this was the last line, the longer rest is added to
    // the normal gap.
    station.mail_beacon_hold_ms =
        saturating_add(now, kMailBeaconGapMs + (station.mail_beacon_queue.empty() ? kMailBeaconRestMs : 0));
    // The targets are indexes, not references to connections, since a transmit may take a
    // connection down. Each interface sends the line with its own beacon path.
    for (std::size_t i : targets) {
        station_transmit_frame(station, i, mail_beacon_frame(*station.config.mailbox_callsign, station.interfaces[i].beacon_path, line),
                               TransmitSide::Mailbox);
    }
}

// " · RX AX.25 HEX" and the address field with the first control byte, when
// the address field ends within its first 10 addresses.
std::string rx_hex_suffix(std::span<const std::uint8_t> payload) {
    for (std::size_t k = 0; k < kMaxAddresses; ++k) {
        // Index of the last byte of address k: 6 for the first, 13 for the second. A set low bit
        // in that byte ends the address field.
        const std::size_t last = k * kAddressBytes + kAddressBytes - 1;
        if (last >= payload.size()) return {};
        if (payload[last] & 0x01) {
            // One byte past the address field is included when the payload has it. With last at 13
            // the end is 15, so bytes 0 to 14 are printed; a payload of 14 bytes stops at 14.
            const std::size_t end = std::min(payload.size(), last + 2);
            std::string text = " \u00b7 RX AX.25 HEX";
            // Room for a space, two hex digits and the terminating zero.
            char hex[4];
            for (std::size_t b = 0; b < end; ++b) {
                std::snprintf(hex, sizeof hex, " %02X", payload[b]);
                text += hex;
            }
            return text;
        }
    }
    return {};
}

// Gives the raw payload to the session table that owns the destination callsign and passes the
// resulting events on under the same side. A destination that cannot be decoded, or that is not
// the mailbox's, goes to the terminal table.
void hand_over(Station& station, std::size_t i, std::span<const std::uint8_t> payload, std::uint64_t now) {
    const auto destination = decode_destination(payload);
    const bool to_mailbox = station.mailbox_sessions && destination &&
                            *destination == station.mailbox_sessions->local_callsign;
    SessionTable& table = to_mailbox ? *station.mailbox_sessions : station.terminal_sessions;
    LinkEvents events = link_receive_frame(table, payload, i, now);
    const InterfaceRuntime& runtime = station.interfaces[i];
    for (auto& event : events) {
        if (event.kind != LinkEventKind::Diagnostic) continue;
        // The link layer's text does not say where the frame came from, so the interface name,
        // transport and KISS port are put in front before the event is passed on.
        event.text = runtime.name + " \u00b7 " + transport_name(runtime) + " \u00b7 KISS " +
                     std::to_string(runtime.kiss_port) + " \u00b7 " + event.text;
        event.detail += rx_hex_suffix(payload);
    }
    station_on_session_event(station, std::move(events), i, to_mailbox ? SessionSide::Mailbox : SessionSide::Terminal);
}

// Raises a notification when another station's MAIL beacon lists this station's callsign. Without
// a configured callsign there is nothing to look for.
void check_mail_announcement(Station& station, std::size_t i, const Ax25Frame& frame, std::uint64_t now) {
    const auto& own = station.config.callsign;
    if (!own) return;
    // The mask clears bit 0x10, the poll/final bit, so a control byte of 0x13 matches 0x03 as
    // well.
    if ((frame.control & 0xEF) != kUiControl || !frame.pid_present || frame.pid != kPidNoLayer3) return;
    if (frame.destination != Callsign{"MAIL", 0}) return;
    // The station's own beacons, sent by the terminal or the mailbox callsign, can come back
    // through a digipeater and must not announce mail.
    if (frame.source == *own || (station.config.mailbox_callsign && frame.source == *station.config.mailbox_callsign)) return;
    // A frame still on its way through the path is ignored, and only a completed one counts.
    if (!all_hops_repeated(frame) || !text_lists_callsign(*own, as_text(frame.information))) return;
    std::vector<Callsign> via;
    for (const auto& hop : frame.digipeaters) via.push_back(hop.callsign);
    // The recorder decides whether this hearing deserves a notification; on false the function
    // ends silently.
    if (!mail_beacon_record_heard(station.mail_announcements, station.mail_notified_calls, frame.source,
                                  station.interfaces[i].name, std::move(via), now)) {
        return;
    }
    station_notify(station, NotificationKind::mailbox,
                   station.config.language == "pl" ? "Poczta oczekuje w BBS" : "Mail waiting at BBS",
                   fmt_callsign(frame.source));
}

// Handles a frame whose contents were decoded in full: mail announcement, link test, statistics,
// monitor log, heard list and digipeating. Sessions are not served here, as on_frame does that
// through hand_over.
void process_frame(Station& station, std::size_t i, Ax25Frame frame, const std::string& prefix, std::uint64_t now,
                   StationClock::time_point instant) {
    InterfaceRuntime& runtime = station.interfaces[i];
    check_mail_announcement(station, i, frame, now);

    if (runtime.link_test) ping_job_offer_frame(*runtime.link_test, frame, station_callsign(station), now);

    if (station.rx_frames != std::numeric_limits<std::uint64_t>::max()) ++station.rx_frames;
    const std::string source = fmt_callsign(frame.source);
    statistics_count_rx(station.statistics, source, runtime.name, path_text(frame), instant, unix_time_now());

    station_log(station, kLogRx, prefix + "[" + runtime.name + "] " + ax25_frame_rx_monitor_text(frame));

    // Frames sent by the station's own mailbox are kept out of the heard list and raise no
    // new-station notification.
    const bool mailbox_own =
        station.mailbox_sessions && station.config.mailbox_callsign && frame.source == *station.config.mailbox_callsign;
    if (!mailbox_own) {
        const bool fresh = mheard_record(station.mheard, frame, runtime.kiss_port, i, station_callsign(station), now,
                                         unix_time_now());
        // Set for known stations too; station_save_mheard writes the list on a later poll.
        station.mheard_dirty = true;
        if (fresh) station_notify(station, NotificationKind::mheard_new_station, "MHeard", "Odebrano now\u0105 stacje: " + source);
    }

    if (station.config.digipeat_enabled && station.config.callsign) {
        // The hop is marked on a copy, so the received frame keeps the path it arrived with.
        // Transmitting is the last step because it can take the connection down.
        Ax25Frame copy = frame;
        if (frame_take_digipeat_hop(copy, *station.config.callsign)) {
            station_transmit_frame(station, i, copy, TransmitSide::Unattached);
        }
    }
}

void on_frame(Station& station, std::size_t i, std::span<const std::uint8_t> payload, std::uint64_t now,
              StationClock::time_point instant) {
    InterfaceRuntime& runtime = station.interfaces[i];
    // The proxy gets the payload before any decoding, so its clients also receive frames that this
    // station cannot read.
    const bool proxied = proxy_broadcast_frame(runtime.proxy, payload);
    const std::string prefix = proxied ? "PROXY " : "";

    auto source = decode_source(payload);
    // A bad source address is carried over as the destination's error, so the single test below
    // covers both addresses.
    std::expected<Callsign, std::string> destination =
        source ? decode_destination(payload) : std::expected<Callsign, std::string>(std::unexpected(source.error()));
    std::expected<AnyModuloFrame, std::string> decoded = std::unexpected(std::string());
    if (!destination) {
        decoded = std::unexpected(destination.error());
    } else {
        std::optional<bool> modulo_128;
        // The width of the control field cannot be told from every frame alone, so the session
        // with this peer on this interface is asked first. The terminal callsign takes precedence
        // over the mailbox's.
        if (station.terminal_sessions.local_callsign == *destination) {
            modulo_128 = slot_modulo_for_peer(station.terminal_sessions, i, *source);
        } else if (station.mailbox_sessions && station.mailbox_sessions->local_callsign == *destination) {
            modulo_128 = slot_modulo_for_peer(*station.mailbox_sessions, i, *source);
        }
        // No value means no session knows the answer and the decoder is left open; true selects
        // modulo 128 and false modulo 8.
        const FrameModulo modulo = !modulo_128 ? FrameModulo::Open : *modulo_128 ? FrameModulo::Mod128 : FrameModulo::Mod8;
        decoded = decode_frame_any_modulo(payload, modulo);
    }

    if (!decoded) {
        if (proxied) {
            // With proxy clients attached, an undecodable payload is logged as received data with
            // its size instead of as an error.
            station_log(station, kLogRx, "PROXY [" + runtime.name + "] [KISS DATA] " + std::to_string(payload.size()) +
                                             " B \u00b7 " + decoded.error());
        } else {
            station_log(station, kLogError, decoded.error());
        }
    } else if (const auto* unknown = std::get_if<ModuloUnknown>(&*decoded)) {
        // The addresses are known but the modulo is not, so the frame is only logged, without
        // statistics, heard list or digipeating.
        station_log(station, kLogRx, prefix + "[" + runtime.name + "] " + fmt_callsign(unknown->source) + " > " +
                                         fmt_callsign(unknown->destination) + " [S \u00b7 modulo 8/128 ?]");
    } else {
        process_frame(station, i, std::move(std::get<Ax25Frame>(*decoded)), prefix, now, instant);
    }
    // Runs for every payload, including those that failed to decode above, because the session
    // table does its own decoding and may report a diagnostic.
    hand_over(station, i, payload, now);
}

// Advances the connector by one step per poll while the interface has no link. The connector keeps
// its own retry time and failure count between calls.
void connect_attempt(Station& station, std::size_t i, std::uint64_t now) {
    InterfaceRuntime& runtime = station.interfaces[i];
    if (station.stopping || !station.config.callsign || !runtime.enabled || runtime.connection) return;
    const TncEndpoint endpoint = tnc_endpoint_of(runtime.endpoint);
    TncPoll poll = poll_tnc_connector(runtime.connector, endpoint, now);
    if (poll.kind == TncPollKind::Failed) {
        runtime.last_error = poll.error;
        if (endpoint.transport == TncTransportKind::Ble) {
            const std::uint64_t next = runtime.connector.next_attempt_ms;
            // The wait is rounded down to whole seconds: next at 12500 and now at 5000 give 7. A
            // time already passed gives 0 instead of wrapping.
            const std::uint64_t seconds = next > now ? (next - now) / 1000 : 0;
            station_log(station, kLogError,
                        "TNC " + runtime.name + " \u00b7 BLE #" + std::to_string(runtime.connector.failures) + " \u00b7 +" +
                            std::to_string(seconds) + "s \u00b7 " + poll.error);
        }
    } else if (poll.kind == TncPollKind::Connected) {
        runtime.connection = std::move(poll.link);
        // Errors are counted per connection, so the new one starts at zero.
        runtime.kiss_errors = 0;
        runtime.last_error.clear();
        station_log(station, kLogInfo, "TNC " + runtime.name + " connected");
        station_notify(station, NotificationKind::tnc_connected, "Po\u0142\u0105czono z TNC", "Interfejs " + runtime.name);
    }
}

// One poll of one interface: connect, serve the proxy, read the TNC, report written frames and
// KISS errors, then handle the received frames.
void serve_interface(Station& station, std::size_t i, std::uint64_t now, StationClock::time_point instant) {
    InterfaceRuntime& runtime = station.interfaces[i];
    connect_attempt(station, i, now);

    if (runtime.proxy_port) {
        if (station.stopping || !runtime.connection) {
            // Done on every poll without a link, so proxy clients are not kept while no TNC stands
            // behind them.
            proxy_reset(runtime.proxy);
        } else {
            for (const auto& line :
                 proxy_poll(runtime.proxy, *runtime.proxy_port, runtime.proxy_lan, now, *runtime.connection, runtime.kiss_port)) {
                station_log_tx(station, i, line, true);
            }
        }
    }

    // Tested only after the proxy step, which needs to run its reset when there is no connection.
    if (!runtime.connection) return;
    // Refers into runtime.connection and must not be used once the frame loop has started, as an
    // answer to a frame can reset that connection.
    TncLink& link = *runtime.connection;
    // Both counters are taken before the read, so the differences afterwards belong to this read
    // alone.
    const std::uint64_t written_before = link.frames_written;
    const std::uint64_t errors_before = runtime.kiss_errors;
    std::vector<KissFrame> frames;
    auto read = read_tnc_input(link, frames, runtime.kiss_errors);
    if (!read) {
        const bool pl = station.config.language == "pl";
        // The text must be built before station_on_tnc_lost, which destroys the link and zeroes
        // kiss_errors. Frames already collected by the failed read are counted here and then
        // dropped.
        const std::string detail =
            std::string(pl ? "Zapisane KISS " : "KISS written ") + std::to_string(link.frames_written) +
            (pl ? " \u00b7 W kolejce " : " \u00b7 Queued ") + std::to_string(tnc_queued_frames(link)) +
            (pl ? " \u00b7 Odrzucone RX przy utracie TNC " : " \u00b7 RX discarded on TNC loss ") +
            std::to_string(frames.size()) + (pl ? " \u00b7 B\u0142\u0119dy KISS " : " \u00b7 KISS errors ") +
            std::to_string(runtime.kiss_errors);
        station_push_ax25_diagnostic(station,
                                     runtime.name + " \u00b7 " + transport_name(runtime) + " \u00b7 KISS \u00b7 " +
                                         std::string(io_error_kind_name(read.error().kind)) + " \u00b7 " + read.error().text,
                                     detail);
        station_on_tnc_lost(station, i, read.error().text);
        return;
    }
    if (link.frames_written != written_before) {
        // The sessions are told the link's running total, not the difference, and both tables need
        // it since they share the link.
        link_frames_sent(station.terminal_sessions, i, link.frames_written, now);
        if (station.mailbox_sessions) link_frames_sent(*station.mailbox_sessions, i, link.frames_written, now);
    }
    if (runtime.kiss_errors > errors_before) {
        // Shows the increase and the total: errors going from 3 to 5 read as +2 and a sum of 5.
        station_push_ax25_diagnostic(station,
                                     runtime.name + " \u00b7 " + transport_name(runtime) + " \u00b7 KISS RX +" +
                                         std::to_string(runtime.kiss_errors - errors_before) + " (\u03a3 " +
                                         std::to_string(runtime.kiss_errors) + ")",
                                     "");
    }
    // A frame's answer can find the TNC queue full, which is a TNC loss: the
    // rest of this read belongs to the lost link and is dropped, so that no
    // session is admitted whose acknowledgement could never go out.
    const std::uint64_t generation = runtime.connector.generation;
    for (const auto& frame : frames) {
        // station_reconnect_interface raises the generation, so this also catches a loss that
        // happened deep inside the previous frame's events.
        if (runtime.connector.generation != generation) break;
        // A TNC can carry several KISS ports; only data for the configured one belongs to this
        // interface.
        if (frame.command != KissCommand::Data || frame.port != runtime.kiss_port) continue;
        on_frame(station, i, frame.data, now, instant);
    }
}

// Milliseconds since the station started, the time base of the session, beacon and connector
// deadlines. A moment before the start gives 0, not a huge unsigned value.
std::uint64_t elapsed_ms(const Station& station, StationClock::time_point instant) {
    const auto elapsed = instant - station.started_at;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// Only the first unrepeated hop may be taken, which keeps the path in order. With the first hop
// repeated and own second, own is marked and the result is true; with the first hop still open,
// the result is false and nothing changes. Frames from or to own are never repeated.
bool frame_take_digipeat_hop(Ax25Frame& frame, const Callsign& own) {
    if (frame.source == own || frame.destination == own) return false;
    for (auto& hop : frame.digipeaters) {
        if (hop.repeated) continue;
        if (hop.callsign != own) return false;
        hop.repeated = true;
        return true;
    }
    return false;
}

void station_save_mheard(Station& station, bool force) {
    const std::uint64_t unix_now = unix_time_now();
    const std::size_t before = station.mheard.size();
    const std::size_t interface_count = station.interfaces.size();
    // An entry whose interface index no longer exists is dropped along with the expired ones. One
    // dated after the current time is kept, since the subtraction would wrap.
    std::erase_if(station.mheard, [&](const MHeardEntry& entry) {
        return entry.interface >= interface_count ||
               (unix_now >= entry.last_heard && unix_now - entry.last_heard >= kMHeardMaxAgeSeconds);
    });
    if (station.mheard.size() != before) station.mheard_dirty = true;
    if (!station.mheard_dirty) return;
    const auto now = station.clock();
    if (!force && now - station.mheard_save_tried_at < std::chrono::milliseconds(kMHeardSaveSpacingMs)) return;
    // Stamped before the attempt, so failed saves are spaced out as well. A forced save skips the
    // spacing but still needs something to write.
    station.mheard_save_tried_at = now;
    auto saved = save_mheard(station.mheard, station.mheard_path);
    if (saved) {
        station.mheard_dirty = false;
        station.mheard_saved_at = now;
        station.mheard_save_error.reset();
        return;
    }
    // An unchanged error is logged once rather than at every retry. A successful save clears the
    // remembered text, so the same failure is logged again if it returns.
    if (force || station.mheard_save_error != saved.error()) {
        station_log(station, kLogError, "Nie mo\u017cna zapisa\u0107 pami\u0119ci MHeard: " + saved.error());
    }
    station.mheard_save_error = std::move(saved.error());
}

// One poll of the whole station. A single clock reading serves every step, so deadlines are
// compared against the same moment throughout the pass.
void station_on_tnc_rx(Station& station) {
    const auto instant = station.clock();
    const std::uint64_t now = elapsed_ms(station, instant);

    station_save_mheard(station, false);
    statistics_save_pending(station.statistics, instant);
    reread_web_config(station, instant);

    // Worked out after the settings were reread, so a changed absence profile or presence mode
    // applies to frames read in this pass. Profiles below 4 ignore presence; from 4 up an operator
    // must be present.
    station.terminal_sessions.accept_incoming =
        station.config.accept_incoming && (station.absence_profile < 4 || station_operator_present(station));

    const auto interfaces = station_automation_interfaces(station);
    LinkEvents automation_events =
        automation_tick(station.automation, station.terminal_sessions, now, interfaces, station.stopping);
    // Must be read before the events are moved away on the next line.
    const bool automation_acted = !automation_events.empty();
    station_on_session_event(station, std::move(automation_events), 0, SessionSide::Terminal);

    if (!station.stopping && station.config.mail_beacon && station.config.mailbox_enabled) {
        run_mail_beacon(station, now, automation_acted);
    } else {
        // Lines left from a half-sent beacon are discarded, so switching the beacon on again
        // starts with freshly built text.
        station.mail_beacon_queue.clear();
    }

    if (!station.config.mail_beacon && station.mailbox_sessions) {
        // The interface list is built anew because the steps since the first one can transmit and
        // so lose a connection.
        auto deferred = automation_send_deferred_beacon(station.automation, *station.mailbox_sessions,
                                                        station_automation_interfaces(station), now);
        if (!deferred) {
            station_log(station, kLogError, deferred.error());
        } else {
            station_on_session_event(station, std::move(*deferred), 0, SessionSide::Mailbox);
        }
    }

    for (std::size_t i = 0; i < station.interfaces.size(); ++i) serve_interface(station, i, now, instant);

    // Timers run after the input, so a reply read in this pass reaches its session before that
    // session's time-out is judged.
    station_on_session_event(station, link_poll_timers(station.terminal_sessions, now), 0, SessionSide::Terminal);
    if (station.mailbox_sessions) {
        station_on_session_event(station, link_poll_timers(*station.mailbox_sessions, now), 0, SessionSide::Mailbox);
    }

    station_on_session_event(station, yapp_tick(station.transfers, station.terminal_sessions, now), 0,
                             SessionSide::Terminal);

    if (station.transfers.received_files != 0) {
        // Files are counted but notified once per poll: three received since the last pass give
        // one notification.
        station.transfers.received_files = 0;
        station_notify_with_body(station, NotificationKind::yapp, "Odebrano plik YAPP",
                                 "Transfer pliku zosta\u0142 zako\u0144czony.");
    }
    auto lines = std::move(station.transfers.history_lines);
    // A moved-from container has no guaranteed content, so it is emptied explicitly before new
    // lines are collected.
    station.transfers.history_lines.clear();
    for (auto& [slot, text] : lines) {
        if (slot >= kSessionSlots) continue;
        history_append_lines(station.session_histories[slot], kLogInfo, text);
    }
}

void station_mail_check(Station& station) {
    const std::uint64_t now = now_ms(station);
    const auto& config = station.config;
    const auto& messages = station.mailbox.messages;
    if (config.mailbox_enabled && config.mail_beacon && config.mail_beacon_on_new) {
        const bool unread_new = std::any_of(messages.begin(), messages.end(), [&](const MailboxMessage& m) {
            // Bulletins (kind B) and messages already read do not hurry the beacon.
            return m.id > station.announced_mail_id && !m.read && m.kind != MailboxMessageKind::B;
        });
        // The beacon can only be brought forward. With now at 10000, a start at 60000 moves to
        // 15000, while one at 12000 stays.
        if (unread_new) station.next_mail_beacon_ms = std::min(station.next_mail_beacon_ms, saturating_add(now, 5000));
    }
    std::vector<const MailboxMessage*> fresh;
    for (const auto& message : messages) {
        if (message.id > station.announced_mail_id && (!config.callsign || message.from != *config.callsign)) {
            // These pointers refer into the mailbox's own list, so the messages must not be
            // changed before the loop at the end has finished.
            fresh.push_back(&message);
        }
    }
    // Moved on only after both scans have used the old value, and even with the mailbox disabled,
    // so that enabling it later does not announce old messages.
    station.announced_mail_id = mailbox_highest_id(station.mailbox);
    if (!config.mailbox_enabled) return;
    for (const MailboxMessage* message : fresh) {
        station_notify(station, NotificationKind::mailbox, "Nowa wiadomo\u015b\u0107 MailBox",
                       "Od: " + fmt_callsign(message->from) + " \u00b7 " + message->subject);
    }
}

void station_on_tnc_lost(Station& station, std::size_t interface, const std::string& error) {
    if (interface >= station.interfaces.size()) return;
    // Copied by value, so the log line below does not depend on anything the notification does.
    const std::string name = station.interfaces[interface].name;
    if (station.interfaces[interface].connection) {
        // Only an existing connection can be reported as lost, so a second report for the same
        // loss is logged without another notification.
        station_notify(station, NotificationKind::tnc_disconnected, "Utrata po\u0142\u0105czenia z TNC",
                       "Interfejs " + name + " \u00b7 " + error);
    }
    station_log(station, kLogError, "TNC " + name + ": " + error);
    station_reconnect_interface(station, interface, saturating_add(now_ms(station), kTncRetryMs), error);
}

// Tears an interface down and schedules its next connection attempt. The link goes first and the
// sessions last: events from closing sessions then find no connection to transmit on.
void station_reconnect_interface(Station& station, std::size_t interface, std::uint64_t next_attempt_ms,
                                 const std::string& reason) {
    if (interface >= station.interfaces.size()) return;
    InterfaceRuntime& runtime = station.interfaces[interface];
    proxy_reset(runtime.proxy);
    runtime.connection.reset();
    runtime.kiss_errors = 0;
    runtime.link_test.reset();
    runtime.last_error = reason;
    // Raised before the session events run, so that a frame loop still working on the old link
    // stops at its next frame.
    ++runtime.connector.generation;
    runtime.connector.next_attempt_ms = next_attempt_ms;
    runtime.connector.failures = 0;
    station_on_session_event(station, link_close_interface(station.terminal_sessions, interface), interface,
                             SessionSide::Terminal);
    if (station.mailbox_sessions) {
        station_on_session_event(station, link_close_interface(*station.mailbox_sessions, interface), interface,
                                 SessionSide::Mailbox);
    }
}

}  // namespace xrn

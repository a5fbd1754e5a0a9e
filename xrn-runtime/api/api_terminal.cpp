// Terminal, session and monitor commands. Each command is a straight list
// of checks and one call into the session table or the automation; every
// list of link events a call returns goes through the station's session
// event handling before the answer, so histories, notifications and frames
// to transmit are settled when the operator sees "ok".
#include "xrn-runtime/api/api_terminal.h"

#include <span>
#include <string>
#include <vector>

#include "xrn-runtime/api/api_fields.h"
#include "xrn-runtime/api/record_json.h"
#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/services/transfer_status.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_automation.h"
#include "xrn-runtime/station/station_session_events.h"

namespace xrn {
namespace {

// Turns terminal requests into calls on the session tables. Each handler converts the request's
// fields to checked values, returns an error reply at the first one that fails, and only then
// touches the link. A successful link call hands back events, which are moved into
// station_on_session_event together with an interface number and the side they belong to, so they
// cannot be read afterwards. Handlers that work on an existing session therefore take its
// interface from the slot before the call. The handlers keep no state of their own; everything
// lives in the station.
StationReply fail(std::string_view message) { return station_reply_error(std::string(message)); }

// Gives a view of the text's own memory, not a copy, so the text must stay alive and unchanged for
// as long as the span is used.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The size test comes first, so a number past the end of the list counts as offline instead of
// being used as an index. With two interfaces, number 2 gives false.
bool interface_online(const Station& station, std::size_t interface) {
    return interface < station.interfaces.size() && station.interfaces[interface].connection.has_value();
}

// The interface a terminal slot's session runs on (0 for an empty slot,
// whose events name no interface of their own).
std::size_t slot_interface(const SessionTable& table, std::size_t slot) {
    // The slot is not range-checked here: callers pass one that api_session_slot accepted or a
    // loop index below kSessionSlots.
    const auto& session = table.slots[slot];
    return session ? static_cast<std::size_t>(session->interface) : 0;
}

// The terminal disconnect of one slot: with the goodbye text when the
// automation has one, and its events carried out.
std::expected<void, std::string> disconnect_terminal_slot(Station& station, std::size_t slot,
                                                          std::uint64_t now) {
    // Read while the session is still in its slot; once the slot is empty this would answer 0
    // whatever interface the session ran on.
    const std::size_t interface = slot_interface(station.terminal_sessions, slot);
    auto events = automation_disconnect_with_goodbye(station.automation, station.terminal_sessions, slot, now);
    if (!events) return std::unexpected(std::move(events.error()));
    station_on_session_event(station, std::move(*events), interface, SessionSide::Terminal);
    return {};
}

std::vector<AutomationInterface> automation_interface_list(const Station& station) {
    return station_automation_interfaces(station);
}

}  // namespace

StationReply api_connect(Station& station, StationRequest& request, std::uint64_t now) {
    // Has to stay ahead of the comparison with the peer further down, which dereferences the
    // callsign without testing it again.
    if (!station.config.callsign) return fail(kApiConfigureCallsign);
    const auto interface = api_interface_number(request.fields);
    if (!interface) return fail(interface.error());
    if (!interface_online(station, *interface)) return fail(kApiTncOffline);
    const auto via = api_via_path(api_field(request.fields, "via"));
    if (!via) return fail(via.error());
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    const auto peer = api_callsign(api_field(request.fields, "call"));
    if (!peer) return fail(peer.error());
    // The link engine refuses it too, but only as a bare configuration error.
    if (*peer == *station.config.callsign) return fail(kApiConnectSelf);
    auto connected = link_connect(station.terminal_sessions, *slot, *peer, *via, now, *interface);
    if (!connected) return fail(connected.error());
    // The answer carries the slot that link_connect reports, not the one from the request, so it
    // stays right if the two differ.
    const std::size_t used = connected->slot;
    station_on_session_event(station, std::move(connected->events), *interface, SessionSide::Terminal);
    return station_reply_json(json_object({{"session", json_number(used)}}));
}

// Unlike the sweep over all slots, this does not look at the session's state first. An empty slot
// or one already disconnecting goes to the automation as it is, and an error from there becomes
// the answer.
StationReply api_disconnect(Station& station, StationRequest& request, std::uint64_t now) {
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    if (auto done = disconnect_terminal_slot(station, *slot, now); !done) return fail(done.error());
    return api_reply_ok();
}

namespace {

// A session already disconnecting is on its way out; asking again would
// only be refused by the link engine.
bool slot_to_disconnect(const SessionTable& table, std::size_t slot) {
    // An empty slot gives false as well, so the sweep passes over it.
    const auto& session = table.slots[slot];
    return session && session->state != SessionState::Disconnecting;
}

}  // namespace

// Handles the terminal and the mailbox session of one slot before moving to the next. The first
// refusal ends the sweep: if slot 3 fails, slots 0 to 2 have been dealt with and 4 onwards are
// untouched. Repeating the command is fine, since sessions already disconnecting are skipped.
StationReply api_disconnect_all(Station& station, StationRequest&, std::uint64_t now) {
    for (std::size_t slot = 0; slot < kSessionSlots; ++slot) {
        if (slot_to_disconnect(station.terminal_sessions, slot)) {
            if (auto done = disconnect_terminal_slot(station, slot, now); !done) return fail(done.error());
        }
        // The mailbox table may be absent, so it is tested before it is dereferenced. Its sessions
        // are closed by the link call directly, without the automation's goodbye text.
        if (station.mailbox_sessions && slot_to_disconnect(*station.mailbox_sessions, slot)) {
            const std::size_t interface = slot_interface(*station.mailbox_sessions, slot);
            auto events = link_disconnect(*station.mailbox_sessions, slot, now);
            if (!events) return fail(events.error());
            station_on_session_event(station, std::move(*events), interface, SessionSide::Mailbox);
        }
    }
    return api_reply_ok();
}

StationReply api_send(Station& station, StationRequest& request, std::uint64_t now) {
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    if (slot_has_transfer(station.transfers, *slot)) return fail(kApiYappActive);
    const std::string_view text = api_field(request.fields, "text");
    // The limit counts bytes, not characters, and leaves out the carriage return added below. 2048
    // letters of two bytes each just fit, and the link then receives 4097 bytes.
    if (text.empty() || text.size() > kApiSendMaxBytes) return fail(kApiMessageSize);
    const auto& session = station.terminal_sessions.slots[*slot];
    if (!session || session->state != SessionState::Connected) return fail(kApiNotConnected);
    // Copied before the send, because the session reference points into the table that
    // link_send_data works on.
    const std::size_t interface = static_cast<std::size_t>(session->interface);
    std::string line(text);
    line.push_back('\r');
    auto events = link_send_data(station.terminal_sessions, *slot, bytes_of(line), now);
    if (!events) return fail(events.error());
    // Recorded only after the link accepted the line, so a refused one never shows as sent, and
    // before the events are handled, so the entry precedes anything they add. The text is stored
    // without the carriage return.
    history_push(station.session_histories[*slot], "tx", text);
    station_on_session_event(station, std::move(*events), interface, SessionSide::Terminal);
    return api_reply_ok();
}

StationReply api_broadcast(Station& station, StationRequest& request, std::uint64_t now) {
    const auto interface = api_interface_number(request.fields);
    if (!interface) return fail(interface.error());
    if (!interface_online(station, *interface)) return fail(kApiTncOffline);
    if (!station.config.callsign) return fail(kApiConfigureCallsign);
    const std::string_view destination_text = api_field(request.fields, "destination");
    // An empty destination becomes CQ, which then passes the same callsign check as a typed one.
    const auto destination = api_callsign(destination_text.empty() ? std::string_view("CQ") : destination_text);
    if (!destination) return fail(destination.error());
    const auto via = api_via_path(api_field(request.fields, "via"));
    if (!via) return fail(via.error());
    // A path of 8 hops passes and one of 9 is refused.
    if (via->size() > kApiBroadcastMaxHops) return fail(kApiBroadcastPath);
    const std::string_view text = api_field(request.fields, "text");
    if (text.empty() || text.size() > kApiBroadcastMaxBytes) return fail(kApiBroadcastSize);
    // The text goes out exactly as given: no carriage return is added, and this handler writes
    // nothing to a slot's history.
    auto events = link_send_broadcast(station.terminal_sessions, *interface, *destination, *via, bytes_of(text), now);
    if (!events) return fail(events.error());
    station_on_session_event(station, std::move(*events), *interface, SessionSide::Terminal);
    return api_reply_ok();
}

// Only the stored history goes; the session in the slot carries on, and no link events arise.
StationReply api_clear(Station& station, StationRequest& request, std::uint64_t) {
    const auto slot = api_session_slot(request.fields);
    if (!slot) return fail(slot.error());
    history_clear(station.session_histories[*slot]);
    return api_reply_ok();
}

StationReply api_beacon(Station& station, StationRequest&, std::uint64_t now) {
    if (!station.config.callsign) return fail(kApiConfigureCallsign);
    const auto interfaces = automation_interface_list(station);
    auto events = automation_beacon_now(station.automation, station.terminal_sessions, interfaces, now);
    if (!events) return fail(events.error());
    // The mail beacon state changes only once the beacon has succeeded, so a refused one leaves
    // the queue and its schedule as they were.
    station.mail_beacon_queue.clear();
    // Half the beacon interval, in milliseconds: an interval of 600 s puts the next mail beacon
    // 300000 ms from now.
    station.next_mail_beacon_ms = now + station.config.beacon_seconds * 500;
    station_on_session_event(station, std::move(*events), 0, SessionSide::Terminal);
    return api_reply_ok();
}

StationReply api_diagnostics_ax25(Station& station, StationRequest&, std::uint64_t) {
    std::string out = "[";
    for (std::size_t i = 0; i < station.ax25_diagnostics.size(); ++i) {
        if (i) out.push_back(',');
        out += ax25_diagnostic_json(station.ax25_diagnostics[i]);
    }
    out.push_back(']');
    return station_reply_json(std::move(out));
}

StationReply api_monitor_export(Station& station, StationRequest&, std::uint64_t) {
    return StationAnswer{history_text(station.monitor), std::string(kTextContentType)};
}

}  // namespace xrn

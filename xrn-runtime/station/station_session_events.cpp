// Session events, worked off one queue per call: whatever the handling of an
// event sends (a banner, an absence text, a mailbox reply) comes back as more
// events at the end of the same queue, so a reply's frames go out in the same
// cycle and in order.
#include "xrn-runtime/station/station_session_events.h"

#include <deque>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/config/i18n.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_automation.h"
#include "xrn-runtime/station/station_notify.h"

namespace xrn {

namespace {

// State of one station_on_session_event call. The handlers reach the station and the table through
// references and append whatever they produce to `queue`, which the loop at the end of that
// function works off. `interface` is the interface the batch came from; it serves only as the
// fallback target of a PeerFrame, while everything else takes the interface from the event or the
// session.
struct Context {
    Station& station;
    SessionTable& table;
    std::size_t interface;
    SessionSide side;
    std::deque<LinkEvent> queue;
};

TransmitSide transmit_side(SessionSide side) {
    return side == SessionSide::Mailbox ? TransmitSide::Mailbox : TransmitSide::Terminal;
}

// The reference points into the table, so it shows the slot as it is when read, not as it was when
// the event was produced. A session may have ended while its events still waited in the queue,
// hence the checks for an empty slot in the handlers.
const std::optional<Ax25Session>& slot_of(const Context& c, std::size_t slot) { return c.table.slots[slot]; }

// Uses the session's own interface, not that of the batch.
std::string slot_interface_name(const Context& c, const Ax25Session& session) {
    return station_interface_name(c.station, static_cast<std::size_t>(session.interface));
}

// Appends at the end and keeps the order, so new events are handled after those already waiting.
void join(Context& c, LinkEvents events) {
    for (auto& event : events) c.queue.push_back(std::move(event));
}

// A send whose refusal is dropped without a line.
void send_quietly(Context& c, std::size_t slot, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto sent = link_send_data(c.table, slot, std::span<const std::uint8_t>(bytes, text.size()), now_ms(c.station));
    if (sent) join(c, std::move(*sent));
}

// Changes only the ASCII letters A to Z; the bytes of a multi-byte UTF-8 character pass through
// untouched, whatever the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Returns a view into the caller's text, so that text must outlive it. Input of nothing but blanks
// gives an empty view.
std::string_view trim_blank(std::string_view text) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first `count` characters (code points) of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Advances by whole characters, so the cut never splits one: with a count of 1, a text
    // starting with a two-byte letter gives two bytes. A shorter text comes back entire.
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += utf8_next(text, pos).length;
    return std::string(text.substr(0, pos));
}

// A line in the station's language (English when its catalog cannot be read).
std::string station_text(const Station& station, std::string_view english) {
    auto catalog = load_language_catalog(station.config.language, station.config_path);
    return catalog ? translate(**catalog, english) : std::string(english);
}

void on_connected(Context& c, std::size_t slot) {
    const auto& held = slot_of(c, slot);
    if (!held) return;
    const Ax25Session session = *held;
    Station& station = c.station;
    // Counted before the split by side, so terminal and mailbox sessions, incoming and outgoing,
    // all enter the statistics.
    statistics_count_session(station.statistics, station.clock());
    if (c.side == SessionSide::Terminal) {
        const std::string body = fmt_callsign(session.peer) + " przez " + slot_interface_name(c, session);
        if (session.incoming) {
            station_notify(station, NotificationKind::incoming_connection, "Nowe po\u0142\u0105czenie AX.25", body);
        } else {
            station_notify(station, NotificationKind::outgoing_connection, "Po\u0142\u0105czono przez AX.25", body);
        }
        // An absence answer goes only to an incoming session, with profile 2 or higher and no
        // operator present. Profile 2 sends the list of commands; a higher one sends the
        // unavailable text, and profile 3 then also disconnects.
        if (!session.incoming || station.absence_profile < 2 || station_operator_present(station)) return;
        if (station.absence_profile == 2) {
            send_quietly(c, slot, kAbsenceCommandsText);
        } else {
            send_quietly(c, slot, kAbsenceUnavailableText);
            if (station.absence_profile == 3) {
                // Asked for after the text was handed to the link, so the events of the text stand
                // ahead of those of the disconnection in the queue.
                auto gone = automation_disconnect_with_goodbye(station.automation, c.table, slot, now_ms(station));
                if (gone) join(c, std::move(*gone));
            }
        }
        return;
    }
    const Callsign own = c.table.local_callsign;
    const std::string banner = mailbox_bbs_open_session(station.bbs_sessions, slot, own);
    if (!banner.empty()) send_quietly(c, slot, banner);
}

void on_info(Context& c, const LinkEvent& event) {
    Station& station = c.station;
    if (c.side == SessionSide::Mailbox) {
        // Slots count from 0 inside and from 1 in what the operator reads: slot 0 is "MailBox 1".
        station_log(station, kLogInfo, "MailBox " + std::to_string(event.slot + 1) + ": " + event.text);
        // A line for a slot that is empty by now means the session is over; the dialogue is reset
        // so that the next caller in this slot does not inherit it.
        if (!slot_of(c, event.slot)) mailbox_bbs_reset(station.bbs_sessions, event.slot);
        return;
    }
    // The event carries no separate mark for a disconnection, so the wording decides: a line
    // containing "disconnect" in any letter case notifies. Rewording the link engine's lines can
    // therefore silence or trigger this.
    if (lower_ascii(event.text).find("disconnect") != std::string::npos) {
        station_notify(station, NotificationKind::disconnection, "Roz\u0142\u0105czenie AX.25", event.text);
    }
    // Written even when the slot is already empty, so the closing line of a session still reaches
    // its history.
    history_append_lines(station.session_histories[event.slot], kLogInfo, event.text);
    if (!slot_of(c, event.slot)) yapp_clear_slot(station.transfers, event.slot);
}

void on_data(Context& c, const LinkEvent& event) {
    Station& station = c.station;
    const std::size_t slot = event.slot;
    if (c.side == SessionSide::Mailbox) {
        const auto& held = slot_of(c, slot);
        if (!held) return;
        const Callsign peer = held->peer;
        // One block of data may yield several replies. They are sent in order, and a refused one
        // leaves an error line in the monitor without stopping the rest.
        for (const auto& reply : mailbox_bbs_interpreter(station.bbs_sessions, slot, peer, event.data, station.mailbox)) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.data());
            auto sent = link_send_data(c.table, slot, std::span<const std::uint8_t>(bytes, reply.size()), now_ms(station));
            if (sent) {
                join(c, std::move(*sent));
            } else {
                history_push(station.monitor, kLogError, sent.error());
            }
        }
        auto& dialogue = station.bbs_sessions[slot];
        if (dialogue && dialogue->quit_requested) {
            // Cleared before the disconnect so that one request is acted on once. This step
            // follows the loop above, so the replies of the same block are handed to the link
            // first.
            dialogue->quit_requested = false;
            auto gone = link_disconnect(c.table, slot, now_ms(station));
            if (gone) join(c, std::move(*gone));
        }
        return;
    }
    // Terminal data passes through the YAPP step whether or not it was claimed beforehand; what is
    // left for the operator comes back as `terminal_bytes`. `bytes` below is a view into this
    // result, which must stay alive until the end.
    YappPacketsResult yapp = yapp_on_packets(station.transfers, slot, event.data, station.config.yapp_enabled,
                                             station.config.yapp_auto_receive, c.table, now_ms(station));
    const std::string_view bytes(reinterpret_cast<const char*>(yapp.terminal_bytes.data()), yapp.terminal_bytes.size());
    history_append_rx_bytes(station.session_histories[slot], bytes);
    const std::string text = utf8_lossy(bytes);
    const std::string_view trimmed = trim_blank(text);
    // Looked up only after the YAPP step, which works on the same table.
    const auto& held = slot_of(c, slot);
    if (!trimmed.empty() && held) {
        station_notify(station, NotificationKind::terminal_message, "Nowa wiadomo\u015b\u0107 w terminalu",
                       fmt_callsign(held->peer) + " przez " + slot_interface_name(c, *held) + ": " +
                           first_chars(trimmed, kTerminalMessagePreviewChars));
    }
    join(c, std::move(yapp.events));
}

void handle(Context& c, LinkEvent& event) {
    Station& station = c.station;
    switch (event.kind) {
        case LinkEventKind::Connected:
            on_connected(c, event.slot);
            break;
        case LinkEventKind::Restored:
            if (c.side == SessionSide::Terminal && slot_of(c, event.slot)) {
                history_append_lines(station.session_histories[event.slot], kLogInfo,
                                     "Link restored after reset: " + fmt_callsign(slot_of(c, event.slot)->peer));
            }
            break;
        // A PeerFrame names no slot or interface to rely on. The first session whose peer is the
        // destination decides: if the batch came from interface 0 but that peer's session runs on
        // interface 2, the frame goes out on 2. Without such a session it leaves where the batch
        // came from.
        case LinkEventKind::PeerFrame: {
            std::size_t target = c.interface;
            for (const auto& slot : c.table.slots) {
                if (slot && slot->peer == event.frame.destination) {
                    target = static_cast<std::size_t>(slot->interface);
                    break;
                }
            }
            station_transmit_frame(station, target, event.frame, transmit_side(c.side));
            break;
        }
        case LinkEventKind::Transmit:
            station_transmit_frame(station, event.interface, event.frame, transmit_side(c.side));
            break;
        case LinkEventKind::Info:
        case LinkEventKind::Error:
            on_info(c, event);
            break;
        // For slot 2 the title starts with "AX.25 #3" or "MailBox #3"; the peer is added only
        // while the slot is still occupied.
        case LinkEventKind::Diagnostic: {
            const auto& held = slot_of(c, event.slot);
            std::string title = c.side == SessionSide::Terminal ? "AX.25 #" : "MailBox #";
            title += std::to_string(event.slot + 1);
            if (held) title += " " + fmt_callsign(held->peer);
            title += " \u00b7 " + event.text;
            station_push_ax25_diagnostic(station, title, event.detail);
            break;
        }
        case LinkEventKind::Data:
            on_data(c, event);
            break;
        case LinkEventKind::Unconfirmed:
            if (c.side == SessionSide::Terminal && slot_of(c, event.slot)) {
                history_append_lines(station.session_histories[event.slot], kLogInfo,
                                     station_text(station, "Link reset: " + std::to_string(event.octets) +
                                                               " bytes sent may not have arrived"));
            }
            break;
    }
}

std::uint64_t queued_octets(const SessionTable& table) {
    std::uint64_t total = 0;
    for (const auto& slot : table.slots) total += slot ? slot->queued : 0;
    return total;
}

// The two kinds excluded here go out by destination or interface, so their slot must not be
// range-checked; doing so could drop valid frames.
bool event_has_slot(const LinkEvent& event) {
    return event.kind != LinkEventKind::PeerFrame && event.kind != LinkEventKind::Transmit;
}

}  // namespace

void station_on_session_event(Station& station, LinkEvents events, std::size_t interface, SessionSide side) {
    if (events.empty()) return;
    if (side == SessionSide::Mailbox && !station.mailbox_sessions) return;  // no mailbox table: a caller fault
    SessionTable& table = side == SessionSide::Mailbox ? *station.mailbox_sessions : station.terminal_sessions;
    Context c{station, table, interface, side, {}};
    if (side == SessionSide::Terminal) {
        LinkEvents remaining;
        LinkEvents claimed;
        for (auto& event : events) {
            // The slot is tested first because the YAPP check looks up its state by slot. An event
            // with a slot out of range lands in `remaining`, and the loop below drops it.
            const bool yapp = event.kind == LinkEventKind::Data && event.slot < kSessionSlots &&
                              yapp_should_take_data(station.transfers, event.slot, event.data);
            (yapp ? claimed : remaining).push_back(std::move(event));
        }
        const auto interfaces = station_automation_interfaces(station);
        // Must be read before the automation runs, since the comparison afterwards detects text
        // that was queued without producing an event.
        const std::uint64_t queued_before = queued_octets(table);
        LinkEvents added = automation_on_session_events(station.automation, table, interfaces, station.mheard,
                                                        remaining, now_ms(station));
        // Welcome texts and command answers are automatic traffic too; one
        // that waits behind a full window produces no event yet, but is queued.
        if (!added.empty() || queued_octets(table) != queued_before) station_hold_mail_beacon(station, now_ms(station));
        // The automation has read `remaining` by now, so it may be moved. The order matters:
        // received text enters the history before the automation's answers go out, and data
        // claimed by YAPP, which the automation never saw, comes last.
        join(c, std::move(remaining));
        join(c, std::move(added));
        join(c, std::move(claimed));
    } else {
        join(c, std::move(events));
    }
    while (!c.queue.empty()) {
        // Taken out before it is handled, because the handlers append to this same queue.
        LinkEvent event = std::move(c.queue.front());
        c.queue.pop_front();
        // The handlers index the histories and the table by slot without checking again, so this
        // test guards them all.
        if (event_has_slot(event) && event.slot >= kSessionSlots) continue;  // a producer's fault
        handle(c, event);
    }
}

}  // namespace xrn

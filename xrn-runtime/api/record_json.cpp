// Record JSON forms. Every form lists its members in the order the page's
// script expects and builds its value texts with the writer primitives, so
// the bytes of a record never depend on who writes it.
#include "xrn-runtime/api/record_json.h"

#include <array>
#include <vector>

#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/config/config_text.h"

namespace xrn {

// Renders each record by turning its fields into JSON value texts and joining them under fixed
// keys. The joining step receives finished values, so plain text has to pass through json_string
// first, while the history and transfer arguments are inserted unchanged and must already be valid
// JSON. Larger forms are built from smaller ones: the settings array from its rows, and a row from
// the name and label lookups. The lookups return fixed texts and fall back to a default for values
// they do not know. Nothing is kept between calls.
std::string session_status_json(std::size_t slot, const std::optional<Ax25Session>& session,
                                std::string_view history_json, std::string_view transfer_json) {
    // The members below that read the session test this flag first, so an empty slot is never
    // dereferenced.
    const bool occupied = session.has_value();
    return json_object({
        {"id", json_number(slot)},
        {"call", json_string(occupied ? fmt_callsign(session->peer) : std::string())},
        {"state", json_string(occupied ? session_state_name(session->state) : kSessionIdleState)},
        {"interface", occupied ? json_number(session->interface) : json_null()},
        {"incoming", json_bool(occupied && session->incoming)},
        {"txAcked", json_number(occupied ? session->tx_acked : 0)},
        {"queued", json_number(occupied ? session->queued : 0)},
        {"history", std::string(history_json)},
        {"transfer", std::string(transfer_json)},
    });
}

// Renders the history anew on each call. A caller that holds the finished text, as the snapshot
// does, uses the other overload and saves that work.
std::string session_status_json(std::size_t slot, const std::optional<Ax25Session>& session,
                                const History& history, std::string_view transfer_json) {
    return session_status_json(slot, session, history_json(history), transfer_json);
}

// The counters are forced to 0 here when offline, so counts a caller left in the fields do not
// show. The PROXY port and client number are written whether the interface is online or not.
std::string interface_status_json(const InterfaceStatusFields& f) {
    const std::string_view error = f.proxy_error.empty() ? f.connection_error : f.proxy_error;
    return json_object({
        {"id", json_number(f.id)},
        {"name", json_string(f.name)},
        {"description", json_string(f.description)},
        {"endpoint", json_string(f.endpoint)},
        {"enabled", json_bool(f.enabled)},
        {"online", json_bool(f.online)},
        {"queuedFrames", json_number(f.online ? f.queued_frames : 0)},
        {"writtenFrames", json_number(f.online ? f.written_frames : 0)},
        {"invalidFrames", json_number(f.online ? f.invalid_frames : 0)},
        {"proxyPort", json_number(f.proxy_port)},
        {"proxyClients", json_number(f.proxy_clients)},
        {"error", json_string(error)},
    });
}

// The snapshot passes the tones of a queued sound as the count.
std::string notification_sound_json(std::uint64_t notification_id, std::uint8_t count) {
    return json_object({
        {"id", json_number(notification_id)},
        {"count", json_number(count)},
    });
}

std::string notification_entry_json(const NotificationEntry& entry) {
    return json_object({
        {"id", json_number(entry.id)},
        {"time", json_optional_number(entry.time)},
        {"kind", json_string(notification_kind_name(entry.kind))},
        {"title", json_string(entry.title)},
        {"body", json_string(entry.body)},
        {"sound", json_number(entry.sound)},
    });
}

std::string_view mail_kind_letter(std::uint8_t kind) {
    switch (kind) {
        case 1: return "B";
        case 2: return "T";
        // Shared by kind 0 and every value without a letter of its own: 7 also gives "P".
        default: return "P";
    }
}

// The sender and recipient pointers may be null and then give an empty text. They are borrowed, so
// the callsigns must live until the call returns.
std::string mail_row_json(const MailRowFields& f) {
    return json_object({
        {"id", json_number(f.id)},
        {"from", json_string(f.from ? fmt_callsign(*f.from) : std::string())},
        {"to", json_string(f.to ? fmt_callsign(*f.to) : std::string())},
        {"subject", json_string(f.subject)},
        {"body", json_string(f.body)},
        {"kind", json_string(f.kind)},
        {"read", json_bool(f.read)},
        {"time", json_number(f.time)},
    });
}

std::string ax25_diagnostic_json(const Ax25Diagnostics& line) {
    return json_object({
        {"summary", json_string(line.title)},
        {"detail", json_string(line.detail)},
    });
}

std::string_view notification_kind_label(NotificationKind kind) {
    // Indexed by the numeric value of the kind, so the order here must follow the enum: value 4
    // gives the plain disconnect label. Surplus labels do not compile, but a missing one passes
    // silently and leaves an empty text at the end.
    static constexpr std::array<std::string_view, kNotificationKindCount> kLabels = {
        "Uruchomienie aplikacji",
        "Nowe po\u0142\u0105czenie przychodz\u0105ce",
        "Nowe po\u0142\u0105czenie wychodz\u0105ce",
        "Nowa wiadomo\u015b\u0107 w terminalu",
        "Roz\u0142\u0105czenie",
        "Nowa wiadomo\u015b\u0107 MailBox",
        "Odebrany plik YAPP",
        "Po\u0142\u0105czenie z TNC",
        "Roz\u0142\u0105czenie TNC",
        "Nowa stacja w MHeard",
        "B\u0142\u0105d krytyczny stacji",
    };
    const auto index = static_cast<std::size_t>(kind);
    // A value beyond the table gives an empty label instead of a read past its end.
    return index < kLabels.size() ? kLabels[index] : std::string_view();
}

std::string notification_setting_row_json(NotificationKind kind, const NotificationChannels& channels) {
    return json_object({
        {"kind", json_string(notification_kind_name(kind))},
        {"label", json_string(notification_kind_label(kind))},
        {"inApp", json_bool(channels.in_app)},
        {"native", json_bool(channels.native)},
        {"telegram", json_bool(channels.telegram)},
        {"sound", json_number(channels.sound)},
    });
}

std::string notification_settings_json(const NotificationSettings& settings) {
    std::vector<std::string> rows;
    rows.reserve(kNotificationKindCount);
    // One index serves both as the kind's value and as its position in the settings, so the kinds
    // have to run from 0 without gaps.
    for (std::size_t i = 0; i < kNotificationKindCount; ++i) {
        rows.push_back(notification_setting_row_json(static_cast<NotificationKind>(i), settings.kinds[i]));
    }
    return json_array(rows);
}

std::string_view interface_transport_name(InterfaceTransport transport) {
    switch (transport) {
        case InterfaceTransport::ble: return "ble";
        case InterfaceTransport::serial: return "serial";
        // Leaves the switch for the return below, which also covers a value outside the enum. With
        // no default branch, a compiler that checks enum switches can point out a transport added
        // later.
        case InterfaceTransport::tcp: break;
    }
    return "tcp";
}

std::string callsign_path_text(const std::vector<Callsign>& path) {
    std::string out;
    for (const auto& hop : path) {
        // The blank goes in front of each hop but the first, so two hops have one blank between
        // them and the text never ends in one.
        if (!out.empty()) out.push_back(' ');
        out += fmt_callsign(hop);
    }
    return out;
}

std::string interface_config_row_json(const InterfaceConfig& i) {
    // Whatever baud a tcp or ble endpoint holds is ignored.
    const std::uint32_t baud =
        i.endpoint.transport == InterfaceTransport::serial ? i.endpoint.baud : 9600;
    // A missing PROXY port is written as 0 and a missing LAN address as an empty text, so a reader
    // has to take those two values as "not set".
    return json_object({
        {"name", json_string(i.name)},
        {"description", json_string(i.description)},
        {"endpoint", json_string(i.endpoint.text)},
        {"transport", json_string(interface_transport_name(i.endpoint.transport))},
        {"baud", json_number(baud)},
        {"port", json_number(i.kiss_port)},
        {"priority", json_number(i.priority)},
        {"enabled", json_bool(i.enabled)},
        {"proxyPort", json_number(i.proxy_port.value_or(0))},
        {"proxyLan", json_string(i.proxy_lan ? config_text::format_ipv4(*i.proxy_lan) : std::string())},
        {"beaconEnabled", json_bool(i.beacon_enabled)},
        {"beaconPath", json_string(callsign_path_text(i.beacon_path))},
    });
}

// Size and modification time are written as passed, without any conversion of units.
std::string file_row_json(std::string_view name, std::uint64_t size, std::uint64_t modified) {
    return json_object({
        {"name", json_string(name)},
        {"size", json_number(size)},
        {"modified", json_number(modified)},
    });
}

}  // namespace xrn

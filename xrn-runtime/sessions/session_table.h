// The sessions layer (xrn-runtime/sessions/): the AX.25 connected sessions
// of the station's two callsigns over the link engine, and the engine's
// values as text. It may use stores/, config/ and base/ (today it needs
// only base/).
//
// Session tables: the station's handle on the link engine for one local
// callsign.
//
// A table owns one LinkEngine, opens its endpoints for the TNC interfaces
// (0..31) on first use and stamps each with a fresh generation, so that
// output naming a closed or reopened interface is recognised as stale and
// dropped. It keeps eight numbered session slots that the rest of the station
// addresses by index, checks incoming SABM/SABME against its limits before
// the engine sees them (answering a refusal with DM itself), and turns every
// list of engine outputs into LinkEvents for the station to carry out.
//
// A slot is held only by a session that is negotiating, connecting,
// connected or releasing; a disconnected engine session that merely keeps
// parameters from a stranger's XID never takes one, so a free slot is always
// there for the next admitted caller.
//
// Thread safety: none. Both tables belong to the station and every
// operation runs on the coordinator thread. The table never touches a TNC.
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

#include "xrn-engine/link.h"
#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/base/callsign.h"

namespace xrn {

inline constexpr std::size_t kSessionInterfaces = 32;
inline constexpr std::size_t kSessionSlots = 8;
// Data a slot may have queued and unacknowledged before sends are refused.
inline constexpr std::uint64_t kSessionSendLimit = 16384;

// Error texts, used as they stand.
inline constexpr std::string_view kErrInvalidInterface = "Invalid interface";
inline constexpr std::string_view kErrT1TooWide = "T1 exceeds XID width";
inline constexpr std::string_view kErrInvalidPaclen = "Invalid PACLEN";
inline constexpr std::string_view kErrGenerationExhausted = "Generation exhausted";
inline constexpr std::string_view kErrNoFreeSession = "No free session";
inline constexpr std::string_view kErrNoSession = "No session";
inline constexpr std::string_view kErrTxQueueFull = "TX queue full";
inline constexpr std::string_view kErrTestUnavailable = "AX.25 TEST unavailable";
inline constexpr std::string_view kAx25ErrorPrefix = "AX.25: ";

struct InterfaceEndpointEntry {
    bool open = false;
    LinkEndpointId endpoint{};          // meaningful while open
    std::uint64_t last_generation = 0;  // the generation given out last
    std::uint8_t kiss_port = 0;         // 0..15, from the interface's configuration
};

// Shown by the API: "Negotiating", "Connecting", "Connected", "Disconnecting".
enum class SessionState : std::uint8_t {
    Negotiating = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
};

std::string_view session_state_name(SessionState state);
SessionState session_state_from_link(LinkState state);

// One occupied slot.
struct Ax25Session {
    Callsign peer;
    std::uint64_t session_id = 0;
    std::uint64_t interface = 0;
    std::uint64_t tx_acked = 0;  // I frames the peer acknowledged
    std::uint64_t queued = 0;    // octets accepted and not yet acknowledged
    std::uint64_t max_info = 0;  // current information-field size (XID may raise it)
    bool connected_reported = false;
    bool incoming = false;
    bool modulo_128 = false;
    SessionState state = SessionState::Connecting;

    friend bool operator==(const Ax25Session&, const Ax25Session&) = default;
};

enum class LinkEventKind : std::uint8_t {
    Connected = 0,   // slot: connected for the first time
    Restored = 1,    // slot: connected again after a link reset
    PeerFrame = 2,   // frame: to send on the interface of the slot whose peer is its destination
    Transmit = 3,    // frame, interface: to send on that interface
    Info = 4,        // text, slot: information line for the slot's history
    Error = 5,       // text, slot: error line for the slot's history
    Diagnostic = 6,  // text (title), detail (may be empty), slot
    Data = 7,        // data, slot: user data received
    Unconfirmed = 8, // octets, slot: data sent before a link reset that may not have arrived
};

// What a table hands to the station. Only the fields of the kind mean something.
struct LinkEvent {
    LinkEventKind kind = LinkEventKind::Info;
    std::size_t slot = 0;
    std::string text;    // Info, Error; the title of a Diagnostic
    std::string detail;  // Diagnostic
    Ax25Frame frame;     // PeerFrame, Transmit
    std::size_t interface = 0;        // Transmit
    std::vector<std::uint8_t> data;   // Data
    std::uint64_t octets = 0;         // Unconfirmed

    friend bool operator==(const LinkEvent&, const LinkEvent&) = default;
};

LinkEvent link_event_connected(std::size_t slot);
LinkEvent link_event_restored(std::size_t slot);
LinkEvent link_event_peer_frame(Ax25Frame frame);
LinkEvent link_event_transmit(Ax25Frame frame, std::size_t interface);
LinkEvent link_event_info(std::string text, std::size_t slot);
LinkEvent link_event_error(std::string text, std::size_t slot);
LinkEvent link_event_diagnostic(std::string title, std::string detail, std::size_t slot);
LinkEvent link_event_data(std::vector<std::uint8_t> data, std::size_t slot);
LinkEvent link_event_unconfirmed(std::uint64_t octets, std::size_t slot);

using LinkEvents = std::vector<LinkEvent>;

struct SessionTable {
    std::array<InterfaceEndpointEntry, kSessionInterfaces> interfaces{};
    LinkEngine engine;
    Callsign local_callsign;
    std::array<std::optional<Ax25Session>, kSessionSlots> slots{};
    std::uint64_t clock_ms = 0;  // latest time handed to the engine; never goes back
    std::uint64_t max_incoming = 8;
    std::uint64_t t1_ms = 5000;
    std::uint64_t t3_ms = 180000;
    std::uint64_t paclen = 128;
    bool accept_incoming = true;
    bool modulo_128 = false;
    bool autonegotiation = false;
    std::uint8_t retries = 10;
};

// A table for a callsign (which must be valid: the engine is built for its
// address), every interface closed at generation 0 and KISS port 0, slots
// empty, clock 0 and the defaults above.
std::expected<SessionTable, std::string> session_table_new(const Callsign& local);

// The session of an outgoing connect: it takes the slot chosen for it.
struct OutgoingConnect {
    std::size_t slot = 0;
    LinkEndpointId endpoint{};
    Address remote{};
};

// Turns the outputs of one engine call into events. First the slots follow
// the engine's sessions: a session that is negotiating, connecting,
// connected or releasing keeps its slot or takes one (the chosen slot for an
// outgoing connect, else the first empty one, none when all are taken);
// disconnected sessions take none. Then the outputs in order: Transmit
// (dropped unless its endpoint id matches its open interface entry exactly,
// decoded with the slot's modulo), Connected, Disconnected, Reset, Data
// (PID 0xF0 only), Negotiated and Error (only while the session is open).
// Last, a slot whose session the engine no longer runs is emptied with its
// "Disconnected from" line. Every engine call of the table ends here.
LinkEvents apply_link_outputs(SessionTable& table, const LinkOutputs& outputs,
                              const std::optional<OutgoingConnect>& outgoing = std::nullopt);

// The interface's open endpoint, opened now when closed. Errors:
// "Invalid interface", "T1 exceeds XID width", "Invalid PACLEN",
// "Generation exhausted", "AX.25: " + engine error.
std::expected<LinkEndpointId, std::string> ensure_endpoint(SessionTable& table,
                                                           std::size_t interface);

struct LinkConnectResult {
    std::size_t slot = 0;
    LinkEvents events;
};

// Opens an outgoing session on the hinted slot (when 0..7 and empty) or the
// first empty one. A session to the same peer on the same interface already
// in a slot gives that slot with one Error line and sends nothing.
std::expected<LinkConnectResult, std::string> link_connect(SessionTable& table,
                                                           std::size_t slot_hint,
                                                           const Callsign& peer,
                                                           std::span<const Callsign> digipeaters,
                                                           std::uint64_t now_ms,
                                                           std::size_t interface);

// One TEST command frame (the last Transmit of the call) for the caller to
// send; every other event of the call is discarded.
std::expected<LinkEvent, std::string> link_send_test(SessionTable& table, std::size_t interface,
                                                     const Callsign& destination,
                                                     std::span<const Callsign> digipeaters,
                                                     std::span<const std::uint8_t> information);

// Unconnected data as a UI frame with PID 0xF0 (at most 256 bytes).
std::expected<LinkEvents, std::string> link_send_broadcast(SessionTable& table,
                                                           std::size_t interface,
                                                           const Callsign& destination,
                                                           std::span<const Callsign> digipeaters,
                                                           std::span<const std::uint8_t> data,
                                                           std::uint64_t now_ms);

// Queues data (PID 0xF0) on the slot's session. "No session", "TX queue full"
// (queued plus the data would exceed 16384), "AX.25: " + engine error.
std::expected<LinkEvents, std::string> link_send_data(SessionTable& table, std::size_t slot,
                                                      std::span<const std::uint8_t> data,
                                                      std::uint64_t now_ms);

std::expected<LinkEvents, std::string> link_disconnect(SessionTable& table, std::size_t slot,
                                                       std::uint64_t now_ms);

// A frame received on the interface; an empty list on any error.
LinkEvents link_receive_frame(SessionTable& table, std::span<const std::uint8_t> frame,
                              std::size_t interface, std::uint64_t now_ms);

// The interface's TNC link has written `ticket` frames so far (ignored for an
// index above 31 or a closed entry).
void link_frames_sent(SessionTable& table, std::size_t interface, std::uint64_t ticket,
                      std::uint64_t now_ms);

// A frame of this table's engine was queued on the interface's TNC link with
// that ticket (ignored for an index above 31 or a closed entry).
void link_frame_queued(SessionTable& table, std::size_t interface,
                       std::span<const std::uint8_t> frame, std::uint64_t ticket);

// The engine's timer pass; empty on an engine error.
LinkEvents link_poll_timers(SessionTable& table, std::uint64_t now_ms);

// Closes the interface's endpoint (if open) and gives the events of the
// sessions torn down with it.
LinkEvents link_close_interface(SessionTable& table, std::size_t interface);

// Withdraws the slot's queued data that no frame has carried yet (frames
// in flight stay) and updates its queued count; nothing for an empty slot.
void link_withdraw_unsent(SessionTable& table, std::size_t slot);

// How many more I frames the slot's session would put on the air at once:
// its window less the frames awaiting acknowledgement; 0 while data it
// accepted still waits unsent, while it cannot send (peer busy, recovering
// from a time-out, not connected) and for an empty or invalid slot.
std::uint64_t link_window_room(const SessionTable& table, std::size_t slot);

// The slot's max_info, or nothing for an empty or invalid slot.
std::optional<std::uint64_t> link_max_information_size(const SessionTable& table,
                                                       std::size_t slot);

// The occupied slot 0..7, else "No session".
std::expected<Ax25Session, std::string> session_slot(const SessionTable& table,
                                                     std::size_t slot);

// Whether a slot on the interface has `peer` as its peer and runs modulo 128.
bool slot_uses_modulo_128(const SessionTable& table, std::size_t interface,
                          const Callsign& peer);

// The modulo of the slot on the interface whose peer is `peer` (true = 128),
// or nothing without such a slot; the receive path decodes with it.
std::optional<bool> slot_modulo_for_peer(const SessionTable& table, std::size_t interface,
                                         const Callsign& peer);

// Whether a short text names the callsign after its first LF, CR or colon;
// a piece without SSID names the call with any SSID.
bool text_lists_callsign(const Callsign& callsign, std::string_view text);

}  // namespace xrn

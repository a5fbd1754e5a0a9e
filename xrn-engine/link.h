// AX.25 link engine: the connected-mode sessions of one local station address.
//
// The engine owns the endpoints (one per TNC interface and KISS port, each
// stamped with the caller's generation), up to 32 sessions and an 8 MiB
// memory budget that every session is charged against. It does no I/O and
// has no clock: every call that depends on time takes the caller's monotonic
// millisecond clock, and every call returns a list of `LinkOutput` records
// (frames to transmit, connection changes, received data, errors) that the
// caller carries out in order.
//
// Timers wait for the TNC: after queueing a session frame the caller passes
// the TNC link's ticket (`engine_note_frame_queued`), and after writing it
// the written count (`engine_frames_sent`); T1 for that frame is counted
// from then on.
//
// Every way a session ends produces one `Disconnected` output for it, so a
// caller can free whatever it holds for a session on that output alone.
//
// Threads: none inside. An engine belongs to one thread (the coordinator);
// REQUIRES external synchronisation if shared. The XID helpers at the end
// are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xrn-engine/ax25.h"
#include "xrn-engine/segment.h"

namespace xrn {

inline constexpr std::uint64_t kLinkBudgetOctets = 8388608;
inline constexpr std::size_t kLinkMaxEndpoints = 32;
inline constexpr std::size_t kLinkMaxSessions = 32;
// Disconnected sessions that only keep parameters from a stranger's XID
// command: beyond this many the oldest is forgotten.
inline constexpr std::size_t kLinkMaxHolds = 8;
inline constexpr std::uint16_t kLinkNoPaclenOverride = 0xFFFF;
// Octets charged for the bookkeeping of one queued send item.
inline constexpr std::uint64_t kLinkItemCharge = 129;

// The negotiable parameters.
struct LinkParams {
    std::uint16_t paclen = 256;  // longest I-frame info we send
    std::uint16_t t1_ms = 5000;
    std::uint8_t window = 4;  // k
    std::uint8_t n2 = 10;     // retry limit
    bool modulo_128 = false;
    bool srej = false;
    bool segmentation = false;

    friend bool operator==(const LinkParams&, const LinkParams&) = default;
};

struct LinkConfig {
    std::uint64_t t3_ms = 180000;
    std::uint64_t reassembly_timeout_ms = 30000;
    std::uint64_t max_queued_items = 16;    // 1..128
    std::uint64_t max_message_bytes = 65536;  // 1..65536
    std::uint16_t paclen = 256;               // 1..8191
    std::uint16_t t1_ms = 5000;
    std::uint8_t window = 4;  // 1..7, 1..127 with modulo 128
    std::uint8_t n2 = 10;
    bool modulo_128 = false;
    bool srej = true;
    bool segmentation = false;
    std::uint8_t version = 2;  // 0 = AX.25 2.0 rules, 2 = AX.25 2.2
    bool ui_segmentation = false;

    friend bool operator==(const LinkConfig&, const LinkConfig&) = default;
};

LinkConfig link_config_default();

struct LinkEndpointId {
    std::uint64_t generation = 0;
    std::uint16_t interface = 0;
    std::uint8_t kiss_port = 0;

    friend bool operator==(const LinkEndpointId&, const LinkEndpointId&) = default;
};

// Session states.
enum class LinkState : std::uint8_t {
    Disconnected = 0,
    XidNegotiation = 1,  // our XID command is out, SABM follows its answer
    AwaitingConnection = 2,
    Connected = 3,
    TimerRecovery = 4,
    FrameReject = 5,
    AwaitingRelease = 6,
};

enum class NegotiationError : std::uint8_t {
    Invalid = 0,     // own parameters unsendable, or a malformed/out-of-range field
    Modulo = 1,      // the peer's modulus differs from the session's
    Unexpected = 2,  // P/F 0, an unsolicited response, or a second exchange
    Timeout = 3,     // our XID command stayed unanswered
};

const char* negotiation_error_name(NegotiationError error);

enum class LinkErrorKind : std::uint8_t {
    Configuration = 0,
    Stale,
    Full,
    State,
    Clock,
    Size,
    Sequence,
    Timeout,
    Refused,
    Protocol,
    Decode,       // `decode` holds the codec's record
    Encode,       // `encode` holds the codec's error
    Negotiation,  // `negotiation` holds the code
    Segment,      // `segment` holds the segmenter's code
};

struct LinkError {
    LinkErrorKind kind = LinkErrorKind::Configuration;
    DecodeError decode{};
    Ax25Error encode = Ax25Error::InvalidCall;
    NegotiationError negotiation = NegotiationError::Invalid;
    SegmentError segment = SegmentError::InvalidPid;
};

LinkError link_error(LinkErrorKind kind);
// "Configuration", ..., "Decode(TooLong)", "Negotiation(Timeout)", "Segment(Sequence)".
std::string link_error_text(const LinkError& error);
// The codec's error names ("InvalidCall" ... "Unsupported").
const char* ax25_error_text(Ax25Error error);

enum class LinkOutputKind : std::uint8_t {
    Error = 0,
    Transmit,
    Connected,
    Disconnected,
    Reset,  // the link was re-established; data not yet sent stays queued
    Data,
    UiData,
    TestReply,
    Negotiated,
};

// One thing for the caller to do. Which fields mean something depends on the kind:
//   Error:        session (0 when none), session_open, error, endpoint
//   Transmit:     octets (the encoded frame), endpoint, session (0 when none)
//   Connected, Disconnected: session
//   Reset:        session, unacked_octets (data sent, not acknowledged and
//                 dropped: it may not have arrived)
//   Data:         session, pid, octets (one whole received message)
//   UiData:       endpoint, remote, pid, octets
//   TestReply:    endpoint, remote, octets (the TEST response's info)
//   Negotiated:   session, params (what XID settled)
struct LinkOutput {
    LinkOutputKind kind = LinkOutputKind::Error;
    std::uint64_t session = 0;
    bool session_open = false;  // Error: the session was not disconnected
    LinkEndpointId endpoint{};
    LinkError error{};
    std::vector<std::uint8_t> octets;
    std::uint8_t pid = 0;
    Address remote{};
    LinkParams params{};
    std::uint64_t unacked_octets = 0;
};

using LinkOutputs = std::vector<LinkOutput>;
using LinkResult = std::expected<LinkOutputs, LinkError>;

struct LinkSessionSnapshot {
    std::uint64_t id = 0;
    LinkEndpointId endpoint{};
    Address remote{};
    LinkState state = LinkState::Disconnected;
    std::uint64_t acked_frames = 0;   // I frames of ours the peer acknowledged
    std::uint64_t queued_items = 0;   // send items not yet cut into frames
    std::uint64_t queued_octets = 0;  // data accepted and not yet acknowledged
    LinkParams current{};
    LinkParams offered{};
    std::uint8_t vs = 0;
    std::uint8_t va = 0;
    std::uint8_t vr = 0;
    std::uint8_t retry_count = 0;
    bool own_busy = false;
    bool peer_busy = false;
    bool reject_sent = false;
    bool hold_active = false;  // disconnected, keeping parameters from an XID
};

struct LinkEngineState;

// Move-only handle; the state lives inside the engine's sources.
struct LinkEngine {
    std::unique_ptr<LinkEngineState> state;

    LinkEngine();
    ~LinkEngine();
    LinkEngine(LinkEngine&&) noexcept;
    LinkEngine& operator=(LinkEngine&&) noexcept;
};

LinkEngine engine_new(const Address& local);

// Endpoints. Opening: Configuration for a bad config or a local SSID above
// 15; Stale when the interface and port are open, or closed with a newer or
// equal generation; Full for a 33rd.
LinkResult engine_open_endpoint(LinkEngine& engine, const LinkEndpointId& id,
                                const LinkConfig& config);
LinkResult engine_set_endpoint_paclen(LinkEngine& engine, const LinkEndpointId& id,
                                      std::uint16_t paclen);
// Removes the endpoint's sessions, each with its Disconnected output.
LinkResult engine_close_endpoint(LinkEngine& engine, const LinkEndpointId& id);

// Sessions. Every call with `now_ms` refuses a time earlier than the latest
// one seen with Clock.
LinkResult engine_connect(LinkEngine& engine, const LinkEndpointId& endpoint,
                          const Address& remote, std::span<const Address> path,
                          bool modulo_128, std::uint64_t now_ms);
// XID first, SABM or SABME after its answer (falls back to AX.25 2.0 on refusal).
LinkResult engine_connect_negotiated(LinkEngine& engine, const LinkEndpointId& endpoint,
                                     const Address& remote, std::span<const Address> path,
                                     std::uint64_t now_ms);
LinkResult engine_send_data(LinkEngine& engine, std::uint64_t session, std::uint8_t pid,
                            std::span<const std::uint8_t> octets, std::uint64_t now_ms);
LinkResult engine_disconnect(LinkEngine& engine, std::uint64_t session, std::uint64_t now_ms);
// Withdraws the session's queued data that no I frame has carried yet (the
// rest of a segmented message already begun stays, so the peer's reassembly
// can finish); frames sent and awaiting acknowledgement are kept. Gives the
// octets withdrawn. Errors: Stale.
std::expected<std::uint64_t, LinkError> engine_withdraw_unsent(LinkEngine& engine, std::uint64_t session);

// Unconnected frames (no session).
LinkResult engine_send_unproto(LinkEngine& engine, const LinkEndpointId& endpoint,
                               const Address& destination, std::span<const Address> path,
                               std::uint8_t pid, std::span<const std::uint8_t> octets);
LinkResult engine_send_test(LinkEngine& engine, const LinkEndpointId& endpoint,
                            const Address& destination, std::span<const Address> path,
                            std::span<const std::uint8_t> info);

// A frame received on the endpoint (without flags and FCS).
LinkResult engine_receive_frame(LinkEngine& engine, const LinkEndpointId& endpoint,
                                std::span<const std::uint8_t> octets, std::uint64_t now_ms);

// Tickets: the TNC link's ticket of a session frame just queued, and the
// link's count of frames written so far.
LinkResult engine_note_frame_queued(LinkEngine& engine, const LinkEndpointId& endpoint,
                                    std::span<const std::uint8_t> octets, std::uint64_t ticket);
LinkResult engine_frames_sent(LinkEngine& engine, const LinkEndpointId& endpoint,
                              std::uint64_t written, std::uint64_t now_ms);

// The timer pass: T1, T3, reassembly deadlines, XID retries, hold expiry.
LinkResult engine_poll_timers(LinkEngine& engine, std::uint64_t now_ms);

std::vector<LinkSessionSnapshot> engine_sessions(const LinkEngine& engine);
std::expected<LinkSessionSnapshot, LinkError> engine_session_snapshot(const LinkEngine& engine,
                                                                      std::uint64_t session);
std::optional<std::uint64_t> engine_find_session(const LinkEngine& engine,
                                                 const LinkEndpointId& endpoint,
                                                 const Address& remote);

// The sum of the sessions' memory charges (never above kLinkBudgetOctets).
std::uint64_t engine_budget_used(const LinkEngine& engine);
// Internal consistency (counters, buffers within their charges, the budget);
// empty when sound, else what is wrong. For tests and fuzzers.
std::string engine_audit(const LinkEngine& engine);

// ------------------------------------------------------------- XID field
//
// The parameter-negotiation field (ISO 8885 form) and the station's own
// exchange. Pure functions.

struct XidExchange {
    std::uint64_t deadline_ms = 0;
    std::optional<LinkParams> offered;  // absent: no exchange outstanding
    std::uint8_t retries = 0;
};

inline constexpr std::size_t kXidFieldLen = 27;

std::expected<std::vector<std::uint8_t>, NegotiationError> xid_build(const LinkParams& params);
std::expected<std::vector<std::uint8_t>, NegotiationError> xid_start(XidExchange& exchange,
                                                                     std::uint64_t now_ms,
                                                                     const LinkParams& params);
// Nothing, a field to send again, or a failure code (the exchange then ends).
std::expected<std::optional<std::vector<std::uint8_t>>, NegotiationError> xid_poll(
    XidExchange& exchange, std::uint64_t now_ms);

struct XidOutcome {
    LinkParams settled{};
    std::optional<std::vector<std::uint8_t>> answer;  // for a command: our response field
};

// Reads a received XID field against our own and the starting parameters.
std::expected<XidOutcome, NegotiationError> xid_negotiate(const XidExchange& exchange,
                                                          bool is_response, bool poll_final,
                                                          std::span<const std::uint8_t> info,
                                                          const LinkParams& own,
                                                          const LinkParams& starting);

}  // namespace xrn

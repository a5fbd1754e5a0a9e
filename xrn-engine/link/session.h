// The link engine's records and the procedures its source files share.
// Not part of the public contract: only xrn-engine/link/*.cpp (and the
// engine's own tests) include it.
//
// engine.cpp         endpoints, session table, budget, the public calls
// state_machine.cpp  the per-session state machine (one function per procedure)
// timers.cpp         T1/T3, SRT, tickets and the timer pass
// xid.cpp            the XID field, negotiation, modulus changes, fall-back to 2.0
//
// Session procedures put their outputs on the session (`outputs`); the
// engine hands them over, in session order, at the end of every call.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "xrn-engine/ax25.h"
#include "xrn-engine/link.h"
#include "xrn-engine/link_reference_rules.h"
#include "xrn-engine/segment.h"

namespace xrn::link {

inline constexpr std::uint64_t kMaxFrameLen = 8300;
inline constexpr std::uint16_t kMaxInfoUi = 256;
inline constexpr std::uint16_t kMaxInfoOther = 1024;
// AX.25's N1 for a peer that negotiated nothing.
inline constexpr std::uint16_t kDefaultN1 = 256;
inline constexpr std::uint8_t kPidNoL3 = 0xF0;

struct QueueItem {
    std::uint8_t pid = kPidNoL3;
    std::vector<std::uint8_t> data;
    std::size_t sent = 0;  // octets already cut into frames
};

// A frame ready to go as an I frame; `data_octets` is how much user data it
// carries (a segment's header is not user data).
struct ReadySegment {
    std::uint8_t pid = kPidNoL3;
    std::vector<std::uint8_t> info;
    std::size_t data_octets = 0;
};

struct OutstandingFrame {
    std::uint8_t ns = 0;
    std::uint8_t pid = kPidNoL3;
    std::vector<std::uint8_t> info;
    std::size_t data_octets = 0;
    std::uint64_t ticket = 0;  // 0 = written (or never noted)
    // The received burst whose SREJ last drew a resend of this frame; 0 =
    // none (bursts count from 1).
    std::uint64_t srej_burst = 0;
};

// Our SREJ requests for one missing frame: the received burst of the last
// one, how many went out in that burst, our V(S) when it went out, and how
// many later frames have arrived since the first one.
struct SrejAsk {
    std::uint64_t burst = 0;
    std::uint8_t in_burst = 0;
    std::uint8_t vs = 0;
    std::uint16_t later = 0;
};

struct KeptFrame {
    std::uint8_t ns = 0;
    std::uint8_t pid = kPidNoL3;
    std::vector<std::uint8_t> info;
};

enum class TimerKind : std::uint8_t { T3OrNone, T1 };

struct LinkSession {
    std::uint64_t id = 0;
    LinkRecoveryRule rule = LinkRecoveryRule::Current;
    LinkEndpointId endpoint{};
    Address local{};
    Address remote{};
    HopPath path;  // towards the remote, H bits clear
    LinkState state = LinkState::Disconnected;

    // The endpoint's configuration as this session knows it (fall-back to
    // AX.25 2.0 edits version, ui_segmentation, paclen and segmentation).
    LinkConfig config{};
    std::uint16_t paclen_override = kLinkNoPaclenOverride;
    LinkParams configured{};
    LinkParams offered{};
    LinkParams current{};

    std::uint8_t vs = 0, va = 0, vr = 0;
    std::uint8_t retry_count = 0;
    bool own_busy = false;
    bool peer_busy = false;
    bool reject_sent = false;
    bool sabme_sent = false;  // state 2 was entered with SABME
    // Something was acknowledged, or received in sequence, since the link
    // came up.
    bool link_progress = false;

    std::deque<QueueItem> queue;
    std::deque<ReadySegment> ready;
    std::deque<OutstandingFrame> outstanding;
    std::vector<KeptFrame> kept;
    std::size_t kept_octets = 0;
    // N(S) values we sent a SREJ for and have not received since, with the
    // details of each request.
    std::bitset<128> srej_asked;
    std::array<SrejAsk, 128> srej_asks{};
    // The peer's frames as they arrive: the gaps between the latest ones, in
    // ms of air per 1024 octets, from which the pace of its bursts is read,
    // and a count of its bursts (transmissions), which grows when a frame
    // comes after a silence longer than the pace explains.
    std::array<std::uint64_t, 8> pace_samples{};
    std::uint8_t pace_count = 0;
    std::uint8_t pace_next = 0;
    std::uint64_t last_rx_at_ms = 0;
    bool rx_seen = false;
    std::uint64_t rx_burst = 0;
    // A copy of a delivered frame was answered since the last frame in
    // sequence: later copies of the same batch need no answer.
    bool copy_answered = false;
    Reassembler i_reassembler{};
    Reassembler ui_reassembler{};

    TimerKind timer = TimerKind::T3OrNone;
    bool timer_running = false;
    std::uint64_t timer_start_ms = 0;
    std::uint64_t timer_deadline_ms = 0;
    bool srt_valid = false;
    std::uint64_t srt_ms = 0;
    std::uint64_t t1_base_ms = 0;
    std::uint64_t pending_ticket = 0;

    std::array<std::uint8_t, 3> frmr_info{};

    XidExchange xid{};
    bool hold_active = false;
    std::uint64_t hold_deadline_ms = 0;
    std::uint64_t hold_seq = 0;  // age of the hold, for eviction

    std::uint64_t acked_frames = 0;
    std::uint64_t queued_octets = 0;  // accepted by send_data, not yet acknowledged

    // The caller has seen this session (or it is live) and has not yet had
    // its Disconnected.
    bool owes_disconnected = false;

    std::vector<LinkOutput> outputs;
};

struct Endpoint {
    LinkEndpointId id{};
    std::optional<LinkConfig> config;  // absent once closed
    std::uint16_t paclen_override = kLinkNoPaclenOverride;
    std::uint64_t frames_written = 0;  // the latest count the TNC link reported
};

}  // namespace xrn::link

namespace xrn {

struct LinkEngineState {
    Address local{};
    std::vector<link::Endpoint> endpoints;
    std::vector<std::unique_ptr<link::LinkSession>> sessions;
    std::uint64_t session_counter = 0;
    std::uint64_t clock_ms = 0;
    std::uint64_t hold_counter = 0;
    LinkRecoveryRule rule = LinkRecoveryRule::Current;
};

}  // namespace xrn

namespace xrn::link {

// ---- helpers shared by the files (engine.cpp)
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint8_t modulus(const LinkSession& s);
Ax25CodecMode session_mode(const LinkSession& s);
Ax25Limits session_encode_limits(const LinkSession& s);
Ax25Limits session_decode_limits(const LinkSession& s);
std::uint64_t session_charge(const LinkSession& s);
std::uint64_t session_base_charge(const LinkSession& s);
void emit(LinkSession& s, LinkOutput output);
void emit_error(LinkSession& s, const LinkError& error);
void emit_simple(LinkSession& s, LinkOutputKind kind);
// Encodes a frame of the session (to the remote over its path) and emits it.
void send_frame(LinkSession& s, const FrameKind& kind, CommandResponse cr, bool pf);
LinkParams new_session_params(const LinkParams& base, std::uint16_t paclen_override);
void enter_state(LinkSession& s, LinkState state);

// ---- state_machine.cpp: the state machine
void clear_session(LinkSession& s);
void disconnect_session(LinkSession& s);
void establish(LinkSession& s, std::uint64_t now);
void re_establish(LinkSession& s, std::uint64_t now);
void start_connection(LinkSession& s, std::uint64_t now);
void start_release(LinkSession& s, std::uint64_t now);
void dispatch_frame(LinkSession& s, const EngineFrame& frame, std::uint64_t now);
void send_i_frames(LinkSession& s, std::uint64_t now);
void send_poll(LinkSession& s);
void send_frmr(LinkSession& s, bool pf);

// ---- timers.cpp
void start_timer(LinkSession& s, std::uint64_t now);
bool timer_deferred(const LinkSession& s);
void update_srt(LinkSession& s, std::uint64_t now);
void timer_pass(LinkSession& s, std::uint64_t now);

// ---- xid.cpp
void set_session_modulo(LinkSession& s, bool modulo_128);
void fall_back_to_v20(LinkSession& s);
void negotiation_failed(LinkSession& s, std::uint64_t now, const LinkError& error);
void receive_xid(LinkSession& s, const EngineFrame& frame, std::uint64_t now);
void end_xid_exchange(LinkSession& s);

}  // namespace xrn::link

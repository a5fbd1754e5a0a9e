// The data-link state machine of one session: connection set-up and
// release, I-frame transfer with window and acknowledgement, REJ, SREJ,
// RNR, polling and frame reject.
//
// Procedures come first (clear, disconnect, establish, re-establish, the
// connection and release starts), then the dispatcher with its checks that
// run before the frame kind is looked at, then one handler per kind, then
// acknowledgement by N(R) and the send path. Responses carry F equal to the
// received P unless a handler says otherwise.
//
// Duplicated or reordered frames must never cost data: an acknowledgement
// that lies behind V(A) (an old RR or SREJ arriving late) is ignored rather
// than treated as a sequence error, a UA while connected is a duplicate and
// is ignored, and a SABM on a link where nothing was acknowledged in either
// direction is answered without discarding anything (a re-establishment
// would leave the same sequence state). A peer's SREJ is honoured even when
// we did not negotiate SREJ: AX.25 2.2 stations that skip XID use it, and
// resending the one frame it names is always safe.
//
// Each missing frame is asked for with one SREJ when its gap is seen, and
// again only where its loss shows: an I frame beyond it comes in a later
// burst of the peer's than our request (twice within one burst, to cover a
// lost request), or the peer acknowledges an I frame of ours that left
// after the request. Where the pace of the peer's bursts says a resend is
// cheap, a few later frames ask again, so a lost SREJ or resend costs no
// T1; where it is dear, the sender resends a frame once per burst of
// requests. A poll is answered with SREJ (F = 1) while frames are held
// beyond a gap, so the peer resends only what is missing. A copy of a
// frame already delivered is acknowledged, never asked for with REJ: a REJ
// would draw the whole window again, and its copies the next REJ.
//
// A link reset keeps the data not yet sent: establishing again clears the
// sequence state, not the send queue.

#include <algorithm>
#include <optional>

#include "xrn-engine/link/session.h"

namespace xrn::link {

namespace {

bool is_command(const EngineFrame& f) { return f.command_response == CommandResponse::Command; }

// F for a response to this frame: the received P bit of a command.
bool answer_f(const EngineFrame& f) { return is_command(f) && f.poll_final; }

bool is_sabm(FrameTag tag) { return tag == FrameTag::Sabm || tag == FrameTag::Sabme; }

bool linked(const LinkSession& s) {
    return s.state == LinkState::Connected || s.state == LinkState::TimerRecovery;
}

std::uint8_t seq_inc(const LinkSession& s, std::uint8_t v) {
    return static_cast<std::uint8_t>((v + 1) % modulus(s));
}

std::uint8_t seq_diff(const LinkSession& s, std::uint8_t a, std::uint8_t b) {
    const int m = modulus(s);
    return static_cast<std::uint8_t>(((a - b) % m + m) % m);
}

void send_supervisory(LinkSession& s, SupervisoryKind kind, std::uint8_t nr, CommandResponse cr,
                      bool pf) {
    send_frame(s, frame_supervision(kind, nr), cr, pf);
}

// RR, or RNR while our receiver is busy, acknowledging V(R).
void send_receive_state(LinkSession& s, CommandResponse cr, bool pf) {
    send_supervisory(s, s.own_busy ? SupervisoryKind::Rnr : SupervisoryKind::Rr, s.vr, cr, pf);
}

void send_u(LinkSession& s, FrameTag tag, CommandResponse cr, bool pf) {
    send_frame(s, frame_unnumbered(tag), cr, pf);
}

void send_connect_request(LinkSession& s) {
    s.sabme_sent = s.current.modulo_128;
    send_u(s, s.sabme_sent ? FrameTag::Sabme : FrameTag::Sabm, CommandResponse::Command, true);
}

enum class NrCheck { Valid, Stale, Invalid };

// Valid: V(A) <= N(R) <= V(S). Stale: within one window behind V(A), an
// acknowledgement already taken. Invalid: frames we never sent.
NrCheck check_nr(const LinkSession& s, std::uint8_t nr) {
    const std::uint8_t ahead = seq_diff(s, nr, s.va);
    if (ahead <= s.outstanding.size()) return NrCheck::Valid;
    const unsigned behind = modulus(s) - ahead;
    return behind <= s.current.window ? NrCheck::Stale : NrCheck::Invalid;
}

void resend_frame(LinkSession& s, OutstandingFrame& f) {
    f.ticket = 0;
    send_frame(s, frame_information(f.ns, s.vr, f.pid, f.info), CommandResponse::Command, false);
}

void resend_all(LinkSession& s) {
    for (auto& f : s.outstanding) resend_frame(s, f);
}

// The control octet of a received modulo-8 frame, as FRMR reports it.
std::uint8_t rebuilt_control(const EngineFrame& f) {
    const std::uint8_t pf = f.poll_final ? 0x10 : 0x00;
    switch (f.kind.tag) {
        case FrameTag::Information:
            return static_cast<std::uint8_t>((f.kind.nr & 7) << 5 | pf | (f.kind.ns & 7) << 1);
        case FrameTag::Supervision:
            return static_cast<std::uint8_t>((f.kind.nr & 7) << 5 | pf |
                                             static_cast<std::uint8_t>(f.kind.supervisory));
        default:
            return static_cast<std::uint8_t>(0x63 | pf);  // only UA is rejected this way
    }
}

// Keeps an out-of-sequence frame for SREJ when its N(S) can only be a new
// frame: a frame up to one receive window behind V(R) may be an old
// duplicate, so the keep range stays clear of it.
bool keepable(const LinkSession& s, std::uint8_t distance, std::size_t info_len) {
    const unsigned m = modulus(s);
    const unsigned kr = s.offered.window;
    const unsigned range = std::min(kr, m - kr);
    if (distance == 0 || distance >= range) return false;
    const std::uint64_t allowance =
        static_cast<std::uint64_t>(std::min<unsigned>(s.configured.window, 64) - 1) *
        s.configured.paclen;
    return s.kept_octets + info_len <= allowance;
}

}  // namespace

// ------------------------------------------------------------- procedures

namespace {

// The link's sequence state and what was received; the data still to send
// stays queued.
void clear_link(LinkSession& s) {
    s.kept.clear();
    s.kept_octets = 0;
    s.srej_asked.reset();
    s.copy_answered = false;
    reassembler_reset(s.i_reassembler);
    s.vs = s.va = s.vr = 0;
    s.retry_count = 0;
    s.own_busy = s.peer_busy = s.reject_sent = false;
    s.link_progress = false;
    s.pending_ticket = 0;
    s.timer_running = false;
    end_xid_exchange(s);
    s.hold_active = false;
    s.hold_seq = 0;
}

// A reset of a connected link: frames we sent and the peer did not
// acknowledge cannot be known to have arrived, and sending them again on
// the new link could deliver them twice, so they are dropped and counted.
// The segments still waiting belong to a message whose first part went out,
// which the peer can no longer put together. Data never cut into frames
// stays queued and goes out on the new link in order.
std::uint64_t drop_unacknowledged(LinkSession& s) {
    std::uint64_t lost = 0;
    for (const auto& f : s.outstanding) lost += f.data_octets;
    for (const auto& r : s.ready) lost += r.data_octets;
    s.outstanding.clear();
    s.ready.clear();
    s.queued_octets -= std::min(s.queued_octets, lost);
    return lost;
}

void emit_reset(LinkSession& s, std::uint64_t unacked_octets) {
    LinkOutput o;
    o.kind = LinkOutputKind::Reset;
    o.unacked_octets = unacked_octets;
    emit(s, std::move(o));
}

bool was_linked(LinkState state) {
    return state == LinkState::Connected || state == LinkState::TimerRecovery ||
           state == LinkState::FrameReject;
}

}  // namespace

void clear_session(LinkSession& s) {
    s.queue.clear();
    s.ready.clear();
    s.outstanding.clear();
    s.queued_octets = 0;
    clear_link(s);
}

void disconnect_session(LinkSession& s) {
    clear_session(s);
    reassembler_reset(s.ui_reassembler);
    s.state = LinkState::Disconnected;
    if (s.owes_disconnected) {
        s.owes_disconnected = false;
        emit_simple(s, LinkOutputKind::Disconnected);
    }
}

void establish(LinkSession& s, std::uint64_t now) {
    const bool reset = was_linked(s.state);
    const std::uint64_t lost = drop_unacknowledged(s);
    clear_link(s);
    enter_state(s, LinkState::Connected);
    start_timer(s, now);
    if (reset)
        emit_reset(s, lost);
    else
        emit_simple(s, LinkOutputKind::Connected);
    send_i_frames(s, now);
}

void re_establish(LinkSession& s, std::uint64_t now) {
    if (was_linked(s.state)) emit_reset(s, drop_unacknowledged(s));
    start_connection(s, now);
}

void start_connection(LinkSession& s, std::uint64_t now) {
    drop_unacknowledged(s);
    clear_link(s);
    enter_state(s, LinkState::AwaitingConnection);
    send_connect_request(s);
    start_timer(s, now);
}

void start_release(LinkSession& s, std::uint64_t now) {
    clear_session(s);
    enter_state(s, LinkState::AwaitingRelease);
    send_u(s, FrameTag::Disc, CommandResponse::Command, true);
    start_timer(s, now);
}

void send_poll(LinkSession& s) { send_receive_state(s, CommandResponse::Command, true); }

void send_frmr(LinkSession& s, bool pf) {
    send_frame(s, frame_unnumbered(FrameTag::Frmr, s.frmr_info), CommandResponse::Response, pf);
}

// --------------------------------------------------------- checks before kind

namespace {

// Frame-reject state: only SABM(E), DM and DISC are looked at; any other
// command repeats the FRMR.
bool frame_reject_filter(LinkSession& s, const EngineFrame& f) {
    if (s.state != LinkState::FrameReject) return false;
    const FrameTag tag = f.kind.tag;
    if (is_sabm(tag) || tag == FrameTag::Dm || tag == FrameTag::Disc) return false;
    if (is_command(f)) send_frmr(s, f.poll_final);
    return true;
}

void enter_frame_reject(LinkSession& s, const EngineFrame& f, bool bad_nr, std::uint64_t now) {
    emit_error(s, link_error(LinkErrorKind::Protocol));
    const std::uint8_t cr = is_command(f) ? 0 : 1;
    s.frmr_info = {rebuilt_control(f),
                   static_cast<std::uint8_t>((s.vs & 7) << 1 | cr << 4 | (s.vr & 7) << 5),
                   static_cast<std::uint8_t>(bad_nr ? 0x08 : 0x01)};
    enter_state(s, LinkState::FrameReject);
    s.retry_count = 1;
    send_frmr(s, answer_f(f));
    start_timer(s, now);
}

// AX.25 2.0 answers protocol violations of a connected peer with FRMR. A
// response with F = 1 in state 3 is not one: peers answer every poll, so on
// a slow channel a second answer often arrives after the first one ended
// timer recovery, and its N(R) is taken like any other.
bool v20_frame_reject_check(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (!linked(s) || s.config.version != 0) return false;
    const FrameTag tag = f.kind.tag;
    if ((tag == FrameTag::Information || tag == FrameTag::Supervision) &&
        check_nr(s, f.kind.nr) == NrCheck::Invalid) {
        enter_frame_reject(s, f, true, now);
        return true;
    }
    if (tag == FrameTag::Ua) {
        enter_frame_reject(s, f, false, now);
        return true;
    }
    return false;
}

HopPath reversed_path(const HopPath& path) {
    HopPath out;
    for (std::size_t i = path.size(); i-- > 0;) out.push_back(Hop{path[i].address, false});
    return out;
}

// True when a SABM or SABME changed the session's modulus.
bool take_link_parameters(LinkSession& s, const EngineFrame& f) {
    const FrameTag tag = f.kind.tag;
    const bool sabm_state = s.state == LinkState::Disconnected || linked(s);
    bool changed = false;
    if (is_sabm(tag) && sabm_state) {
        const bool extended = tag == FrameTag::Sabme;
        changed = s.offered.modulo_128 != extended;
        set_session_modulo(s, extended);
    }
    if (s.state == LinkState::Disconnected || (is_sabm(tag) && linked(s)))
        s.path = reversed_path(f.path);
    return changed;
}

// -------------------------------------------------------------- by kind

void deliver_i_field(LinkSession& s, std::uint8_t pid, std::span<const std::uint8_t> info,
                     std::uint64_t now) {
    if (pid == kSegmentPid && !s.configured.segmentation) {
        emit_error(s, link_error(LinkErrorKind::Protocol));
        return;
    }
    auto r = segment_reassemble(s.i_reassembler, now, pid, info);
    if (!r) {
        LinkError e = link_error(LinkErrorKind::Segment);
        e.segment = r.error();
        emit_error(s, e);
        return;
    }
    if (!r->has_value()) return;
    LinkOutput o;
    o.kind = LinkOutputKind::Data;
    o.pid = (*r)->pid;
    o.octets = std::move((*r)->data);
    emit(s, std::move(o));
}

void on_ui(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const std::uint8_t pid = f.kind.pid;
    if (pid == kSegmentPid && !s.config.ui_segmentation) {
        emit_error(s, link_error(LinkErrorKind::Protocol));
    } else {
        auto r = segment_reassemble(s.ui_reassembler, now, pid, f.kind.info);
        if (!r) {
            LinkError e = link_error(LinkErrorKind::Segment);
            e.segment = r.error();
            emit_error(s, e);
        } else if (r->has_value()) {
            LinkOutput o;
            o.kind = LinkOutputKind::UiData;
            o.pid = (*r)->pid;
            o.remote = s.remote;
            o.octets = std::move((*r)->data);
            emit(s, std::move(o));
        }
    }
    if (is_command(f) && f.poll_final) {
        if (linked(s))
            send_receive_state(s, CommandResponse::Response, true);
        else
            send_u(s, FrameTag::Dm, CommandResponse::Response, true);
    }
}

// The link came up again while nothing was acknowledged either way: the
// same state a re-establishment would give, so keep the queue and go back N.
bool fresh_link(const LinkSession& s) { return linked(s) && !s.link_progress; }

void on_sabm(LinkSession& s, const EngineFrame& f, bool modulus_changed, std::uint64_t now) {
    const bool extended = f.kind.tag == FrameTag::Sabme;
    const bool f_bit = answer_f(f);
    if (s.state == LinkState::AwaitingConnection && s.sabme_sent && !extended) {
        // An AX.25 2.0 station calls us while our SABME is out: it is
        // connected once it has our UA, so we are too.
        send_u(s, FrameTag::Ua, CommandResponse::Response, f_bit);
        fall_back_to_v20(s);
        establish(s, now);
        return;
    }
    if (extended == s.current.modulo_128 && s.state != LinkState::AwaitingRelease) {
        send_u(s, FrameTag::Ua, CommandResponse::Response, f_bit);
        if (s.state == LinkState::AwaitingConnection) return;
        if (!modulus_changed && fresh_link(s)) {
            s.peer_busy = s.reject_sent = false;
            s.retry_count = 0;
            s.pending_ticket = 0;
            enter_state(s, LinkState::Connected);
            resend_all(s);
            start_timer(s, now);
            send_i_frames(s, now);
            return;
        }
        establish(s, now);
        return;
    }
    send_u(s, FrameTag::Dm, CommandResponse::Response, f_bit);
    if (s.state == LinkState::AwaitingRelease && s.config.version == 0) disconnect_session(s);
}

void on_ua(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (linked(s)) return;  // a duplicate of the UA that brought the link up
    if (s.state == LinkState::AwaitingConnection && f.poll_final) {
        update_srt(s, now);
        establish(s, now);
    } else if (s.state == LinkState::AwaitingRelease && f.poll_final) {
        disconnect_session(s);
    }
}

void on_dm(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (s.xid.offered && f.poll_final) {
        end_xid_exchange(s);
        negotiation_failed(s, now, link_error(LinkErrorKind::Refused));
        return;
    }
    switch (s.state) {
        case LinkState::AwaitingConnection:
        case LinkState::AwaitingRelease:
            if (f.poll_final) disconnect_session(s);
            break;
        case LinkState::Connected:
        case LinkState::TimerRecovery:
        case LinkState::FrameReject: disconnect_session(s); break;
        default: break;
    }
}

void on_disc(LinkSession& s, const EngineFrame& f) {
    const bool f_bit = answer_f(f);
    switch (s.state) {
        case LinkState::Disconnected:
        case LinkState::XidNegotiation:
            send_u(s, FrameTag::Dm, CommandResponse::Response, f_bit);
            break;
        case LinkState::AwaitingConnection:
            send_u(s, FrameTag::Dm, CommandResponse::Response, f_bit);
            if (s.config.version == 0) disconnect_session(s);
            break;
        case LinkState::AwaitingRelease:
            send_u(s, FrameTag::Ua, CommandResponse::Response, f_bit);
            break;
        case LinkState::Connected:
        case LinkState::TimerRecovery:
        case LinkState::FrameReject:
            send_u(s, FrameTag::Ua, CommandResponse::Response, f_bit);
            disconnect_session(s);
            break;
    }
}

void on_test(LinkSession& s, const EngineFrame& f) {
    if (is_command(f)) {
        send_frame(s, frame_unnumbered(FrameTag::Test, f.kind.info), CommandResponse::Response,
                   f.poll_final);
        return;
    }
    LinkOutput o;
    o.kind = LinkOutputKind::TestReply;
    o.remote = s.remote;
    o.octets.assign(f.kind.info.begin(), f.kind.info.end());
    emit(s, std::move(o));
}

void on_xid(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (s.state == LinkState::AwaitingConnection || s.state == LinkState::AwaitingRelease) return;
    receive_xid(s, f, now);
}

void on_frmr(LinkSession& s, std::uint64_t now) {
    if (s.state == LinkState::AwaitingConnection && s.sabme_sent) {
        fall_back_to_v20(s);
        re_establish(s, now);
    } else if (s.xid.offered) {
        end_xid_exchange(s);
        negotiation_failed(s, now, link_error(LinkErrorKind::Refused));
    } else if (linked(s)) {
        re_establish(s, now);
    }
}

void on_i_or_s_unlinked(LinkSession& s, const EngineFrame& f) {
    if (!is_command(f)) return;
    if (s.state == LinkState::Disconnected ||
        (s.state == LinkState::AwaitingRelease && f.poll_final))
        send_u(s, FrameTag::Dm, CommandResponse::Response, f.poll_final);
}

// --------------------------------------------------- acknowledgement by N(R)

NrCheck acknowledge(LinkSession& s, std::uint8_t nr, std::uint64_t now) {
    const NrCheck check = check_nr(s, nr);
    if (check == NrCheck::Invalid) {
        emit_error(s, link_error(LinkErrorKind::Sequence));
        re_establish(s, now);
        return check;
    }
    if (check == NrCheck::Stale) return check;
    const std::uint8_t count = seq_diff(s, nr, s.va);
    for (std::uint8_t i = 0; i < count; ++i) {
        s.queued_octets -= std::min<std::uint64_t>(s.queued_octets, s.outstanding.front().data_octets);
        s.outstanding.pop_front();
    }
    s.acked_frames += count;
    if (count > 0) s.link_progress = true;
    s.va = nr;
    if (s.state == LinkState::Connected && (count > 0 || s.outstanding.empty()))
        start_timer(s, now);
    return check;
}

bool is_kept(const LinkSession& s, std::uint8_t ns) {
    return std::any_of(s.kept.begin(), s.kept.end(), [&](const KeptFrame& k) { return k.ns == ns; });
}

// The kept frame farthest ahead of V(R).
std::uint8_t farthest_kept(const LinkSession& s) {
    std::uint8_t far = s.vr;
    for (const auto& k : s.kept)
        if (seq_diff(s, k.ns, s.vr) > seq_diff(s, far, s.vr)) far = k.ns;
    return far;
}

// An out-of-sequence N(S) `distance` ahead of V(R) that can only be a copy
// of a frame already delivered: the peer sends at most our receive window
// beyond what we acknowledged, so N(S) up to that window behind V(R) is old
// (where modulo 8 leaves the two ranges overlapping, only V(R) − 1 is).
bool behind_vr(const LinkSession& s, std::uint8_t distance) {
    const unsigned m = modulus(s);
    const unsigned kr = s.offered.window;
    return distance != 0 && m - distance <= std::min(kr, m - kr);
}

// Delivers an in-sequence frame and the kept frames that now follow it.
void deliver_in_sequence(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    s.reject_sent = false;
    s.copy_answered = false;
    s.link_progress = true;
    s.srej_asked.reset(f.kind.ns);
    deliver_i_field(s, f.kind.pid, f.kind.info, now);
    s.vr = seq_inc(s, s.vr);
    for (;;) {
        auto it = std::find_if(s.kept.begin(), s.kept.end(),
                               [&](const KeptFrame& k) { return k.ns == s.vr; });
        if (it == s.kept.end()) break;
        KeptFrame k = std::move(*it);
        s.kept.erase(it);
        s.kept_octets -= k.info.size();
        deliver_i_field(s, k.pid, k.info, now);
        s.vr = seq_inc(s, s.vr);
    }
}

// Frame octets around the information field (addresses, control, PID,
// FCS, flags), for reckoning air time.
constexpr std::uint64_t kFrameOverhead = 20;
// Jitter allowed between two frames of one burst beyond their air time.
constexpr std::uint64_t kBurstSlackMs = 50;

// Frames that the peer sends back to back arrive one air time apart, so
// the short gaps between them tell the link's speed. The pace is the third
// shortest of the last eight gaps: the gaps between bursts are the long
// ones, and two frames read at once (a busy moment, a TNC that buffers)
// cannot make a slow link look fast for longer than eight frames.
std::optional<std::uint64_t> pace_ms_per_kib(const LinkSession& s) {
    constexpr std::size_t kRank = 2;
    if (s.pace_count <= kRank) return std::nullopt;
    std::array<std::uint64_t, 8> sorted = s.pace_samples;
    const auto end = sorted.begin() + s.pace_count;
    std::nth_element(sorted.begin(), sorted.begin() + kRank, end);
    return sorted[kRank];
}

// Counts a new burst when a frame comes after a silence longer than twice
// its air time at the pace, with some jitter allowed.
void note_received(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const std::uint64_t octets = f.kind.info.size() + kFrameOverhead;
    if (s.rx_seen && now >= s.last_rx_at_ms) {
        const std::uint64_t gap = now - s.last_rx_at_ms;
        const auto pace = pace_ms_per_kib(s);
        const std::uint64_t expected = pace ? *pace * octets / 1024 : 0;
        if (!pace || gap > 2 * expected + kBurstSlackMs) ++s.rx_burst;
        s.pace_samples[s.pace_next] = gap * 1024 / octets;
        s.pace_next = static_cast<std::uint8_t>((s.pace_next + 1) % s.pace_samples.size());
        s.pace_count = static_cast<std::uint8_t>(std::min<std::size_t>(s.pace_count + 1u, s.pace_samples.size()));
    } else {
        ++s.rx_burst;
    }
    s.last_rx_at_ms = now;
    s.rx_seen = true;
}

// A resend is cheap when its air time is under a hundredth of T1: then
// asking again with every later frame, and resending at every request,
// costs less than the T1 wait that a lost SREJ or a lost resend would.
bool resend_cheap(const LinkSession& s) {
    const auto pace = pace_ms_per_kib(s);
    if (!pace) return false;
    const std::uint64_t air_ms = *pace * (s.current.paclen + kFrameOverhead) / 1024;
    const std::uint64_t t1_ms =
        std::max<std::uint64_t>(s.t1_base_ms, static_cast<std::uint64_t>(s.current.t1_ms) * (s.path.size() + 1));
    return air_ms * 100 < t1_ms;
}

// Requests for one missing frame within one received burst where resends
// are dear: the second covers the loss of the first.
constexpr std::uint8_t kAsksPerBurst = 2;

void send_srej(LinkSession& s, std::uint8_t ns, bool f_bit) {
    send_supervisory(s, SupervisoryKind::Srej, ns, CommandResponse::Response, f_bit);
    SrejAsk& a = s.srej_asks[ns];
    if (!s.srej_asked.test(ns)) a.later = 0;
    if (!s.srej_asked.test(ns) || a.burst != s.rx_burst) {
        a.burst = s.rx_burst;
        a.in_burst = 0;
    }
    a.in_burst = static_cast<std::uint8_t>(std::min(a.in_burst + 1, 255));
    a.vs = s.vs;
    s.srej_asked.set(ns);
}

// What a received frame tells about our outstanding SREJs.
struct AskEvidence {
    std::optional<std::uint8_t> nr;  // its acknowledgement
    std::optional<std::uint8_t> ns;  // an I frame ahead of V(R): its N(S)
};

// Whether to ask again for the missing frame `ns`. An I frame beyond it
// shows that the peer goes on sending while the frame is still missing (one
// before it may be a resend the peer sends ahead of this one, as it answers
// our requests in order); in a burst after the one that carried our last
// request, the peer has had our SREJ and its answer would have come first.
// An acknowledgement of an I frame of ours that left after the request
// shows that the peer read it.
// Where resends are dear, a frame is asked for at most twice within one
// burst, and the peer resends it at most once for that burst. Where they
// are cheap, the 1st, 2nd, 4th, 8th ... later frame asks again: a few
// requests per gap cover lost ones, without one for every frame of a wide
// window.
bool ask_again_due(LinkSession& s, std::uint8_t ns, const AskEvidence& e) {
    SrejAsk& a = s.srej_asks[ns];
    bool shown = e.ns && seq_diff(s, *e.ns, s.vr) > seq_diff(s, ns, s.vr);
    if (shown && resend_cheap(s)) {
        a.later = static_cast<std::uint16_t>(std::min(a.later + 1, 0xFFFF));
        return (a.later & (a.later - 1)) == 0;
    }
    if (!shown && e.nr) {
        const std::uint8_t acked = seq_diff(s, *e.nr, a.vs);
        shown = acked != 0 && acked <= seq_diff(s, s.vs, a.vs);
    }
    return shown && (a.burst != s.rx_burst || a.in_burst < kAsksPerBurst);
}

// Asks for the frames missing between V(R) and the farthest kept frame: each
// not yet asked for, and each whose request is due again. A poll asks for
// all of them, the first with F = 1, which also acknowledges everything
// before it. (Under last round's reference rule nothing is asked again but
// V(R) on a poll.) Returns whether anything was sent.
bool ask_for_gaps(LinkSession& s, const AskEvidence& e, bool poll) {
    const bool again = s.rule == LinkRecoveryRule::Current;
    bool sent = false;
    if (poll) {
        send_srej(s, s.vr, true);
        sent = true;
    }
    const std::uint8_t gap = seq_diff(s, farthest_kept(s), s.vr);
    for (std::uint8_t d = poll ? 1 : 0; d < gap; ++d) {
        const std::uint8_t ns = static_cast<std::uint8_t>((s.vr + d) % modulus(s));
        if (is_kept(s, ns)) continue;
        if (!s.srej_asked.test(ns) || (again && (poll || ask_again_due(s, ns, e)))) {
            send_srej(s, ns, false);
            sent = true;
        }
    }
    return sent;
}

// The answer to a poll: RNR while our receiver is busy; with SREJ in use and
// frames held beyond a gap, SREJ for every missing frame (the first with
// F = 1); otherwise RR with F = 1.
void answer_poll(LinkSession& s, const AskEvidence& e) {
    if (!s.own_busy && s.current.srej && !s.kept.empty() && s.rule == LinkRecoveryRule::Current) {
        ask_for_gaps(s, e, true);
        return;
    }
    send_receive_state(s, CommandResponse::Response, true);
}

// A frame beyond a gap that is not kept: one REJ for the gap; while it is
// outstanding, only a poll is answered.
void reject_gap(LinkSession& s, bool f_bit) {
    if (s.reject_sent) {
        if (f_bit) send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, true);
        return;
    }
    s.reject_sent = true;
    send_supervisory(s, SupervisoryKind::Rej, s.vr, CommandResponse::Response, f_bit);
}

void keep_frame(LinkSession& s, const EngineFrame& f) {
    s.kept.push_back(KeptFrame{f.kind.ns, f.kind.pid, {f.kind.info.begin(), f.kind.info.end()}});
    s.kept_octets += f.kind.info.size();
}

void receive_i_reference(LinkSession& s, const EngineFrame& f, std::uint64_t now);

void on_i_frame(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (acknowledge(s, f.kind.nr, now) == NrCheck::Invalid) return;
    const bool f_bit = answer_f(f);
    if (s.own_busy) {
        send_supervisory(s, SupervisoryKind::Rnr, s.vr, CommandResponse::Response, f_bit);
        return;
    }
    if (s.rule != LinkRecoveryRule::Current) {
        receive_i_reference(s, f, now);
        send_i_frames(s, now);
        return;
    }
    const std::uint8_t ns = f.kind.ns;
    const std::uint8_t distance = seq_diff(s, ns, s.vr);
    const AskEvidence e{f.kind.nr, std::nullopt};
    if (ns == s.vr) {
        deliver_in_sequence(s, f, now);
        // With frames still kept, the gaps are asked for where due; RR
        // acknowledges what was delivered when no SREJ went out.
        if (s.kept.empty() || !ask_for_gaps(s, e, f_bit))
            send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, f_bit);
    } else if (behind_vr(s, distance)) {
        // A copy of a delivered frame: our acknowledgement was lost or is on
        // its way. The first copy of a batch is acknowledged again.
        if (f_bit) {
            answer_poll(s, e);
        } else if (!(s.current.srej && !s.kept.empty() && ask_for_gaps(s, e, false)) &&
                   !s.copy_answered) {
            send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, false);
        }
        s.copy_answered = true;
    } else if (is_kept(s, ns)) {
        ask_for_gaps(s, AskEvidence{f.kind.nr, ns}, f_bit);
    } else if (s.current.srej && keepable(s, distance, f.kind.info.size())) {
        s.srej_asked.reset(ns);
        keep_frame(s, f);
        ask_for_gaps(s, AskEvidence{f.kind.nr, ns}, f_bit);
    } else {
        reject_gap(s, f_bit);
    }
    send_i_frames(s, now);
}

void on_s_frame(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const SupervisoryKind kind = f.kind.supervisory;
    const bool command = is_command(f);
    // A peer may ask for one frame again even when we did not negotiate SREJ
    // (AX.25 2.2 stations that skip XID assume it): resending is always safe.
    if (kind == SupervisoryKind::Srej && command) {
        emit_error(s, link_error(LinkErrorKind::Protocol));
        return;
    }
    const bool acknowledges = !(kind == SupervisoryKind::Srej && !f.poll_final);
    if (acknowledges) {
        const NrCheck check = acknowledge(s, f.kind.nr, now);
        if (check == NrCheck::Invalid) return;
        if (check == NrCheck::Stale) {
            // An old frame overtaken by newer ones: only a poll needs its answer.
            if (command && f.poll_final) answer_poll(s, AskEvidence{});
            return;
        }
    }
    const bool was_busy = s.peer_busy;
    s.peer_busy = kind == SupervisoryKind::Rnr;
    const AskEvidence e{acknowledges ? std::optional<std::uint8_t>(f.kind.nr) : std::nullopt, std::nullopt};
    if (command && f.poll_final)
        answer_poll(s, e);
    else if (s.rule == LinkRecoveryRule::Current && s.current.srej && !s.kept.empty())
        ask_for_gaps(s, e, false);
    bool recovery_ended = false;
    if (!command && f.poll_final && s.state == LinkState::TimerRecovery) {
        enter_state(s, LinkState::Connected);
        s.retry_count = 0;
        s.pending_ticket = 0;
        recovery_ended = true;
    }
    if (kind == SupervisoryKind::Srej) {
        auto it = std::find_if(s.outstanding.begin(), s.outstanding.end(),
                               [&](const OutstandingFrame& o) { return o.ns == f.kind.nr; });
        if (it != s.outstanding.end()) {
            // A second request for the frame within one burst of the peer's
            // was sent before our resend could reach it.
            const bool repeat = s.rule == LinkRecoveryRule::Current && !f.poll_final &&
                                it->srej_burst == s.rx_burst && !resend_cheap(s);
            if (!repeat) {
                resend_frame(s, *it);
                it->srej_burst = s.rx_burst;
            }
        } else if (check_nr(s, f.kind.nr) != NrCheck::Stale) {
            emit_error(s, link_error(LinkErrorKind::Sequence));
            re_establish(s, now);
            return;
        }
    } else if (kind == SupervisoryKind::Rej || recovery_ended || (was_busy && !s.peer_busy)) {
        resend_all(s);
    }
    if (s.state == LinkState::Connected &&
        (recovery_ended || s.peer_busy || was_busy || kind != SupervisoryKind::Rr))
        start_timer(s, now);
    send_i_frames(s, now);
}

}  // namespace

// ------------------------------------------- reference rules (measurement)

namespace {

void receive_once_per_gap(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const bool f_bit = answer_f(f);
    const std::uint8_t ns = f.kind.ns;
    if (ns == s.vr) {
        deliver_in_sequence(s, f, now);
        if (s.kept.empty() || !ask_for_gaps(s, AskEvidence{}, f_bit))
            send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, f_bit);
        return;
    }
    const std::uint8_t distance = seq_diff(s, ns, s.vr);
    if (is_kept(s, ns)) {
        if (f_bit) ask_for_gaps(s, AskEvidence{}, true);
    } else if (s.current.srej && keepable(s, distance, f.kind.info.size())) {
        keep_frame(s, f);
        s.srej_asked.reset(ns);
        ask_for_gaps(s, AskEvidence{}, f_bit);
    } else if (distance == modulus(s) - 1) {
        send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, f_bit);
    } else {
        reject_gap(s, f_bit);
    }
}

void receive_every_frame(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    const bool f_bit = answer_f(f);
    const std::uint8_t ns = f.kind.ns;
    if (ns == s.vr) {
        deliver_in_sequence(s, f, now);
        const SupervisoryKind kind = s.kept.empty() ? SupervisoryKind::Rr : SupervisoryKind::Srej;
        send_supervisory(s, kind, s.vr, CommandResponse::Response, f_bit);
        return;
    }
    const std::uint8_t distance = seq_diff(s, ns, s.vr);
    if (s.current.srej && (is_kept(s, ns) || keepable(s, distance, f.kind.info.size()))) {
        if (!is_kept(s, ns)) keep_frame(s, f);
        send_supervisory(s, SupervisoryKind::Srej, s.vr, CommandResponse::Response, f_bit);
    } else if (distance == modulus(s) - 1) {
        send_supervisory(s, SupervisoryKind::Rr, s.vr, CommandResponse::Response, f_bit);
    } else {
        reject_gap(s, f_bit);
    }
}

void receive_i_reference(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (s.rule == LinkRecoveryRule::SrejEveryFrame)
        receive_every_frame(s, f, now);
    else
        receive_once_per_gap(s, f, now);
}

}  // namespace

// ------------------------------------------------------------ the dispatcher

void dispatch_frame(LinkSession& s, const EngineFrame& f, std::uint64_t now) {
    if (frame_reject_filter(s, f)) return;
    if (v20_frame_reject_check(s, f, now)) return;
    const bool modulus_changed = take_link_parameters(s, f);
    if (linked(s)) note_received(s, f, now);
    switch (f.kind.tag) {
        case FrameTag::Ui: on_ui(s, f, now); break;
        case FrameTag::Sabm:
        case FrameTag::Sabme: on_sabm(s, f, modulus_changed, now); break;
        case FrameTag::Ua: on_ua(s, f, now); break;
        case FrameTag::Dm: on_dm(s, f, now); break;
        case FrameTag::Disc: on_disc(s, f); break;
        case FrameTag::Test: on_test(s, f); break;
        case FrameTag::Xid: on_xid(s, f, now); break;
        case FrameTag::Frmr: on_frmr(s, now); break;
        case FrameTag::Information:
            if (linked(s))
                on_i_frame(s, f, now);
            else
                on_i_or_s_unlinked(s, f);
            break;
        case FrameTag::Supervision:
            if (linked(s))
                on_s_frame(s, f, now);
            else
                on_i_or_s_unlinked(s, f);
            break;
    }
}

// ------------------------------------------------------------- the send path

namespace {

// Cuts the next send-queue item into ready segments; false when the queue is empty.
bool refill_ready(LinkSession& s) {
    const std::size_t paclen = s.current.paclen;
    while (!s.queue.empty()) {
        QueueItem& item = s.queue.front();
        const std::size_t left = item.data.size() - item.sent;
        if (item.sent == 0 && item.data.size() <= paclen) {
            s.ready.push_back(ReadySegment{item.pid, std::move(item.data), left});
            s.queue.pop_front();
            return true;
        }
        if (item.sent == 0 && s.current.segmentation) {
            auto pieces = segment_split(item.pid, item.data, paclen);
            if (!pieces) {
                LinkError e = link_error(LinkErrorKind::Segment);
                e.segment = pieces.error();
                emit_error(s, e);
                s.queued_octets -= std::min<std::uint64_t>(s.queued_octets, left);
                s.queue.pop_front();
                continue;
            }
            bool first = true;
            for (auto& p : *pieces) {
                const std::size_t header = first ? 2 : 1;
                const std::size_t data = p.info.size() - header;
                s.ready.push_back(ReadySegment{p.pid, std::move(p.info), data});
                first = false;
            }
            s.queue.pop_front();
            return true;
        }
        if (item.pid == kPidNoL3) {
            const std::size_t n = std::min(paclen, left);
            auto begin = item.data.begin() + static_cast<std::ptrdiff_t>(item.sent);
            s.ready.push_back(ReadySegment{item.pid, std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(n)), n});
            item.sent += n;
            if (item.sent == item.data.size()) s.queue.pop_front();
            return true;
        }
        emit_error(s, link_error(LinkErrorKind::Size));
        s.queued_octets -= std::min<std::uint64_t>(s.queued_octets, left);
        s.queue.pop_front();
    }
    return false;
}

}  // namespace

void send_i_frames(LinkSession& s, std::uint64_t now) {
    if (s.state != LinkState::Connected || s.peer_busy || s.xid.offered) return;
    while (s.outstanding.size() < s.current.window) {
        if (s.ready.empty() && !refill_ready(s)) break;
        ReadySegment seg = std::move(s.ready.front());
        s.ready.pop_front();
        send_frame(s, frame_information(s.vs, s.vr, seg.pid, seg.info), CommandResponse::Command,
                   false);
        const bool first = s.outstanding.empty();
        s.outstanding.push_back(OutstandingFrame{s.vs, seg.pid, std::move(seg.info), seg.data_octets, 0});
        s.vs = seq_inc(s, s.vs);
        if (first) start_timer(s, now);
    }
}

}  // namespace xrn::link

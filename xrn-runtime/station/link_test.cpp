// Link-test matching, status and start. A remote test wants the tested
// station's TEST response to us (echoing the key, or empty when the peer
// drops it); a repeat test wants our own TEST command back over exactly the
// path we sent it on, every hop marked repeated.
//
// The start checks and draws everything it needs before it touches the
// interface, so that a refusal leaves the old job and the TNC queue as they
// were.
#include "xrn-runtime/station/link_test.h"

#include <algorithm>

#include "xrn-runtime/station/proxy.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/stores/random_bytes.h"

namespace xrn {

namespace {

constexpr std::uint16_t kTestWithPoll = 0xF3;

bool all_repeated(const Ax25Frame& frame) {
    return std::all_of(frame.digipeaters.begin(), frame.digipeaters.end(),
                       [](const Ax25Digipeater& hop) { return hop.repeated; });
}

bool same_path(const Ax25Frame& frame, const std::vector<Callsign>& path) {
    if (frame.digipeaters.size() != path.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (frame.digipeaters[i].callsign != path[i]) return false;
    }
    return true;
}

}  // namespace

bool ping_job_waiting(const PingJob& job, std::uint64_t now_ms) {
    return job.state == PingState::Pending && now_ms >= job.started_ms &&
           now_ms - job.started_ms < kPingTimeoutMs;
}

bool ping_job_offer_frame(PingJob& job, const Ax25Frame& frame, const Callsign& own, std::uint64_t now_ms) {
    if (!ping_job_waiting(job, now_ms)) return false;
    if ((frame.control & 0xFF) != kTestWithPoll) return false;
    const bool key_back = std::equal(frame.information.begin(), frame.information.end(), job.key.begin(),
                                     job.key.end());
    if (!job.repeat_path) {
        const bool response = !frame.destination_c && frame.source_c;
        if (!response || frame.source != job.target || frame.destination != own || !all_repeated(frame)) {
            return false;
        }
        if (!key_back && !frame.information.empty()) return false;
        job.state = key_back ? PingState::Reply : PingState::Empty;
    } else {
        const bool command = frame.destination_c && !frame.source_c;
        if (!command || frame.source != own || frame.destination != own || !key_back ||
            !same_path(frame, *job.repeat_path) || !all_repeated(frame)) {
            return false;
        }
        job.state = PingState::Reply;
    }
    job.rtt_ms = now_ms - job.started_ms;
    return true;
}

std::string ping_key_text(const PingJob& job) { return hex_text(job.key); }

const PingJob* ping_job_for_key(const std::optional<PingJob>& job, std::string_view key) {
    if (!job || ping_key_text(*job) != key) return nullptr;
    return &*job;
}

std::string_view ping_status_word_text(PingStatusWord word) {
    switch (word) {
        case PingStatusWord::Waiting: return "waiting";
        case PingStatusWord::Timeout: return "timeout";
        case PingStatusWord::Reply: return "reply";
        case PingStatusWord::Empty: return "empty";
        case PingStatusWord::Lost: break;
    }
    return "lost";
}

PingStatus ping_status(const std::optional<PingJob>& job, std::string_view key, std::uint64_t now_ms) {
    const PingJob* found = ping_job_for_key(job, key);
    if (!found) return {PingStatusWord::Lost, std::nullopt};
    switch (found->state) {
        case PingState::Pending:
            return {ping_job_waiting(*found, now_ms) ? PingStatusWord::Waiting : PingStatusWord::Timeout, std::nullopt};
        case PingState::Reply: return {PingStatusWord::Reply, found->rtt_ms};
        case PingState::Empty: return {PingStatusWord::Empty, found->rtt_ms};
    }
    return {PingStatusWord::Lost, std::nullopt};
}

std::expected<PingStarted, std::string> station_start_link_test(Station& station, std::size_t interface,
                                                                const Callsign& target,
                                                                std::span<const Callsign> via) {
    if (interface >= station.interfaces.size()) return std::unexpected(std::string(kPingInvalidInterface));
    InterfaceRuntime& runtime = station.interfaces[interface];
    if (!runtime.connection) return std::unexpected(std::string(kPingOffline));
    const std::uint64_t now = now_ms(station);
    if (runtime.link_test && ping_job_waiting(*runtime.link_test, now)) return std::unexpected(std::string(kPingBusy));

    PingJob job;
    job.target = target;
    job.started_ms = now;
    if (auto drawn = random_bytes(job.key); !drawn) return std::unexpected(std::move(drawn.error()));
    const bool repeat = station.config.callsign && target == *station.config.callsign;
    if (repeat) job.repeat_path = std::vector<Callsign>(via.begin(), via.end());

    auto event = link_send_test(station.terminal_sessions, interface, target, via, job.key);
    if (!event) return std::unexpected(std::move(event.error()));
    const std::vector<std::uint8_t> bytes = encode_frame(event->frame);
    if (auto queued = transport_send_frame(*runtime.connection, runtime.kiss_port, bytes); !queued) {
        return std::unexpected(std::move(queued.error().text));
    }
    proxy_broadcast_frame(runtime.proxy, bytes);
    station_log_tx(station, interface, ax25_frame_monitor_line(event->frame), false);

    PingStarted started{ping_key_text(job), repeat};
    runtime.link_test = std::move(job);
    return started;
}

}  // namespace xrn

// Two link engines over a simulated radio channel, in virtual time: how long
// 8 KiB each way takes and how many I frames go out per distinct frame, for
// the engine's retransmission rule and, as reference rows, for the two rules
// it ran before (link_reference_rules.h).
//
// The channel is half duplex with a bit rate (1200, 9600 or unlimited) and a
// transmitter delay (300 ms at 1200 and 9600). A station's TNC keys up when
// the channel is free, waits the transmitter delay and sends everything it
// holds back to back; the other station hears each frame at its end. The
// unlimited channel is a hub: no air time, 1 ms from one station to the
// other, both ways at once. Frames are lost either by bit errors (the longer
// the frame, the likelier) or by collisions (every frame alike).
//
// Each station runs the engine as the station does: default timers, PACLEN
// 128, XID first (modulo 128 with SREJ between two stations) or, for the
// AX.25 2.0 rows, SABM with REJ; the TNC reports each frame written as soon
// as it is queued, as a KISS TCP link does.
//
// XRN_CHANNEL_SEEDS sets the seeds per case (default 5). The program exits
// with status 1 when any run fails to deliver every byte in order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bench/link_bench_support.h"
#include "xrn-engine/link.h"
#include "xrn-engine/link_reference_rules.h"

namespace {

using namespace xrn;

constexpr LinkEndpointId kEp{1, 0, 0};
constexpr std::uint64_t kUsPerMs = 1000;
constexpr std::uint64_t kGiveUpUs = 7200ull * 1000 * kUsPerMs;
constexpr std::size_t kSendBytes = 256;
constexpr std::size_t kSends = 32;  // 8 KiB

enum class Loss { None, Bits, Collisions };

struct Case {
    unsigned bit_rate = 0;  // 0 = unlimited
    Loss loss = Loss::None;
    double level = 0;  // per bit, or per frame
    bool v22 = true;   // XID, modulo 128, SREJ; else AX.25 2.0, modulo 8, REJ
    LinkRecoveryRule rule = LinkRecoveryRule::Current;
};

struct RunResult {
    bool delivered = false;
    double seconds = 0;
    bench::LinkRunCounts counts;
    std::string why;  // when not delivered
};

struct Air {
    std::uint64_t at_us;
    std::uint64_t seq;
    int to;
    std::vector<std::uint8_t> octets;
};

struct Station {
    LinkEngine engine;
    Address address;
    std::uint64_t session = 0;
    bool connected = false;
    std::size_t queued_sends = 0;
    std::vector<std::uint8_t> to_send;
    std::vector<std::uint8_t> received;
    std::uint64_t delivered_at_us = 0;
    std::deque<std::vector<std::uint8_t>> tnc;
    std::uint64_t written = 0;
    bool failed = false;
};

class ChannelRun {
public:
    ChannelRun(const Case& c, std::uint32_t seed) : c_(c), rng_(seed) {
        result_.counts.modulo_128 = c.v22;
        const char* names[2] = {"ALPHA", "BRAVO"};
        for (int i = 0; i < 2; ++i) {
            Station& s = st_[i];
            s.address = bench::make_address(names[i]);
            s.engine = engine_new(s.address);
            engine_use_recovery_rule(s.engine, c.rule);
            s.failed |= !engine_open_endpoint(s.engine, kEp, bench::station_link_config(c.v22));
            s.failed |= !engine_set_endpoint_paclen(s.engine, kEp, 128);
            s.to_send.resize(kSendBytes * kSends);
            for (auto& b : s.to_send) b = static_cast<std::uint8_t>(rng_());
        }
    }

    RunResult run() {
        auto first = c_.v22 ? engine_connect_negotiated(st_[0].engine, kEp, st_[1].address, {}, 0)
                            : engine_connect(st_[0].engine, kEp, st_[1].address, {}, false, 0);
        if (!first) return result_;
        apply(0, *first);
        while (now_us_ < kGiveUpUs && !done()) {
            deliver_due();
            for (int i = 0; i < 2; ++i) {
                auto out = engine_poll_timers(st_[i].engine, now_us_ / kUsPerMs);
                if (!out) return result_;
                apply(i, *out);
                feed(i);
            }
            key_up();
            if (st_[0].failed || st_[1].failed) return result_;
            now_us_ = next_step();
        }
        result_.delivered = st_[0].received == st_[1].to_send && st_[1].received == st_[0].to_send;
        result_.seconds =
            static_cast<double>(std::max(st_[0].delivered_at_us, st_[1].delivered_at_us)) / 1e6;
        return result_;
    }

private:
    bool done() const {
        return st_[0].received.size() == st_[1].to_send.size() &&
               st_[1].received.size() == st_[0].to_send.size();
    }

    void apply(int i, const LinkOutputs& outs) {
        Station& s = st_[i];
        for (const auto& o : outs) {
            switch (o.kind) {
                case LinkOutputKind::Transmit: {
                    result_.counts.note(i, o.octets);
                    s.tnc.push_back(o.octets);
                    const std::uint64_t ticket = s.written + 1;
                    s.failed |= !engine_note_frame_queued(s.engine, kEp, o.octets, ticket);
                    s.written = ticket;
                    auto sent = engine_frames_sent(s.engine, kEp, s.written, now_us_ / kUsPerMs);
                    if (!sent) s.failed = true;
                    else apply(i, *sent);
                    break;
                }
                case LinkOutputKind::Connected:
                    s.connected = true;
                    s.session = o.session;
                    break;
                case LinkOutputKind::Data:
                    s.received.insert(s.received.end(), o.octets.begin(), o.octets.end());
                    if (s.received.size() == st_[1 - i].to_send.size()) s.delivered_at_us = now_us_;
                    break;
                case LinkOutputKind::Disconnected:
                    s.failed = true;
                    result_.why = "disconnected";
                    break;
                case LinkOutputKind::Reset:
                    s.failed = true;
                    result_.why = "link reset";
                    break;
                case LinkOutputKind::Error:
                    if (o.error.kind == LinkErrorKind::Timeout) result_.why = "N2 reached";
                    break;
                default: break;
            }
        }
    }

    // Every send goes to the engine at once: the station's queue holds 128.
    void feed(int i) {
        Station& s = st_[i];
        while (s.connected && s.queued_sends < kSends) {
            std::span<const std::uint8_t> data(s.to_send.data() + s.queued_sends * kSendBytes, kSendBytes);
            auto out = engine_send_data(s.engine, s.session, 0xF0, data, now_us_ / kUsPerMs);
            if (!out) {
                s.failed = true;
                return;
            }
            ++s.queued_sends;
            apply(i, *out);
        }
    }

    std::uint64_t air_us(std::size_t octets) const {
        // Flags and FCS around the frame, and about 1/40 more for bit stuffing.
        const double bits = static_cast<double>(octets + 4) * 8 * 1.025;
        return static_cast<std::uint64_t>(bits * 1e6 / c_.bit_rate);
    }

    bool lost(std::size_t octets) {
        std::uniform_real_distribution<double> p(0, 1);
        switch (c_.loss) {
            case Loss::None: return false;
            case Loss::Collisions: return p(rng_) < c_.level;
            case Loss::Bits: {
                const double bits = static_cast<double>(octets + 4) * 8;
                return p(rng_) < 1 - std::pow(1 - c_.level, bits);
            }
        }
        return false;
    }

    void put_on_air(int from, std::vector<std::uint8_t> frame, std::uint64_t heard_at_us) {
        const bool gone = lost(frame.size());
        if (trace_) {
            auto d = ax25_decode(frame, ax25_codec_mode(8191, Ax25Profile::V22, c_.v22), Ax25Limits{});
            std::printf("%9.3f %c> %s%s\n", static_cast<double>(heard_at_us) / 1e6, from ? 'B' : 'A',
                        d ? describe(*d).c_str() : "?", gone ? " LOST" : "");
        }
        if (gone) return;
        air_.push_back(Air{heard_at_us, seq_++, 1 - from, std::move(frame)});
    }

    // Starts a transmission when a station holds frames and may send.
    void key_up() {
        if (c_.bit_rate == 0) {
            for (int i = 0; i < 2; ++i) {
                Station& s = st_[i];
                while (!s.tnc.empty()) {
                    put_on_air(i, std::move(s.tnc.front()), now_us_ + kUsPerMs);
                    s.tnc.pop_front();
                }
            }
            return;
        }
        if (now_us_ < busy_until_us_) return;
        const bool ready[2] = {!st_[0].tnc.empty(), !st_[1].tnc.empty()};
        if (!ready[0] && !ready[1]) return;
        // Both waiting: the one whose random slot comes first.
        int from = ready[0] ? 0 : 1;
        if (ready[0] && ready[1]) from = std::uniform_int_distribution<int>(0, 1)(rng_);
        const std::uint64_t slot_us = std::uniform_int_distribution<std::uint64_t>(0, 3)(rng_) * 10 * kUsPerMs;
        std::uint64_t t = now_us_ + slot_us + 300 * kUsPerMs;
        Station& s = st_[from];
        while (!s.tnc.empty()) {
            t += air_us(s.tnc.front().size());
            put_on_air(from, std::move(s.tnc.front()), t);
            s.tnc.pop_front();
        }
        busy_until_us_ = t;
    }

    void deliver_due() {
        std::sort(air_.begin(), air_.end(), [](const Air& a, const Air& b) {
            return a.at_us != b.at_us ? a.at_us < b.at_us : a.seq < b.seq;
        });
        while (!air_.empty() && air_.front().at_us <= now_us_) {
            Air f = std::move(air_.front());
            air_.erase(air_.begin());
            auto out = engine_receive_frame(st_[f.to].engine, kEp, f.octets, now_us_ / kUsPerMs);
            if (!out) {
                st_[f.to].failed = true;
                return;
            }
            apply(f.to, *out);
        }
    }

    // The next frame heard, the end of the transmission, or 10 ms for the
    // timers, whichever comes first.
    std::uint64_t next_step() const {
        std::uint64_t next = now_us_ + 10 * kUsPerMs;
        for (const auto& f : air_) next = std::min(next, f.at_us);
        if (busy_until_us_ > now_us_) next = std::min(next, busy_until_us_);
        return std::max(next, now_us_ + 1);
    }

    static std::string describe(const EngineFrame& f) {
        static const char* s_names[] = {"RR", "RNR", "REJ", "SREJ"};
        std::string out;
        switch (f.kind.tag) {
            case FrameTag::Information: out = "I ns" + std::to_string(f.kind.ns); break;
            case FrameTag::Supervision: out = s_names[static_cast<int>(f.kind.supervisory) >> 2]; break;
            default: out = "U" + std::to_string(static_cast<int>(f.kind.tag)); break;
        }
        if (f.kind.tag == FrameTag::Information || f.kind.tag == FrameTag::Supervision)
            out += " nr" + std::to_string(f.kind.nr);
        out += f.command_response == CommandResponse::Command ? " c" : " r";
        if (f.poll_final) out += " P/F";
        return out;
    }

    bool trace_ = std::getenv("XRN_CHANNEL_TRACE") != nullptr;
    Case c_;
    std::mt19937 rng_;
    Station st_[2];
    std::vector<Air> air_;
    std::uint64_t seq_ = 0;
    std::uint64_t now_us_ = 0;
    std::uint64_t busy_until_us_ = 0;
    RunResult result_;
};

bool g_failed = false;

unsigned seeds() {
    const char* env = std::getenv("XRN_CHANNEL_SEEDS");
    const int n = env ? std::atoi(env) : 5;
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void run_case(benchmark::State& state, Case c) {
    bench::LinkFigures figures;
    unsigned broken = 0;
    for (auto _ : state) {
        for (std::uint32_t seed = 1; seed <= seeds(); ++seed) {
            const RunResult r = ChannelRun(c, seed).run();
            if (!r.delivered && c.rule == LinkRecoveryRule::Current) {
                g_failed = true;
                state.SkipWithError(("seed " + std::to_string(seed) + " did not deliver: " + r.why).c_str());
                return;
            }
            // A reference rule that breaks the link is a figure of its own.
            if (!r.delivered) {
                ++broken;
                continue;
            }
            figures.add(r.seconds, r.counts);
        }
    }
    figures.report(state);
    state.counters["broken"] = broken;
}

const char* rule_name(LinkRecoveryRule r) {
    switch (r) {
        case LinkRecoveryRule::Current: return "current";
        case LinkRecoveryRule::SrejEveryFrame: return "ref_srej_every_frame";
        case LinkRecoveryRule::SrejOncePerGap: return "ref_srej_once_per_gap";
    }
    return "?";
}

std::string loss_name(Loss loss, double level) {
    char buf[32];
    switch (loss) {
        case Loss::None: return "lossless";
        case Loss::Bits: std::snprintf(buf, sizeof buf, "ber_%.0e", level); return buf;
        case Loss::Collisions: std::snprintf(buf, sizeof buf, "coll_%.0f%%", level * 100); return buf;
    }
    return "?";
}

void register_cases() {
    struct LossLevel {
        Loss loss;
        double level;
    };
    const LossLevel losses[] = {{Loss::None, 0},       {Loss::Bits, 5e-5},        {Loss::Bits, 1e-4},
                                {Loss::Collisions, 0.10}, {Loss::Collisions, 0.20}};
    const LinkRecoveryRule rules[] = {LinkRecoveryRule::Current, LinkRecoveryRule::SrejEveryFrame,
                                      LinkRecoveryRule::SrejOncePerGap};
    for (unsigned rate : {1200u, 9600u, 0u}) {
        for (bool v22 : {true, false}) {
            for (const auto& l : losses) {
                for (auto rule : rules) {
                    Case c{rate, l.loss, l.level, v22, rule};
                    const std::string name = std::string("channel/") +
                                             (rate ? std::to_string(rate) : std::string("unlimited")) + "/" +
                                             (v22 ? "mod128_srej/" : "mod8_rej/") + loss_name(l.loss, l.level) +
                                             "/" + rule_name(rule);
                    benchmark::RegisterBenchmark(name.c_str(), run_case, c)->Iterations(1)->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_failed) std::fprintf(stderr, "link_channel_bench: a run did not deliver every byte\n");
    return g_failed ? 1 : 0;
}

// What the link benchmarks share: the endpoint configuration the station's
// session table opens, the frame counts of one run, and the figures a case
// reports over its runs. Benchmark programs only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "xrn-engine/ax25.h"
#include "xrn-engine/link.h"

namespace xrn::bench {

inline Address make_address(const char* call) { return ax25_address_new(call, 0).value_or(Address{}); }

// Default timers and PACLEN 128; modulo 128 (XID settles SREJ), or the
// AX.25 2.0 rules (modulo 8, REJ).
inline LinkConfig station_link_config(bool modulo_128) {
    LinkConfig c = link_config_default();
    c.t1_ms = 5000;
    c.t3_ms = 180000;
    c.n2 = 10;
    c.paclen = 128;
    c.max_queued_items = 128;
    c.max_message_bytes = 16384;
    c.modulo_128 = modulo_128;
    if (!modulo_128) c.version = 0;
    return c;
}

// The frames of one run: I frames sent against distinct ones (a new frame
// carries its sender's next N(S), anything else is a resend), REJ, SREJ and
// polls.
struct LinkRunCounts {
    bool modulo_128 = true;
    std::uint64_t i_frames = 0, distinct = 0, rej = 0, srej = 0, polls = 0;
    std::uint8_t next_ns[2] = {0, 0};

    void note(int from, const std::vector<std::uint8_t>& octets) {
        auto d = ax25_decode(octets, ax25_codec_mode(8191, Ax25Profile::V22, modulo_128), Ax25Limits{});
        if (!d) return;
        if (d->kind.tag == FrameTag::Information) {
            ++i_frames;
            if (d->kind.ns == next_ns[from]) {
                ++distinct;
                next_ns[from] = static_cast<std::uint8_t>((next_ns[from] + 1) % (modulo_128 ? 128 : 8));
            }
        } else if (d->kind.tag == FrameTag::Supervision) {
            rej += d->kind.supervisory == SupervisoryKind::Rej;
            srej += d->kind.supervisory == SupervisoryKind::Srej;
            polls += d->command_response == CommandResponse::Command && d->poll_final;
        }
    }
    double i_per_frame() const {
        return distinct ? static_cast<double>(i_frames) / static_cast<double>(distinct) : 0;
    }
};

// Mean and largest delivery time and I frames per distinct frame, and the
// mean REJ, SREJ and polls, over the runs that delivered.
struct LinkFigures {
    double sum_s = 0, max_s = 0, sum_ratio = 0, max_ratio = 0;
    std::uint64_t rej = 0, srej = 0, polls = 0;
    unsigned runs = 0;

    void add(double seconds, const LinkRunCounts& c) {
        sum_s += seconds;
        max_s = std::max(max_s, seconds);
        sum_ratio += c.i_per_frame();
        max_ratio = std::max(max_ratio, c.i_per_frame());
        rej += c.rej;
        srej += c.srej;
        polls += c.polls;
        ++runs;
    }
    void report(benchmark::State& state) const {
        const double n = runs ? runs : 1;
        state.counters["time_s"] = sum_s / n;
        state.counters["time_max_s"] = max_s;
        state.counters["I_per_frame"] = sum_ratio / n;
        state.counters["I_per_frame_max"] = max_ratio;
        state.counters["REJ"] = static_cast<double>(rej) / n;
        state.counters["SREJ"] = static_cast<double>(srej) / n;
        state.counters["polls"] = static_cast<double>(polls) / n;
        state.counters["delivered"] = runs;
    }
};

}  // namespace xrn::bench

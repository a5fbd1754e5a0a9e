// Two engines joined by a simulated radio channel carry random data both
// ways; every byte must arrive, in order, exactly once, and the session
// must end cleanly on both sides.
//
// Each station has a TNC that writes one frame at a time (its written count
// goes back to the engine with the tickets); the channel loses, duplicates
// and delays frames, and frames overtake each other by up to the delay's
// spread. That spread stays below a round trip, so a doubled SABM arrives
// before the link has moved on.
//
// SREJ in modulo 8 keeps frames up to 3 ahead of V(R), and an old
// retransmission that left the TNC late is already 4 behind; with window 7
// a frame 7 behind V(R) has the N(S) of the next new one. Modulo 8 tells
// new from old only when frames keep their order, which a radio path does:
// those variants run on an in-order channel (still lossy, doubling and
// delaying).

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "xrn-engine/link.h"
#include "xrn-engine/tests/link_fixture.h"

namespace xrn::test {
namespace {

// Every variant connects with XID first, so the window and SREJ it names
// are what the two engines settle on.
struct Variant {
    const char* name;
    bool modulo_128;
    bool srej;
    std::uint8_t window;
    bool in_order;  // frames never overtake each other
};

struct InFlight {
    std::uint64_t at;
    std::uint64_t seq;
    int to;
    std::vector<std::uint8_t> octets;
};

struct Station {
    Address address;
    LinkEngine engine;
    std::uint64_t session = 0;
    std::vector<std::uint8_t> to_send;
    std::size_t offered = 0;
    std::vector<std::uint8_t> received;
    int connected = 0, disconnected = 0, resets = 0, timeouts = 0;
    bool disconnect_asked = false;
    std::optional<LinkParams> settled;  // the parameters at connection
    std::deque<std::vector<std::uint8_t>> tnc;
    std::uint64_t written = 0;
    std::uint64_t tnc_busy_until = 0;
};

class Soak {
public:
    Soak(const Variant& v, std::uint32_t seed) : v_(v), rng_(seed) {
        LinkConfig c = link_config_default();
        c.modulo_128 = v.modulo_128;
        c.window = v.window;
        c.srej = v.srej;
        c.t1_ms = 1500;
        c.t3_ms = 20000;
        c.paclen = 128;
        c.max_queued_items = 128;
        c.max_message_bytes = 16384;
        const char* names[2] = {"ALPHA", "BRAVO"};
        for (int i = 0; i < 2; ++i) {
            st_[i].address = addr(names[i]);
            st_[i].engine = engine_new(st_[i].address);
            EXPECT_TRUE(engine_open_endpoint(st_[i].engine, kEndpoint, c));
            std::uniform_int_distribution<std::size_t> size(2000, 12000);
            st_[i].to_send.resize(size(rng_));
            for (auto& b : st_[i].to_send) b = static_cast<std::uint8_t>(rng_());
        }
    }

    void run() {
        LinkResult first = engine_connect_negotiated(st_[0].engine, kEndpoint, st_[1].address, {}, 0);
        ASSERT_TRUE(first);
        apply(0, *first);
        // Step finely while frames are moving, coarsely while only timers run.
        for (now_ = 0; now_ < 3'600'000; now_ += busy() ? 10 : 200) {
            for (int i = 0; i < 2; ++i) tnc_step(i);
            deliver();
            for (int i = 0; i < 2; ++i) {
                auto out = engine_poll_timers(st_[i].engine, now_);
                ASSERT_TRUE(out);
                apply(i, *out);
                feed(i);
                ASSERT_EQ(engine_audit(st_[i].engine), "");
            }
            maybe_disconnect();
            if (st_[0].disconnected && st_[1].disconnected) {
                if (!ended_at_) ended_at_ = now_;
                // Let stray frames land before the final checks.
                if (now_ > ended_at_ + 30000) break;
            }
        }
        check();
    }

private:
    bool busy() const {
        return !air_.empty() || !st_[0].tnc.empty() || !st_[1].tnc.empty();
    }

    void apply(int i, const LinkOutputs& outs) {
        Station& s = st_[i];
        for (const auto& o : outs) {
            switch (o.kind) {
                case LinkOutputKind::Transmit: queue_on_tnc(i, o.octets); break;
                case LinkOutputKind::Connected: {
                    ++s.connected;
                    s.session = o.session;
                    auto snap = engine_session_snapshot(s.engine, s.session);
                    if (snap) s.settled = snap->current;
                    break;
                }
                case LinkOutputKind::Disconnected: ++s.disconnected; break;
                case LinkOutputKind::Reset: ++s.resets; break;
                case LinkOutputKind::Data:
                    if (std::getenv("XRN_SOAK_TRACE"))
                        std::printf("%llu %s data %zu at %zu\n", static_cast<unsigned long long>(now_),
                                    i ? "B" : "A", o.octets.size(), s.received.size());
                    s.received.insert(s.received.end(), o.octets.begin(), o.octets.end());
                    break;
                case LinkOutputKind::Error:
                    if (o.error.kind == LinkErrorKind::Timeout) ++s.timeouts;
                    break;
                default: break;
            }
        }
    }

    void queue_on_tnc(int i, const std::vector<std::uint8_t>& octets) {
        Station& s = st_[i];
        s.tnc.push_back(octets);
        const std::uint64_t ticket = s.written + s.tnc.size();
        ASSERT_TRUE(engine_note_frame_queued(s.engine, kEndpoint, octets, ticket));
    }

    // The TNC writes one frame at a time; what it has written goes on the air.
    void tnc_step(int i) {
        Station& s = st_[i];
        bool wrote = false;
        while (!s.tnc.empty() && s.tnc_busy_until <= now_) {
            auto frame = std::move(s.tnc.front());
            s.tnc.pop_front();
            ++s.written;
            s.tnc_busy_until = now_ + 2 + frame.size() / 32;
            transmit(1 - i, std::move(frame));
            wrote = true;
        }
        if (wrote) {
            auto out = engine_frames_sent(s.engine, kEndpoint, s.written, now_);
            ASSERT_TRUE(out);
            apply(i, *out);
        }
    }

    void transmit(int to, std::vector<std::uint8_t> frame) {
        auto d = ax25_decode(frame, ax25_codec_mode(8191, Ax25Profile::V22, v_.modulo_128), Ax25Limits{});
        if (std::getenv("XRN_SOAK_TRACE"))
            std::printf("%llu %s -> %s\n", static_cast<unsigned long long>(now_), to ? "A" : "B",
                        d ? signature(*d).c_str() : "?");
        // A new I frame carries the next N(S); any other is a resend.
        if (d && d->kind.tag == FrameTag::Information) {
            std::uint8_t& next = next_ns_[1 - to];
            ++i_frames;
            if (d->kind.ns == next)
                next = static_cast<std::uint8_t>((next + 1) % (v_.modulo_128 ? 128 : 8));
            else
                ++resent;
        }
        std::uniform_real_distribution<double> p(0, 1);
        std::uniform_int_distribution<std::uint64_t> delay(20, 45);
        if (p(rng_) < loss_) return;  // lost
        const int copies = p(rng_) < duplication_ ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            std::uint64_t at = now_ + delay(rng_);
            if (v_.in_order) at = std::max(at, last_arrival_[to]);
            last_arrival_[to] = std::max(last_arrival_[to], at);
            air_.push_back(InFlight{at, seq_++, to, frame});
        }
    }

    void deliver() {
        std::sort(air_.begin(), air_.end(), [](const InFlight& a, const InFlight& b) {
            return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        while (!air_.empty() && air_.front().at <= now_) {
            InFlight f = std::move(air_.front());
            air_.erase(air_.begin());
            if (std::getenv("XRN_SOAK_TRACE")) {
                auto d = ax25_decode(f.octets, ax25_codec_mode(8191, Ax25Profile::V22, v_.modulo_128), Ax25Limits{});
                std::printf("%llu %s <- %s\n", static_cast<unsigned long long>(now_), f.to ? "B" : "A",
                            d ? signature(*d).c_str() : "?");
            }
            auto out = engine_receive_frame(st_[f.to].engine, kEndpoint, f.octets, now_);
            ASSERT_TRUE(out) << link_error_text(out.error());
            apply(f.to, *out);
        }
    }

    // Offer data the way the station does: bounded chunks, a bounded queue.
    void feed(int i) {
        Station& s = st_[i];
        if (!s.connected || s.disconnected || s.offered == s.to_send.size()) return;
        auto snap = engine_session_snapshot(s.engine, s.session);
        if (!snap || (snap->state != LinkState::Connected && snap->state != LinkState::TimerRecovery))
            return;
        std::uniform_int_distribution<std::size_t> chunk(1, 1500);
        std::uint64_t queued = snap->queued_octets;
        while (s.offered < s.to_send.size() && queued < 4096) {
            const std::size_t n = std::min(chunk(rng_), s.to_send.size() - s.offered);
            std::span<const std::uint8_t> data(s.to_send.data() + s.offered, n);
            auto out = engine_send_data(s.engine, s.session, 0xF0, data, now_);
            ASSERT_TRUE(out) << link_error_text(out.error());
            s.offered += n;
            queued += n;
            apply(i, *out);
        }
    }

    // ALPHA hangs up once its data is acknowledged and BRAVO's has arrived.
    void maybe_disconnect() {
        Station& a = st_[0];
        if (a.disconnect_asked || !a.connected || a.disconnected) return;
        if (a.offered != a.to_send.size() || a.received.size() != st_[1].to_send.size()) return;
        auto snap = engine_session_snapshot(a.engine, a.session);
        if (!snap || snap->queued_octets != 0 || snap->state != LinkState::Connected) return;
        auto out = engine_disconnect(a.engine, a.session, now_);
        ASSERT_TRUE(out);
        a.disconnect_asked = true;
        apply(0, *out);
    }

public:
    // When both sides had ended the session.
    std::uint64_t ended_ms() const { return ended_at_; }

private:
    void check() {
        if (std::getenv("XRN_SOAK_VERBOSE"))
            std::printf("%s: done at %llu ms, frames %llu/%llu, bytes %zu/%zu\n", v_.name,
                        static_cast<unsigned long long>(now_),
                        static_cast<unsigned long long>(st_[0].written),
                        static_cast<unsigned long long>(st_[1].written), st_[0].to_send.size(),
                        st_[1].to_send.size());
        for (int i = 0; i < 2; ++i) {
            const Station& s = st_[i];
            SCOPED_TRACE(s.address.name.data());
            ASSERT_TRUE(s.settled.has_value());
            EXPECT_EQ(s.settled->window, v_.window);
            EXPECT_EQ(s.settled->srej, v_.srej);
            EXPECT_EQ(s.settled->modulo_128, v_.modulo_128);
            EXPECT_EQ(s.connected, 1);
            EXPECT_EQ(s.disconnected, 1);
            EXPECT_EQ(s.resets, 0);
            EXPECT_EQ(s.timeouts, 0);
            EXPECT_TRUE(engine_sessions(s.engine).empty());
            EXPECT_EQ(s.received.size(), st_[1 - i].to_send.size());
            const auto& want = st_[1 - i].to_send;
            const auto diff = std::mismatch(s.received.begin(), s.received.end(), want.begin(), want.end());
            EXPECT_TRUE(s.received == want) << "bytes differ from offset " << (diff.first - s.received.begin());
        }
    }

public:
    std::uint64_t i_frames = 0;
    std::uint64_t resent = 0;

private:
    std::uint8_t next_ns_[2] = {0, 0};
    Variant v_;
    std::mt19937 rng_;
    Station st_[2];
    std::vector<InFlight> air_;
    std::uint64_t seq_ = 0;
    std::uint64_t now_ = 0;
    std::uint64_t ended_at_ = 0;
    std::uint64_t last_arrival_[2] = {0, 0};
    double loss_ = env_or("XRN_SOAK_LOSS", 0.10);
    double duplication_ = env_or("XRN_SOAK_DUP", 0.05);

    static double env_or(const char* name, double fallback) {
        const char* v = std::getenv(name);
        return v ? std::atof(v) : fallback;
    }
};

class LinkSoakTest : public ::testing::TestWithParam<Variant> {};

TEST_P(LinkSoakTest, EveryByteArrivesOnceAndInOrder) {
    const char* env = std::getenv("XRN_SOAK_SEEDS");
    const std::uint32_t seeds = env ? static_cast<std::uint32_t>(std::atoi(env)) : 40;
    std::uint64_t i_frames = 0, resent = 0, ms = 0;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Soak soak(GetParam(), seed);
        soak.run();
        i_frames += soak.i_frames;
        resent += soak.resent;
        ms += soak.ended_ms();
        if (HasFailure()) break;
    }
    // For comparing retransmission strategies; only delivery is asserted.
    std::printf("%s: %llu I frames sent, %llu of them resent, %.1f s per run\n", GetParam().name,
                static_cast<unsigned long long>(i_frames), static_cast<unsigned long long>(resent),
                static_cast<double>(ms) / 1000.0 / seeds);
}

INSTANTIATE_TEST_SUITE_P(Variants, LinkSoakTest,
                         ::testing::Values(Variant{"mod8", false, false, 4, false},
                                           Variant{"mod8_window7", false, false, 7, true},
                                           Variant{"mod8_srej", false, true, 4, true},
                                           Variant{"mod128", true, false, 32, false},
                                           Variant{"mod128_srej", true, true, 32, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xrn::test

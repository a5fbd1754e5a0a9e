// Two link engines over two direwolf soundcard modems, in real time: each
// engine speaks KISS over TCP to its own direwolf, and the two direwolf
// instances hear each other over the software audio path of
// tests/interop/direwolf_pair.py, carried at the pace of the air and hit by
// noise that spoils the frames it falls into, as bit errors do (the longer
// the frame, the likelier). ALPHA sends 8 KiB to BRAVO in 256-byte sends, for
// the engine's retransmission rule and for the two earlier ones
// (link_reference_rules.h); reported are the delivery time and the I frames
// sent per distinct frame.
//
// This needs direwolf and takes about a minute and a half a run at 1200
// bit/s, so it is run by hand, never by CI:
//   XRN_DIREWOLF_NOISE   hits a second of audio (default 0.1: about one
//                        I frame in ten lost at 1200 bit/s, PACLEN 128)
//   XRN_DIREWOLF_MODEM   1200 (default) or 9600
//   XRN_DIREWOLF_SEEDS   runs per rule (default 2)
//   XRN_DIREWOLF_HALF_DUPLEX  set: each modem waits for the other's carrier
// The rules' rows can run at once in separate processes
// (--benchmark_filter=current, =every, =once).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/link_bench_support.h"
#include "tests/interop/direwolf_pair.h"
#include "xrn-engine/kiss.h"
#include "xrn-engine/link.h"
#include "xrn-engine/link_reference_rules.h"

namespace {

using namespace xrn;
using namespace xrn::interop;

constexpr LinkEndpointId kEp{1, 0, 0};
constexpr std::size_t kSendBytes = 256;
constexpr std::size_t kSends = 32;
constexpr std::uint64_t kGiveUpMs = 1200 * 1000;

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v ? std::atof(v) : fallback;
}

int connect_kiss(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Station {
    LinkEngine engine;
    Address address;
    int fd = -1;
    KissDecoder decoder = kiss_decoder_new(false, kKissLinkMaxLen);
    std::uint64_t written = 0;
    std::uint64_t session = 0;
    bool connected = false;
    bool failed = false;
    std::vector<std::uint8_t> received;
};

struct RunResult {
    bool delivered = false;
    double seconds = 0;
    bench::LinkRunCounts counts;
    std::string why;
};

class DirewolfRun {
public:
    DirewolfRun(LinkRecoveryRule rule, int seed) : rule_(rule), seed_(seed) {}

    RunResult run() {
        DirewolfPairOptions o;
        o.modem = static_cast<int>(env_number("XRN_DIREWOLF_MODEM", 1200));
        o.paced = true;
        o.noise = env_number("XRN_DIREWOLF_NOISE", 0.1);
        o.seed = seed_;
        // The pair is full duplex; a radio channel is not: each direwolf
        // then waits for the other's carrier to end before it transmits.
        if (std::getenv("XRN_DIREWOLF_HALF_DUPLEX")) o.config_a = o.config_b = {"FULLDUP OFF"};
        auto pair = direwolf_pair_start(o);
        if (!pair) {
            result_.why = pair.error();
            return result_;
        }
        const std::uint16_t ports[2] = {(*pair)->info.a_kiss, (*pair)->info.b_kiss};
        const char* names[2] = {"ALPHA", "BRAVO"};
        for (int i = 0; i < 2; ++i) {
            Station& s = st_[i];
            s.address = bench::make_address(names[i]);
            s.engine = engine_new(s.address);
            engine_use_recovery_rule(s.engine, rule_);
            s.failed |= !engine_open_endpoint(s.engine, kEp, bench::station_link_config(true));
            s.failed |= !engine_set_endpoint_paclen(s.engine, kEp, 128);
            s.fd = connect_kiss(ports[i]);
            if (s.fd < 0) {
                result_.why = "no KISS connection to direwolf";
                return result_;
            }
        }
        // direwolf adds a KISS client from a thread of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        to_send_.resize(kSendBytes * kSends);
        std::uint32_t x = static_cast<std::uint32_t>(seed_) * 2654435761u + 1;
        for (auto& b : to_send_) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);

        start_ = std::chrono::steady_clock::now();
        auto first = engine_connect_negotiated(st_[0].engine, kEp, st_[1].address, {}, now_ms());
        if (!first) return result_;
        apply(0, *first);
        while (now_ms() < kGiveUpMs && st_[1].received.size() < to_send_.size()) {
            for (int i = 0; i < 2; ++i) read_tnc(i);
            for (int i = 0; i < 2; ++i) {
                auto out = engine_poll_timers(st_[i].engine, now_ms());
                if (out) apply(i, *out);
            }
            feed();
            if (st_[0].failed || st_[1].failed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result_.seconds = static_cast<double>(now_ms()) / 1000.0;
        result_.delivered = st_[1].received == to_send_;
        if (!result_.delivered && result_.why.empty()) result_.why = "not delivered";
        for (auto& s : st_) ::close(s.fd);
        return result_;
    }

private:
    std::uint64_t now_ms() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start_)
                                              .count());
    }

    void trace(const char* what, int station, const std::vector<std::uint8_t>& octets) const {
        if (!std::getenv("XRN_DIREWOLF_TRACE")) return;
        auto d = ax25_decode(octets, ax25_codec_mode(8191, Ax25Profile::V22, true), Ax25Limits{});
        if (!d) return;
        static const char* s_names[] = {"RR", "RNR", "REJ", "SREJ"};
        std::string t;
        if (d->kind.tag == FrameTag::Information)
            t = "I ns" + std::to_string(d->kind.ns) + " nr" + std::to_string(d->kind.nr);
        else if (d->kind.tag == FrameTag::Supervision)
            t = std::string(s_names[static_cast<int>(d->kind.supervisory) >> 2]) + " nr" + std::to_string(d->kind.nr);
        else
            t = "U" + std::to_string(static_cast<int>(d->kind.tag));
        if (d->poll_final) t += d->command_response == CommandResponse::Command ? " P" : " F";
        std::printf("%8.3f %c %s %s\n", static_cast<double>(now_ms()) / 1000.0, station ? 'B' : 'A', what, t.c_str());
    }

    void apply(int i, const LinkOutputs& outs) {
        Station& s = st_[i];
        for (const auto& o : outs) {
            switch (o.kind) {
                case LinkOutputKind::Transmit: {
                    trace("->", i, o.octets);
                    result_.counts.note(i, o.octets);
                    auto kiss = kiss_encode_data(0, o.octets);
                    if (!kiss || ::send(s.fd, kiss->data(), kiss->size(), MSG_NOSIGNAL) !=
                                     static_cast<ssize_t>(kiss->size())) {
                        s.failed = true;
                        result_.why = "KISS write failed";
                        break;
                    }
                    ++s.written;
                    s.failed |= !engine_note_frame_queued(s.engine, kEp, o.octets, s.written);
                    if (auto sent = engine_frames_sent(s.engine, kEp, s.written, now_ms())) apply(i, *sent);
                    break;
                }
                case LinkOutputKind::Connected:
                    s.connected = true;
                    s.session = o.session;
                    break;
                case LinkOutputKind::Data: s.received.insert(s.received.end(), o.octets.begin(), o.octets.end()); break;
                case LinkOutputKind::Disconnected:
                case LinkOutputKind::Reset:
                    s.failed = true;
                    result_.why = "link lost";
                    break;
                default: break;
            }
        }
    }

    void read_tnc(int i) {
        Station& s = st_[i];
        std::uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    s.failed = true;
                    result_.why = "direwolf closed the KISS connection";
                }
                return;
            }
            std::vector<KissItem> items;
            kiss_decoder_feed(s.decoder, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), items);
            for (const auto& item : items) {
                if (item.kind != KissItemKind::Frame || item.frame.port != 0) continue;
                trace("<-", i, item.frame.data);
                if (auto out = engine_receive_frame(s.engine, kEp, item.frame.data, now_ms())) apply(i, *out);
            }
        }
    }

    void feed() {
        Station& a = st_[0];
        while (a.connected && queued_ < kSends) {
            std::span<const std::uint8_t> data(to_send_.data() + queued_ * kSendBytes, kSendBytes);
            auto out = engine_send_data(a.engine, a.session, 0xF0, data, now_ms());
            if (!out) {
                a.failed = true;
                return;
            }
            ++queued_;
            apply(0, *out);
        }
    }

    LinkRecoveryRule rule_;
    int seed_;
    Station st_[2];
    std::vector<std::uint8_t> to_send_;
    std::size_t queued_ = 0;
    std::chrono::steady_clock::time_point start_;
    RunResult result_;
};

void run_rule(benchmark::State& state, LinkRecoveryRule rule) {
    if (auto why = direwolf_missing_reason(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int seeds = static_cast<int>(env_number("XRN_DIREWOLF_SEEDS", 2));
    bench::LinkFigures figures;
    for (auto _ : state) {
        for (int seed = 1; seed <= seeds; ++seed) {
            const RunResult r = DirewolfRun(rule, seed).run();
            std::printf("  seed %d: %s %.1f s, %llu I frames for %llu, %llu SREJ, %llu REJ\n", seed,
                        r.delivered ? "delivered in" : r.why.c_str(), r.seconds,
                        static_cast<unsigned long long>(r.counts.i_frames),
                        static_cast<unsigned long long>(r.counts.distinct),
                        static_cast<unsigned long long>(r.counts.srej), static_cast<unsigned long long>(r.counts.rej));
            if (r.delivered) figures.add(r.seconds, r.counts);
        }
    }
    figures.report(state);
}

BENCHMARK_CAPTURE(run_rule, current, LinkRecoveryRule::Current)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(run_rule, ref_srej_every_frame, LinkRecoveryRule::SrejEveryFrame)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(run_rule, ref_srej_once_per_gap, LinkRecoveryRule::SrejOncePerGap)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

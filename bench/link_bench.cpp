// Link engine throughput and memory: two engines joined in memory carry
// 1 MiB one way with window 7 and PACLEN 256, in modulo 8 and modulo 128.
// Reported: CPU time per delivered MiB (the iteration time), frames per
// second through both engines, and the heap one session really holds at
// its fullest against the charge the engine's budget makes for it.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "xrn-engine/link.h"

// ---- live heap accounting for the memory figures (this program only)

namespace {
std::atomic<long long> g_live{0};
constexpr std::size_t kHeader = 16;

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    g_live += static_cast<long long>(n);
    return static_cast<char*>(p) + kHeader;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - kHeader;
    g_live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace xrn;

constexpr LinkEndpointId kEp{1, 0, 0};
constexpr std::size_t kMiB = 1 << 20;

Address make(const char* call) { return ax25_address_new(call, 0).value_or(Address{}); }

// The link settings of every run here: window 7, paclen 256, room for 128
// queued items.
LinkConfig bench_config(bool modulo_128) {
    LinkConfig c = link_config_default();
    c.window = 7;
    c.paclen = 256;
    c.modulo_128 = modulo_128;
    c.max_queued_items = 128;
    return c;
}

struct Pair {
    LinkEngine a = engine_new(make("ALPHA"));
    LinkEngine b = engine_new(make("BRAVO"));
    std::deque<std::pair<int, std::vector<std::uint8_t>>> air;  // (to, frame)
    std::uint64_t a_session = 0;
    std::size_t delivered = 0;
    std::uint64_t frames = 0;
    std::uint64_t now = 0;

    explicit Pair(bool modulo_128) {
        const LinkConfig c = bench_config(modulo_128);
        (void)engine_open_endpoint(a, kEp, c);
        (void)engine_open_endpoint(b, kEp, c);
        take(0, engine_connect(a, kEp, make("BRAVO"), {}, modulo_128, now));
        pump();
        a_session = engine_find_session(a, kEp, make("BRAVO")).value_or(0);
    }

    void take(int from, const LinkResult& r) {
        if (!r) return;
        for (const auto& o : *r) {
            if (o.kind == LinkOutputKind::Transmit) air.emplace_back(1 - from, o.octets);
            if (o.kind == LinkOutputKind::Data && from == 1) delivered += o.octets.size();
        }
    }

    void pump() {
        while (!air.empty()) {
            auto [to, frame] = std::move(air.front());
            air.pop_front();
            ++frames;
            take(to, engine_receive_frame(to ? b : a, kEp, frame, now));
        }
    }

    std::uint64_t queued() const {
        auto s = engine_session_snapshot(a, a_session);
        return s ? s->queued_octets : 0;
    }
};

void carry_mib(Pair& p, const std::vector<std::uint8_t>& chunk) {
    std::size_t offered = 0;
    const std::size_t target = p.delivered + kMiB;
    while (p.delivered < target) {
        while (offered < kMiB && p.queued() < 16384) {
            p.take(0, engine_send_data(p.a, p.a_session, 0xF0, chunk, p.now));
            offered += chunk.size();
        }
        p.now += 1;
        p.pump();
    }
}

void BM_LinkCarryMiB(benchmark::State& state) {
    const bool modulo_128 = state.range(0) != 0;
    const std::vector<std::uint8_t> chunk(4096, 0x5A);
    Pair p(modulo_128);
    std::uint64_t frames_before = p.frames;
    for (auto _ : state) carry_mib(p, chunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(p.frames - frames_before), benchmark::Counter::kIsRate);
    state.counters["frames_per_MiB"] =
        static_cast<double>(p.frames - frames_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinkCarryMiB)->Arg(0)->Arg(1)->ArgNames({"modulo_128"})->Unit(benchmark::kMillisecond);

// The heap of one sending session at its fullest (window of frames out,
// 16 KiB queued) against what the budget charges it.
void BM_LinkSessionMemory(benchmark::State& state) {
    const bool modulo_128 = state.range(0) != 0;
    long long peak = 0, charge = 0, base = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        LinkEngine a = engine_new(make("ALPHA"));
        (void)engine_open_endpoint(a, kEp, bench_config(modulo_128));
        auto r = engine_receive_frame(a, kEp, [&] {
            EngineFrame f;
            f.kind = frame_unnumbered(modulo_128 ? FrameTag::Sabme : FrameTag::Sabm);
            f.poll_final = true;
            f.destination = make("ALPHA");
            f.source = make("BRAVO");
            return ax25_encode(f, ax25_codec_mode(256, Ax25Profile::V22, modulo_128), Ax25Limits{})
                .value_or(std::vector<std::uint8_t>{});
        }(), 0);
        const std::uint64_t id = engine_find_session(a, kEp, make("BRAVO")).value_or(0);
        r = LinkOutputs{};
        base = g_live.load() - before;
        const std::vector<std::uint8_t> chunk(4096, 1);
        for (int i = 0; i < 4; ++i) (void)engine_send_data(a, id, 0xF0, chunk, 0);
        peak = g_live.load() - before;
        charge = static_cast<long long>(engine_budget_used(a));
        benchmark::DoNotOptimize(a);
    }
    state.counters["heap_idle_B"] = static_cast<double>(base);
    state.counters["heap_full_B"] = static_cast<double>(peak);
    state.counters["charge_B"] = static_cast<double>(charge);
}
BENCHMARK(BM_LinkSessionMemory)->Arg(0)->Arg(1)->ArgNames({"modulo_128"});

}  // namespace

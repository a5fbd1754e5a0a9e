// State snapshot rendering on a worst-case station: 1000 mails of 8 KiB,
// 8 session histories and the monitor with 500 lines each, 256 MHeard
// entries with full previews and 100 notifications. Compares a fresh render
// with cached renders when nothing changed and when one monitor line came in
// (the usual case on a busy channel).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "xrn-runtime/api/snapshot.h"
#include "xrn-runtime/station/station.h"

namespace {

using namespace xrn;

struct WorstCase {
    std::string folder;
    std::unique_ptr<Station> station;

    WorstCase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xrn-snapbench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        const std::string config = "callsign=N0CALL\nmailbox_enabled=true\nmailbox_callsign=N0CALL-1\n";
        std::ofstream(folder + "/station.conf") << config;
        station = std::move(*station_start(folder + "/station.conf", config, ""));
        Station& s = *station;
        const std::string line(180, 'x');
        for (auto& history : s.session_histories) {
            for (int i = 0; i < 500; ++i) history_push(history, "rx", line + " \"quoted\" " + std::to_string(i));
        }
        for (int i = 0; i < 500; ++i) history_push(s.monitor, "rx", "12:00:00 [vhf] N0CALL > CQ " + line);
        for (int i = 0; i < 256; ++i) {
            MHeardEntry e;
            e.call = Callsign{"ST" + std::to_string(i), static_cast<std::uint8_t>(i % 16)};
            e.destination = Callsign{"CQ", 0};
            e.via = {{Callsign{"RELAY", 0}, true}};
            e.last_frame = "ST > CQ [UI C P/F=0] 4096 bytes\n" + std::string(4096, 'p');
            e.frames = 10;
            e.heard_at_ms = 1000;
            e.last_heard = 1700000000;
            s.mheard.push_back(std::move(e));
        }
        for (std::uint64_t id = 1; id <= 1000; ++id) {
            s.mailbox.messages.push_back({id, Callsign{"SP1ABC", 0}, Callsign{"N0CALL", 0}, 1700000000, id % 2 == 0,
                                          MailboxMessageKind::P, "Subject " + std::to_string(id),
                                          std::string(8192, 'b')});
        }
        for (std::uint64_t id = 1; id <= 100; ++id) {
            s.notifications.push_back({id, 1700000000, NotificationKind::terminal_message, "Nowa wiadomo\u015b\u0107",
                                       "SP1ABC przez vhf: " + std::string(240, 't'), 1});
        }
    }

    ~WorstCase() {
        station.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

WorstCase& worst_case() {
    static WorstCase instance;
    return instance;
}

void BM_RenderFresh(benchmark::State& state) {
    const Station& station = *worst_case().station;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = render_snapshot(station);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RenderFresh)->Unit(benchmark::kMillisecond);

void BM_RenderCachedUnchanged(benchmark::State& state) {
    const Station& station = *worst_case().station;
    SnapshotCache cache;
    render_snapshot(station, cache);
    for (auto _ : state) {
        std::string text = render_snapshot(station, cache);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderCachedUnchanged)->Unit(benchmark::kMillisecond);

void BM_RenderCachedNewMonitorLine(benchmark::State& state) {
    Station& station = *worst_case().station;
    SnapshotCache cache;
    render_snapshot(station, cache);
    for (auto _ : state) {
        history_push(station.monitor, "rx", "12:00:01 [vhf] SP1ABC > CQ [UI C P/F=0] 5 bytes hello");
        std::string text = render_snapshot(station, cache);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderCachedNewMonitorLine)->Unit(benchmark::kMillisecond);

}  // namespace

// Costs of the JSON writers and the station stores on the paths that run
// often: the snapshot (twice a second) writes the monitor history and the
// MHeard rows; every received frame is recorded in MHeard.
#include <benchmark/benchmark.h>

#include <string>

#include "xrn-runtime/base/json_writer.h"
#include "xrn-runtime/stores/history.h"
#include "xrn-runtime/stores/mheard.h"
#include "xrn-runtime/stores/statistics.h"

namespace {

void BM_JsonEscapeMixedText(benchmark::State& state) {
    std::string text;
    while (text.size() < 1024) text += "SP1ABC > APRS [UI C P/F=0] \"zażółć\"\t\x01\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(xrn::json_string(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonEscapeMixedText);

void BM_HistoryJsonFull(benchmark::State& state) {
    xrn::History history;
    for (int i = 0; i < 500; ++i) {
        xrn::history_push(history, "rx", "12:34:56 [vhf] SP1ABC-7 > APRS WIDE1-1* [UI C P/F=0] 40 bytes");
    }
    for (auto _ : state) benchmark::DoNotOptimize(xrn::history_json(history));
}
BENCHMARK(BM_HistoryJsonFull);

void BM_HistoryRxBytes(benchmark::State& state) {
    const std::string piece = "Welcome to the mailbox, zażółć gęślą jaźń\r\n> ";
    xrn::History history;
    for (auto _ : state) xrn::history_append_rx_bytes(history, piece);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(BM_HistoryRxBytes);

xrn::Ax25Frame frame_from(int n) {
    xrn::Ax25Frame f;
    f.destination = xrn::parse_callsign("APRS").value();
    std::string call = "S";
    call += std::to_string(n);
    f.source = xrn::parse_callsign(call).value();
    f.digipeaters.push_back({xrn::parse_callsign("WIDE1-1").value(), true});
    const std::string info = "!5213.00N/02100.00E-PHG2360 test station";
    f.information.assign(info.begin(), info.end());
    f.pid_present = true;
    f.pid = 0xF0;
    f.control = 0x03;
    return f;
}

void BM_MHeardRecordFullList(benchmark::State& state) {
    const xrn::Callsign own = xrn::parse_callsign("N0CALL").value();
    xrn::MHeardList list;
    for (int i = 0; i < 256; ++i) xrn::mheard_record(list, frame_from(i), 0, 0, own, 0, 1767225600);
    const xrn::Ax25Frame oldest = frame_from(0);
    for (auto _ : state) benchmark::DoNotOptimize(xrn::mheard_record(list, oldest, 0, 0, own, 0, 1767225600));
}
BENCHMARK(BM_MHeardRecordFullList);

void BM_MHeardRowsJson(benchmark::State& state) {
    const xrn::Callsign own = xrn::parse_callsign("N0CALL").value();
    xrn::MHeardList list;
    for (int i = 0; i < 256; ++i) xrn::mheard_record(list, frame_from(i), 0, 0, own, 0, 1767225600);
    for (auto _ : state) {
        std::string out;
        for (const auto& e : list) out += xrn::mheard_entry_json(e, 1767225700, 100000);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MHeardRowsJson);

void BM_StatisticsJson365Days(benchmark::State& state) {
    xrn::StatisticsStore store = xrn::load_statistics(std::nullopt, true, std::nullopt);
    const auto t = xrn::StatisticsClock::now();
    for (std::uint64_t day = 0; day < 365; ++day) {
        for (int s = 0; s < 50; ++s) {
            std::string call = "S";
            call += std::to_string(s);
            xrn::statistics_count_rx(store, call, "vhf", "", t, (20000 + day) * 86400);
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(xrn::statistics_json(store));
}
BENCHMARK(BM_StatisticsJson365Days);

}  // namespace

// Operator-visible line writers: time prefix, transmitted-frame lines and
// the bounded diagnostics list.
#include "xrn-runtime/station/monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xrn {
namespace {

// 1700000000 is 19675 whole days plus 80000 s, and 80000 = 22*3600 + 13*60 + 20, so tests that
// pass kAt expect the prefix 22:13:20.
constexpr std::int64_t kAt = 1700000000;  // 22:13:20 UTC

TEST(Monitor, UtcTimeOfDay) {
    EXPECT_EQ(utc_time_of_day(0), "00:00:00");
    // A negative time gives midnight; it does not wrap back to 23:59:55.
    EXPECT_EQ(utc_time_of_day(-5), "00:00:00");
    EXPECT_EQ(utc_time_of_day(86399), "23:59:59");
    // Whole days drop out, which leaves 3661 s: 1 h, 1 min and 1 s.
    EXPECT_EQ(utc_time_of_day(86400 + 3661), "01:01:01");
    EXPECT_EQ(utc_time_of_day(kAt), "22:13:20");
    // Reads the real clock, so it needs a machine whose date is later than kAt.
    EXPECT_GT(unix_time_seconds(), kAt);
}

TEST(Monitor, LogLinesCarryTimeAndKind) {
    History monitor;
    station_log(monitor, kLogInfo, "Station started", kAt);
    ASSERT_EQ(monitor.entries.size(), 1u);
    EXPECT_EQ(monitor.entries[0].kind, "info");
    EXPECT_EQ(monitor.entries[0].text, "22:13:20 Station started");
}

TEST(Monitor, TransmittedFramesAreCountedAndLogged) {
    History monitor;
    std::uint64_t tx_frames = 0;
    std::vector<std::string> counted;
    const auto count = [&](std::string_view name) { counted.emplace_back(name); };
    station_log_tx(monitor, tx_frames, count, "tnc1", "A > B [UI C P/F=0] 0 bytes", false, kAt);
    station_log_tx(monitor, tx_frames, count, "tnc2", "x", true, kAt);
    // A null callback is accepted: tx_frames still rises to 3 while counted stays at two names.
    station_log_tx(monitor, tx_frames, nullptr, "tnc2", "y", false, kAt);
    EXPECT_EQ(tx_frames, 3u);
    EXPECT_EQ(counted, (std::vector<std::string>{"tnc1", "tnc2"}));
    ASSERT_EQ(monitor.entries.size(), 3u);
    EXPECT_EQ(monitor.entries[0].kind, "tx");
    EXPECT_EQ(monitor.entries[0].text, "22:13:20 [tnc1] A > B [UI C P/F=0] 0 bytes");
    EXPECT_EQ(monitor.entries[1].text, "22:13:20 PROXY [tnc2] x");
}

TEST(Monitor, DiagnosticsKeepTheNewestHundred) {
    std::deque<Ax25Diagnostics> ring;
    for (int i = 0; i < 105; ++i) {
        // 105 pushes into a list bounded at 100 drop t0 to t4 from the front. That leaves t5 (odd,
        // text "d") first and t104 (even, empty text) last.
        station_push_ax25_diagnostic(ring, "t" + std::to_string(i), i % 2 ? "d" : "", kAt);
    }
    ASSERT_EQ(ring.size(), 100u);
    EXPECT_EQ(ring.front(), (Ax25Diagnostics{"22:13:20 UTC · t5", "d"}));
    EXPECT_EQ(ring.back(), (Ax25Diagnostics{"22:13:20 UTC · t104", ""}));
}

}  // namespace
}  // namespace xrn

// Statistics store with a fake clock: counting per UTC day, the 5 s save
// limit and the periodic save of held-back counts, retention, switching on
// and off, the file form and the JSON report.
#include "xrn-runtime/stores/statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace xrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the statistics store with two independent time inputs: a clock point that governs the
// save limit and UTC seconds that pick the day record. Counting changes the days in memory and may
// write the file, so tests compare store.days with the text on disk. The fixture gives each of its
// tests a fresh folder, and the tests that check saving move the clock point by exact steps from
// the last save attempt.
constexpr std::uint64_t kDay = 20447;
// Twelve hours into day kDay, so adding or subtracting 86400 moves exactly one day record.
constexpr std::uint64_t kNoon = kDay * 86400 + 43200;
const StatisticsClock::time_point kT0 = StatisticsClock::time_point{} + 100h;

class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template must be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "xrn-stats-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/statistics.json";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a failed clean-up
        // cannot fail a test.
        fs::remove_all(dir_, ec);
    }
    // A missing file reads as an empty string, which makes saved_rx() return 0 before anything is
    // saved.
    std::string file_text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_file(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::uint64_t saved_rx() const {
        const auto days = parse_statistics_file(file_text());
        return days.empty() ? 0 : days.back().rx;
    }

    std::string dir_, path_;
};

TEST_F(StatisticsTest, DisabledStoreCountsNothingAndTouchesNoFile) {
    // The file exists beforehand so that the test can tell a store that ignores it from one that
    // reads, rewrites or deletes it.
    write_file("20447\t9\t9\t9\tA=1\t\t\n");
    StatisticsStore store = load_statistics(path_, false, std::nullopt, kT0);
    EXPECT_TRUE(store.days.empty());
    statistics_count_rx(store, "N0CALL", "vhf", "", kT0, kNoon);
    statistics_count_tx(store, "vhf", kT0, kNoon);
    statistics_count_session(store, kT0, kNoon);
    statistics_save(store, true, kT0);
    statistics_save_pending(store, kT0 + 1h);
    EXPECT_TRUE(store.days.empty());
    EXPECT_EQ(file_text(), "20447\t9\t9\t9\tA=1\t\t\n");
    EXPECT_EQ(statistics_json(store), "{\"enabled\":false,\"days\":[],\"stations\":[],\"interfaces\":[]}");
}

TEST_F(StatisticsTest, SavesAtMostEveryFiveSecondsAndFlushesHeldBackCounts) {
    StatisticsStore store = load_statistics(path_, true, std::nullopt, kT0);
    statistics_count_rx(store, "N0CALL", "vhf", "", kT0, kNoon);
    EXPECT_EQ(saved_rx(), 1u) << "the first count saves at once";
    // One millisecond short of the limit: the count stays in memory and the file still says 1.
    statistics_count_rx(store, "N0CALL", "vhf", "", kT0 + 4999ms, kNoon);
    EXPECT_EQ(saved_rx(), 1u);
    // Exactly 5 s counts as elapsed. This save writes the whole day, the held-back count included,
    // so the file goes from 1 to 3.
    statistics_count_rx(store, "N0CALL", "vhf", "", kT0 + 5s, kNoon);
    EXPECT_EQ(saved_rx(), 3u);

    // A count held back by the limit is saved by the periodic task.
    statistics_count_rx(store, "N0CALL", "vhf", "", kT0 + 6s, kNoon);
    EXPECT_TRUE(store.unsaved);
    // The limit runs from the last save at +5 s, so +9 s is only 4 s later and +10 s is the first
    // moment that may write.
    statistics_save_pending(store, kT0 + 9s);
    EXPECT_EQ(saved_rx(), 3u);
    statistics_save_pending(store, kT0 + 10s);
    EXPECT_EQ(saved_rx(), 4u);
    EXPECT_FALSE(store.unsaved);
}

TEST_F(StatisticsTest, FailedSaveIsRetriedByThePeriodicTask) {
    // A regular file used as a folder in the path makes the save fail whatever rights the test
    // runs with.
    const std::string blocked = dir_ + "/blocker";
    std::ofstream(blocked) << "x";
    StatisticsStore store = load_statistics(blocked + "/statistics.json", true, std::nullopt, kT0);
    statistics_count_tx(store, "vhf", kT0, kNoon);
    EXPECT_TRUE(store.unsaved);
    store.path = path_;
    // The failed attempt at kT0 also starts the 5 s limit, so even with a good path nothing is
    // written at +4 s.
    statistics_save_pending(store, kT0 + 4s);
    EXPECT_FALSE(fs::exists(path_));
    statistics_save_pending(store, kT0 + 5s);
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_FALSE(store.unsaved);
}

TEST_F(StatisticsTest, NewUtcDayAppendsAndRetentionDropsOldDays) {
    StatisticsStore store = load_statistics(path_, true, 1, kT0);
    // The last second of day 20447; the next count falls on the first second of day 20448.
    statistics_count_rx(store, "A1A", "vhf", "", kT0, kDay * 86400 + 86399);
    statistics_count_rx(store, "B1B", "vhf", "", kT0 + 1s, (kDay + 1) * 86400);
    // The first count saved at kT0 and the second is held back 1 s later, so the pruning has not
    // yet run for the new day.
    ASSERT_EQ(store.days.size(), 2u) << "pruned only at the next save";
    EXPECT_EQ(store.days.back().date, "20448");
    statistics_save(store, false, kT0 + 5s);
    ASSERT_EQ(store.days.size(), 1u);
    EXPECT_EQ(store.days.front().date, "20448");
    EXPECT_EQ(parse_statistics_file(file_text()), store.days);
}

TEST_F(StatisticsTest, CountsGoToTodaysRecord) {
    StatisticsStore store = load_statistics(path_, true, std::nullopt, kT0);
    statistics_count_rx(store, "N0CALL-1", "vhf", "", kT0, kNoon);
    statistics_count_rx(store, "N0CALL-1", "hf", "DIGI1* DIGI2", kT0, kNoon);
    statistics_count_tx(store, "vhf", kT0, kNoon);
    statistics_count_session(store, kT0, kNoon);
    ASSERT_EQ(store.days.size(), 1u);
    const DailyStatistics& day = store.days.back();
    EXPECT_EQ(day.date, "20447");
    EXPECT_EQ(day.rx, 2u);
    EXPECT_EQ(day.tx, 1u);
    EXPECT_EQ(day.sessions, 1u);
    EXPECT_EQ(day.stations.at("N0CALL-1"), 2u);
    // The pair is received, then sent: vhf had one of each, hf only one received frame.
    EXPECT_EQ(day.interfaces.at("vhf"), (InterfaceCounts{1, 1}));
    EXPECT_EQ(day.interfaces.at("hf"), (InterfaceCounts{1, 0}));
    EXPECT_EQ(day.paths.size(), 1u) << "a frame without digipeaters adds no path";
    EXPECT_EQ(day.paths.at("DIGI1* DIGI2"), 1u);
}

TEST(StatisticsFileTest, ReadingSkipsBadItemsAndLines) {
    // A line needs at least five tab-separated fields: date, rx, tx, sessions, stations. The first
    // line has just these and gets empty interfaces, while "short" has four and is dropped.
    // Unreadable numbers such as "x" or "q" become 0, and an item without "=" is skipped, yet "=5"
    // is kept under an empty key.
    const auto days = parse_statistics_file(
        "20447\tx\t3\t1\tN0CALL=2;bad;=5\n"
        "short\t1\t2\t3\n"
        "\n"
        "20448\t+4\t0\t0\tA=1;A=7;;B=q\ta:1:2;b:1;c:1:2:3;a:5:6\tP1*=3;nope\r\n");
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].date, "20447");
    EXPECT_EQ(days[0].rx, 0u);
    EXPECT_EQ(days[0].tx, 3u);
    EXPECT_EQ(days[0].sessions, 1u);
    EXPECT_EQ(days[0].stations, (std::map<std::string, std::uint64_t>{{"N0CALL", 2}, {"", 5}}));
    EXPECT_TRUE(days[0].interfaces.empty());
    EXPECT_EQ(days[1].rx, 4u);
    EXPECT_EQ(days[1].stations, (std::map<std::string, std::uint64_t>{{"A", 7}, {"B", 0}}));
    // An interface item needs exactly two counts, so b:1 and c:1:2:3 are dropped. Of two items
    // with the same key the later wins, here as for A=7 above: a ends as 5 and 6.
    EXPECT_EQ(days[1].interfaces, (std::map<std::string, InterfaceCounts>{{"a", {5, 6}}}));
    EXPECT_EQ(days[1].paths, (std::map<std::string, std::uint64_t>{{"P1*", 3}}));
}

TEST_F(StatisticsTest, SaveThenLoadGivesTheSameDays) {
    StatisticsStore store = load_statistics(path_, true, std::nullopt, kT0);
    statistics_count_rx(store, "A1A", "vhf", "D1*", kT0, kNoon - 86400);
    statistics_count_rx(store, "B1B-3", "hf", "", kT0, kNoon);
    statistics_count_tx(store, "hf", kT0, kNoon);
    // The calls share one time point, so only the first count reached the file; passing true saves
    // despite the limit.
    statistics_save(store, true, kT0);
    EXPECT_EQ(file_text(),
              "20446\t1\t0\t0\tA1A=1\tvhf:1:0\tD1*=1\n"
              "20447\t1\t1\t0\tB1B-3=1\thf:1:1\t\n");
    const StatisticsStore loaded = load_statistics(path_, true, std::nullopt, kT0);
    EXPECT_EQ(loaded.days, store.days);
    // Retention applies on loading too: with a limit of 1, only one of the two saved days comes
    // back.
    EXPECT_EQ(load_statistics(path_, true, 1, kT0).days.size(), 1u);
}

TEST_F(StatisticsTest, UnreadableFileGivesAnEmptyStore) {
    // The byte 0xFF never occurs in UTF-8. It costs the whole file, not just the item, whereas a
    // merely bad number would read as 0.
    write_file("20447\t1\t2\t3\tA=\xff\n");
    EXPECT_TRUE(load_statistics(path_, true, std::nullopt, kT0).days.empty());
    EXPECT_TRUE(load_statistics(dir_ + "/missing.json", true, std::nullopt, kT0).days.empty());
}

TEST_F(StatisticsTest, SwitchingOffDeletesAndOnWritesAtOnce) {
    StatisticsStore store = load_statistics(path_, true, std::nullopt, kT0);
    statistics_count_session(store, kT0, kNoon);
    ASSERT_TRUE(fs::exists(path_));
    statistics_set_enabled(store, false, kT0 + 1s);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(store.days.empty());
    // Only 2 s after the first save, yet the file is written at once. It is empty because
    // switching off also cleared the days in memory.
    statistics_set_enabled(store, true, kT0 + 2s);
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_EQ(file_text(), "");
}

TEST_F(StatisticsTest, SwitchingOnKeepsTheDaysOfAnExistingFile) {
    write_file("20440\t5\t1\t0\tA1A=5\tvhf:5:1\t\n");
    // Loaded while off, the store holds no days, so the old record can only come from the file
    // being read when it is switched on.
    StatisticsStore store = load_statistics(path_, false, std::nullopt, kT0);
    statistics_set_enabled(store, true, kT0);
    ASSERT_EQ(store.days.size(), 1u);
    EXPECT_EQ(store.days[0].rx, 5u);
    EXPECT_EQ(file_text(), "20440\t5\t1\t0\tA1A=5\tvhf:5:1\t\n");
}

TEST_F(StatisticsTest, ReportSumsOverDaysInKeyOrder) {
    // Without a path the store counts in memory only.
    StatisticsStore store = load_statistics(std::nullopt, true, std::nullopt, kT0);
    statistics_count_rx(store, "ZZ9", "vhf", "", kT0, kNoon - 86400);
    statistics_count_rx(store, "AA1", "vhf", "", kT0, kNoon - 86400);
    statistics_count_rx(store, "ZZ9", "hf", "", kT0, kNoon);
    statistics_count_tx(store, "vhf", kT0, kNoon);
    const std::string json = statistics_json(store);
    EXPECT_EQ(json,
              "{\"enabled\":true,"
              "\"days\":[{\"date\":\"20446\",\"rx\":2,\"tx\":0,\"sessions\":0,\"stations\":2},"
              "{\"date\":\"20447\",\"rx\":1,\"tx\":1,\"sessions\":0,\"stations\":1}],"
              "\"stations\":[{\"call\":\"AA1\",\"frames\":1},{\"call\":\"ZZ9\",\"frames\":2}],"
              "\"interfaces\":[{\"name\":\"hf\",\"rx\":1,\"tx\":0},{\"name\":\"vhf\",\"rx\":2,\"tx\":1}]}");
    // ordered_json keeps the keys in document order; the default json type would sort them and
    // hide a wrong order.
    const auto parsed = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "days", "stations", "interfaces"}));
}

}  // namespace
}  // namespace xrn

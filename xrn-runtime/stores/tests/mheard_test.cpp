// MHeard with explicit clocks: recording and the "new station" answer, the
// 256 cap, the preview, the file form (bad and stale lines skipped) and the
// JSON row.
#include "xrn-runtime/stores/mheard.h"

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

// Builds frames by hand, records them into a list with chosen times, and checks the list, its text
// and JSON views, and its saved form. Two times run side by side: a millisecond count that gives
// the age of stations heard in this run, and Unix seconds that are stored in the file and decide
// when a station is stale or new again. This constant is a UTC midnight, so adding seconds to it
// gives the expected time of day directly.
constexpr std::uint64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

// Meant for literals that parse; a malformed callsign has no value to return and fails the test
// here.
Callsign cs(const std::string& text) { return parse_callsign(text).value(); }

// The control, PID and C-bit values are what make the expected summaries read "[UI C P/F=0]", so
// changing them breaks the exact strings compared below.
Ax25Frame ui_frame(const std::string& source, const std::string& info = "hello",
                   std::vector<Ax25Digipeater> digis = {}) {
    Ax25Frame f;
    f.destination = cs("APRS");
    f.source = cs(source);
    f.digipeaters = std::move(digis);
    f.information.assign(info.begin(), info.end());
    f.pid_present = true;
    f.pid = 0xF0;
    f.control = 0x03;
    f.destination_c = true;
    return f;
}

// The span only views the bytes of the string, which outlives the call.
std::string preview_of(const std::string& bytes) {
    return mheard_frame_preview(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

const Callsign kOwn = cs("N0CALL-1");

// The whole callsign with its SSID is compared, so another SSID of the same station is recorded
// like any other station.
TEST(MHeardRecordTest, OwnCallsignIsIgnoredOtherSsidRecorded) {
    MHeardList list;
    EXPECT_FALSE(mheard_record(list, ui_frame("N0CALL-1"), 0, 0, kOwn, 1000, kNow));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(mheard_record(list, ui_frame("N0CALL-2"), 0, 0, kOwn, 1000, kNow));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].call, cs("N0CALL-2"));
}

// The two numbers after the frame are port and then interface. Together with the callsign they
// form the key of an entry, so three combinations give three entries. The answer "new" looks at
// the callsign alone, which is why the second and third calls return false. The fourth call
// repeats the first key: its entry moves to the front and counts 2 frames.
TEST(MHeardRecordTest, EntriesPerInterfaceAndPortNewestFirst) {
    MHeardList list;
    EXPECT_TRUE(mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 1000, kNow));
    EXPECT_FALSE(mheard_record(list, ui_frame("SP1ABC"), 0, 1, kOwn, 2000, kNow + 1));
    EXPECT_FALSE(mheard_record(list, ui_frame("SP1ABC"), 2, 1, kOwn, 2500, kNow + 1));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(mheard_record(list, ui_frame("SP1ABC", "again", {{cs("DIGI1"), true}, {cs("DIGI2"), false}}), 0, 0,
                               kOwn, 3000, kNow + 2));
    ASSERT_EQ(list.size(), 3u);
    const MHeardEntry& front = list.front();
    EXPECT_EQ(front.interface, 0u);
    EXPECT_EQ(front.port, 0u);
    EXPECT_EQ(front.frames, 2u);
    EXPECT_EQ(front.heard_at_ms, 3000u);
    EXPECT_EQ(front.last_heard, kNow + 2);
    EXPECT_FALSE(front.restored);
    EXPECT_EQ(mheard_via_text(front), "DIGI1* DIGI2");
    EXPECT_EQ(front.last_frame, "SP1ABC > APRS DIGI1* DIGI2 [UI C P/F=0] 5 bytes\nagain");
    EXPECT_EQ(list[1].interface, 1u);
    EXPECT_EQ(list[1].port, 2u);
}

// The window is 10800 s and its end is exclusive: 10799 s ago is still known, exactly 10800 s ago
// is new again.
TEST(MHeardRecordTest, NewStationWindowIsThreeHours) {
    struct Case {
        std::uint64_t last_heard;
        bool is_new;
    };
    const std::vector<Case> cases = {
        {kNow - 10799, false},
        {kNow - 10800, true},
        {kNow + 50, false},  // dated after now counts as heard now
    };
    for (const auto& c : cases) {
        MHeardList list;
        // The first call only plants an entry with the chosen last-heard time; the second one
        // gives the answer under test.
        mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 0, c.last_heard);
        EXPECT_EQ(mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 1000, kNow), c.is_new) << c.last_heard;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].frames, 2u) << "the old entry is replaced, counting on";
    }
    // Heard recently on another interface: not new.
    MHeardList list;
    mheard_record(list, ui_frame("SP1ABC"), 0, 3, kOwn, 0, kNow - 100);
    EXPECT_FALSE(mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 0, kNow));
}

// Stations S0 to S256 make 257 entries, so S0, the one heard longest ago, falls off the back.
TEST(MHeardRecordTest, The257thStationDropsTheOldest) {
    MHeardList list;
    for (int i = 0; i < 257; ++i) {
        mheard_record(list, ui_frame("S" + std::to_string(i)), 0, 0, kOwn, static_cast<std::uint64_t>(i), kNow);
    }
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(list.front().call, cs("S256"));
    EXPECT_EQ(list.back().call, cs("S1"));
}

// Wrapping would give 0 frames, and the file reader drops a line with 0 frames, so the count must
// stop at the maximum.
TEST(MHeardRecordTest, FrameCountSaturates) {
    MHeardList list;
    mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 0, kNow);
    list[0].frames = UINT64_MAX;
    mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 0, kNow);
    EXPECT_EQ(list[0].frames, UINT64_MAX);
}

TEST(MHeardPreviewTest, Cases) {
    // The literal is split before d and c because both are hex digits and would otherwise be read
    // as part of the escape in front of them.
    const std::string marker = " [preview truncated / podgl\xc4\x85" "d skr\xc3\xb3" "cony]";
    struct Case {
        std::string in, out;
    };
    // The limit is 4096 characters. In the last case the CR is character 4096 and the LF is cut
    // off, so the output ends in one <CR> and the marker although <CR> itself is longer than one
    // character.
    const std::vector<Case> cases = {
        {"A\rB", "A<CR>B"},
        {"A\r\nB", "A<CR><LF>B"},
        {"", ""},
        {"x\xffy", "x\xef\xbf\xbdy"},
        {"\xe2\x82", "\xef\xbf\xbd"},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(5000, 'a'), std::string(4096, 'a') + marker},
        // Characters, not bytes, are counted; CR LF replacement comes after the cut.
        {std::string(4095, 'a') + "\xc5\x82\xc5\x82", std::string(4095, 'a') + "\xc5\x82" + marker},
        {std::string(4095, 'a') + "\r\n", std::string(4095, 'a') + "<CR>" + marker},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_of(c.in), c.out) << c.in.substr(0, 20);
}

TEST(MHeardTimeTest, UtcTimeOfDayAndAge) {
    MHeardEntry e;
    e.last_heard = kNow + 3600 * 13 + 60 * 5 + 9;
    EXPECT_EQ(format_utc_hms(e), "13:05:09");
    e.last_heard = 0;
    EXPECT_EQ(format_utc_hms(e), "00:00:00");

    e.last_heard = kNow - 30;
    e.heard_at_ms = 5000;
    // 65999 - 5000 = 60999 ms, rounded down to 60 s. The wall clock would have given 30.
    EXPECT_EQ(mheard_entry_age(e, kNow, 65999), 60u) << "monotonic for a heard entry";
    // A current time before the recorded one gives 0; a plain unsigned subtraction would wrap to a
    // huge age.
    EXPECT_EQ(mheard_entry_age(e, kNow, 1000), 0u);
    e.restored = true;
    EXPECT_EQ(mheard_entry_age(e, kNow, 65999), 30u) << "wall clock for a restored entry";
    EXPECT_EQ(mheard_entry_age(e, kNow - 100, 0), 0u);
}

// The age is (12000 - 2000) / 1000 = 10 s, and 45296 s after midnight is 12:34:56. The keys are
// read back through ordered_json because the default json type sorts them and would hide a changed
// order.
TEST(MHeardJsonTest, RowHasNineMembersInOrder) {
    MHeardList list;
    mheard_record(list, ui_frame("SP1ABC-7", "a\"b", {{cs("WIDE1-1"), true}}), 3, 1, kOwn, 2000, kNow + 45296);
    const std::string json = mheard_entry_json(list[0], kNow + 45296, 12000);
    EXPECT_EQ(json,
              "{\"call\":\"SP1ABC-7\",\"interface\":1,\"frames\":1,\"age\":10,\"destination\":\"APRS\","
              "\"via\":\"WIDE1-1*\",\"port\":3,\"utc\":\"12:34:56\","
              "\"last_frame\":\"SP1ABC-7 > APRS WIDE1-1* [UI C P/F=0] 3 bytes\\na\\\"b\"}");
    const auto parsed = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"call", "interface", "frames", "age", "destination", "via", "port",
                                              "utc", "last_frame"}));
}

class MHeardFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name into its argument, so it needs a mutable string.
        std::string tmpl = (fs::temp_directory_path() / "xrn-mheard-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/mheard.dat";
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Binary mode keeps CR LF as written. The temporary stream closes at the end of the statement,
    // so the text is on disk before a load reads it.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> calls(const MHeardList& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(fmt_callsign(e.call));
        return out;
    }
    std::string dir_, path_;
};

// The fields are callsign, interface, port, frames, last heard, destination and via, and the
// seventh must be present even when empty. An age of exactly 3 hours is already stale, while a
// time in the future is accepted. Numbers may carry a plus sign, callsigns are turned to upper
// case, and repeated spaces between hops are ignored. Of two lines with the same key the first one
// wins, so GOOD1 keeps 5 frames and not 9.
TEST_F(MHeardFileTest, BadAndStaleLinesAreSkippedOrderKept) {
    const std::string t = std::to_string(kNow - 60);
    write("GOOD1\t0\t0\t5\t" + t + "\tAPRS\t\n"
          "SIX\t0\t0\t5\t" + t + "\tAPRS\n"                                  // 6 fields
          "IFACE\t3\t0\t5\t" + t + "\tAPRS\t\n"                              // interface 3 of 3
          "ZERO\t0\t0\t0\t" + t + "\tAPRS\t\n"                               // frames 0
          "NOTIME\t0\t0\t1\t0\tAPRS\t\n"                                     // last_heard 0
          "OLD\t0\t0\t5\t" + std::to_string(kNow - 4 * 3600) + "\tAPRS\t\n"  // 4 hours old
          "EDGE\t0\t0\t5\t" + std::to_string(kNow - 10800) + "\tAPRS\t\n"     // exactly 3 hours
          "PORT\t0\t256\t5\t" + t + "\tAPRS\t\n"
          "NUM\t0\t0\t5x\t" + t + "\tAPRS\t\n"
          "BADCALL!\t0\t0\t5\t" + t + "\tAPRS\t\n"
          "BADHOP\t0\t0\t5\t" + t + "\tAPRS\tWIDE1-1* TOOLONGCALL\n"
          "STAR\t0\t0\t5\t" + t + "\tAPRS\t*\n"
          "good2-3\t+2\t+1\t+7\t" + std::to_string(kNow + 100) + "\tAPRS-1\tWIDE1-1*  WIDE2-2\r\n"
          "GOOD1\t0\t0\t9\t" + t + "\tAPRS\t\n"                              // same key again
          "GOOD3\t1\t0\t1\t" + t + "\tAPRS\t\n");
    const MHeardList list = load_mheard(path_, kNow, 3);
    EXPECT_EQ(calls(list), (std::vector<std::string>{"GOOD1", "GOOD2-3", "GOOD3"}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].frames, 5u);
    const MHeardEntry& g2 = list[1];
    EXPECT_EQ(g2.interface, 2u);
    EXPECT_EQ(g2.port, 1u);
    EXPECT_EQ(g2.frames, 7u);
    EXPECT_EQ(g2.destination, cs("APRS-1"));
    EXPECT_EQ(g2.via, (std::vector<MHeardHop>{{cs("WIDE1-1"), true}, {cs("WIDE2-2"), false}}));
    EXPECT_TRUE(g2.restored);
    EXPECT_EQ(g2.heard_at_ms, 0u);
    EXPECT_TRUE(g2.last_frame.empty());
}

// Neither a missing file nor a byte that is not valid UTF-8 is reported as an error; the caller
// just starts with an empty list.
TEST_F(MHeardFileTest, MissingOrBrokenFileGivesEmptyList) {
    EXPECT_TRUE(load_mheard(path_, kNow, 3).empty());
    write("GOOD1\t0\t0\t5\t" + std::to_string(kNow) + "\tAPRS\t\xff\n");
    EXPECT_TRUE(load_mheard(path_, kNow, 3).empty());
}

TEST_F(MHeardFileTest, SaveThenLoadKeepsEntries) {
    MHeardList list;
    mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 1000, kNow - 100);
    mheard_record(list, ui_frame("SP2XYZ-15", "x", {{cs("DIGI"), true}, {cs("WIDE2-1"), false}}), 5, 1, kOwn, 2000,
                  kNow - 50);
    mheard_record(list, ui_frame("SP1ABC"), 0, 0, kOwn, 3000, kNow - 10);
    ASSERT_TRUE(save_mheard(list, path_));
    EXPECT_EQ(read(), "SP1ABC\t0\t0\t2\t" + std::to_string(kNow - 10) + "\tAPRS\t\n" +
                          "SP2XYZ-15\t1\t5\t1\t" + std::to_string(kNow - 50) + "\tAPRS\tDIGI* WIDE2-1\n");

    // The frame text and the monotonic time are not in the file, so a loaded entry comes back
    // without them and is marked restored, which switches its age to the wall clock.
    MHeardList expected = list;
    for (auto& e : expected) {
        e.last_frame.clear();
        e.heard_at_ms = 0;
        e.restored = true;
    }
    EXPECT_EQ(load_mheard(path_, kNow, 2), expected);

    // Saving an empty list must replace the old content, otherwise the former stations would
    // return at the next load.
    ASSERT_TRUE(save_mheard(MHeardList{}, path_));
    EXPECT_EQ(read(), "");
}

// A regular file used as a folder makes the write fail whatever rights the user running the test
// has.
TEST_F(MHeardFileTest, SaveErrorNamesThePath) {
    std::ofstream(dir_ + "/blocker") << "x";
    auto saved = save_mheard(MHeardList{}, dir_ + "/blocker/mheard.dat");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(dir_ + "/blocker/mheard.dat: ")) << saved.error();
}

}  // namespace
}  // namespace xrn

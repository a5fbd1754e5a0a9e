// The link test: which received frames answer a job, the status the API
// reports, and starting a test on a station (with a fake TNC on a clock the
// test moves, and between two in-process stations).
#include "xrn-runtime/station/link_test.h"

#include <gtest/gtest.h>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/station_test_util.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// TEST is 0xE3 and the poll/final bit is 0x10, together 0xF3. The "final bit clear" case below
// passes the bare 0xE3.
constexpr std::uint16_t kTestPf = 0xF3;
// The eight key bytes travel raw in the frame; the API shows them as the 16 lower-case hex digits
// of `kKeyText`. The two constants must stay in step.
constexpr std::array<std::uint8_t, 8> kKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const std::string kKeyText = "0123456789abcdef";

std::string key_info() { return std::string(kKey.begin(), kKey.end()); }

// Pending by default and started at 1000 ms, so the 15 s window ends at 16000 and a round trip is
// the arrival time less 1000.
PingJob remote_job() {
    PingJob job;
    job.target = call("SP5XYZ");
    job.key = kKey;
    job.started_ms = 1000;
    return job;
}

// The target is the station's own callsign: the test frame is expected back after both digipeaters
// have repeated it.
PingJob repeat_job() {
    PingJob job = remote_job();
    job.target = call("SP5ABC");
    job.repeat_path = std::vector<Callsign>{call("DIGI1"), call("DIGI2")};
    return job;
}

// Addressed to SP5ABC, the station under test. The closing `false` makes it a response rather than
// a command, and each `via` entry pairs a hop with its repeated flag.
Ax25Frame response(const std::string& from, const std::string& info,
                   const std::vector<std::pair<std::string, bool>>& via = {}, std::uint16_t control = kTestPf) {
    return frame_of(from, "SP5ABC", control, via, info, false);
}

// Each row differs from a good answer in one respect. A frame must be a final TEST response from
// the exact target, SSID included, to this station, with its hops repeated and the key or nothing
// as information. At 15999 ms, 14999 ms after the start, it still counts; at 16100 it does not.
TEST(LinkTestMatching, RemoteTestWantsTheTargetsTestResponseInTime) {
    struct Case {
        const char* name;
        Ax25Frame frame;
        std::uint64_t at_ms;
        PingState state;  // Pending: not an answer
    };
    const Case cases[] = {
        {"key echoed", response("SP5XYZ", key_info()), 1500, PingState::Reply},
        {"empty echo", response("SP5XYZ", ""), 1500, PingState::Empty},
        {"other information", response("SP5XYZ", "nonsense"), 1500, PingState::Pending},
        {"other SSID", response("SP5XYZ-1", key_info()), 1500, PingState::Pending},
        {"a command", frame_of("SP5XYZ", "SP5ABC", kTestPf, {}, key_info(), true), 1500, PingState::Pending},
        {"final bit clear", response("SP5XYZ", key_info(), {}, 0xE3), 1500, PingState::Pending},
        {"to someone else", frame_of("SP5XYZ", "SP5QQQ", kTestPf, {}, key_info(), false), 1500, PingState::Pending},
        {"hop not repeated", response("SP5XYZ", key_info(), {{"DIGI1", false}}), 1500, PingState::Pending},
        {"hop repeated", response("SP5XYZ", key_info(), {{"DIGI1", true}}), 1500, PingState::Reply},
        {"last moment", response("SP5XYZ", key_info()), 15999, PingState::Reply},
        {"15.1 s late", response("SP5XYZ", key_info()), 16100, PingState::Pending},
    };
    for (const auto& c : cases) {
        // A fresh job for each row, since an accepted answer changes the state.
        PingJob job = remote_job();
        EXPECT_EQ(ping_job_offer_frame(job, c.frame, call("SP5ABC"), c.at_ms), c.state != PingState::Pending) << c.name;
        EXPECT_EQ(job.state, c.state) << c.name;
        // The round trip is checked only for accepted frames: arrival at 1500 must give 500.
        if (c.state != PingState::Pending) {
            EXPECT_EQ(job.rtt_ms, c.at_ms - 1000) << c.name;
        }
    }
}

// Here the answer is the station's own command, heard again with the same hops in the same order
// and every one marked repeated. The copy heard before the last hop has sent it must not end the
// test. Unlike in the remote test, an empty echo is no answer, and neither is a response.
TEST(LinkTestMatching, RepeatTestWantsOurOwnCommandBackOverThePath) {
    auto own = [](const std::vector<std::pair<std::string, bool>>& via, const std::string& info = key_info()) {
        return frame_of("SP5ABC", "SP5ABC", kTestPf, via, info, true);
    };
    struct Case {
        const char* name;
        Ax25Frame frame;
        bool answers;
    };
    const Case cases[] = {
        {"both hops repeated", own({{"DIGI1", true}, {"DIGI2", true}}), true},
        {"second hop pending", own({{"DIGI1", true}, {"DIGI2", false}}), false},
        {"heard before any hop", own({{"DIGI1", false}, {"DIGI2", false}}), false},
        {"other order", own({{"DIGI2", true}, {"DIGI1", true}}), false},
        {"shorter path", own({{"DIGI1", true}}), false},
        {"empty echo", own({{"DIGI1", true}, {"DIGI2", true}}, ""), false},
        {"a response", frame_of("SP5ABC", "SP5ABC", kTestPf, {{"DIGI1", true}, {"DIGI2", true}}, key_info(), false), false},
    };
    for (const auto& c : cases) {
        PingJob job = repeat_job();
        EXPECT_EQ(ping_job_offer_frame(job, c.frame, call("SP5ABC"), 2000), c.answers) << c.name;
        EXPECT_EQ(job.state, c.answers ? PingState::Reply : PingState::Pending) << c.name;
    }
}

// Rows sit on both sides of the limit: with a start at 1000, 15999 is still waiting and 16000 is a
// timeout. A reply does not expire, as the row at 90000 shows. The key is compared as text, so the
// same digits in upper case count as unknown.
TEST(LinkTestStatus, ByKeyAndTime) {
    std::optional<PingJob> job = remote_job();
    struct Case {
        const char* name;
        PingState state;
        std::string key;
        std::uint64_t now;
        PingStatusWord word;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {"waiting", PingState::Pending, kKeyText, 15999, PingStatusWord::Waiting, std::nullopt},
        {"timeout", PingState::Pending, kKeyText, 16000, PingStatusWord::Timeout, std::nullopt},
        {"reply", PingState::Reply, kKeyText, 90000, PingStatusWord::Reply, 420},
        {"empty", PingState::Empty, kKeyText, 1500, PingStatusWord::Empty, 420},
        {"upper-case key", PingState::Reply, "0123456789ABCDEF", 1500, PingStatusWord::Lost, std::nullopt},
        {"stale key", PingState::Reply, "0000000000000000", 1500, PingStatusWord::Lost, std::nullopt},
    };
    for (const auto& c : cases) {
        job->state = c.state;
        // Set for every row, so the rows without a time prove that `ms` is reported only for a
        // reply or an empty echo.
        job->rtt_ms = 420;
        const PingStatus status = ping_status(job, c.key, c.now);
        EXPECT_EQ(status.word, c.word) << c.name;
        EXPECT_EQ(status.ms, c.ms) << c.name;
    }
    // With no job at all, even a well-formed key is reported as lost.
    EXPECT_EQ(ping_status(std::nullopt, kKeyText, 0).word, PingStatusWord::Lost);
    EXPECT_EQ(ping_status_word_text(PingStatusWord::Timeout), "timeout");
    EXPECT_EQ(ping_key_text(*job), kKeyText);
}

// A station with three interfaces on a clock the test moves. The first two get fake connections
// directly, without a connection attempt; the third stays unconnected for the offline refusal.
class LinkTestStart : public ::testing::Test {
protected:
    void SetUp() override {
        StationEnvironment environment;
        // Set before the build, so that the station never reads another clock.
        environment.clock = clock_.fn();
        station_ = build(dir_,
                         "callsign=SP5ABC\ninterface_main=127.0.0.1:1,2\ninterface_spare=127.0.0.1:2,0\n"
                         "interface_off=127.0.0.1:3,0\n",
                         environment);
        ASSERT_TRUE(station_);
        station_->interfaces[0].connection = fake_link(main_);
        station_->interfaces[1].connection = fake_link(spare_);
    }
    TempDir dir_;
    FakeClock clock_;
    std::shared_ptr<FakeWire> main_ = std::make_shared<FakeWire>();
    std::shared_ptr<FakeWire> spare_ = std::make_shared<FakeWire>();
    // Declared last and therefore destroyed first, while the clock, the wires and the directory it
    // uses still exist.
    std::unique_ptr<Station> station_;
};

// Follows one test from start to answer: the job stored on the interface, the frame in the TNC
// queue, the monitor line, and then the reply through the normal receive path.
TEST_F(LinkTestStart, SendsATestCommandWithTheKeyAndMeasuresTheReply) {
    clock_.advance(2000ms);
    const std::vector<Callsign> via{call("DIGI1")};
    auto started = station_start_link_test(*station_, 0, call("SP5XYZ"), via);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->repeat);
    ASSERT_EQ(started->key.size(), 16u);
    const PingJob& job = *station_->interfaces[0].link_test;
    EXPECT_EQ(ping_key_text(job), started->key);
    EXPECT_FALSE(job.repeat_path);
    EXPECT_EQ(job.started_ms, now_ms(*station_));

    const auto queued = queued_frames(*station_->interfaces[0].connection);
    ASSERT_EQ(queued.size(), 1u);
    // Masked to the low byte because the control field is wider than the single byte a TEST frame
    // uses.
    EXPECT_EQ(queued[0].control & 0xFF, kTestPf);
    EXPECT_TRUE(queued[0].destination_c && !queued[0].source_c) << "a command";
    EXPECT_EQ(queued[0].destination, call("SP5XYZ"));
    ASSERT_EQ(queued[0].digipeaters.size(), 1u);
    EXPECT_EQ(queued[0].digipeaters[0].callsign, call("DIGI1"));
    EXPECT_EQ(queued[0].information, std::vector<std::uint8_t>(job.key.begin(), job.key.end()));
    // Byte 0 is the KISS frame delimiter; byte 1 holds the port in its high half and the data
    // command 0 in its low half, so port 2 gives 0x20.
    EXPECT_EQ(station_->interfaces[0].connection->send_queue.front()[1], 0x20) << "KISS port 2";
    EXPECT_TRUE(monitor_has(*station_, "tx", "[main] SP5ABC > SP5XYZ DIGI1 [TEST C P/F=1] 8 bytes"));
    EXPECT_EQ(station_->tx_frames, 1u);

    // The answer comes back through the TNC 320 ms later.
    const std::string key(job.key.begin(), job.key.end());
    clock_.advance(320ms);
    // The reply comes in on KISS port 2, the one the interface is configured for, and its hop is
    // marked repeated; with the hop still open it would not count as an answer.
    main_->to_station.push_back(kiss_of(encode_frame(response("SP5XYZ", key, {{"DIGI1", true}})), 2));
    // A single poll reads, decodes and matches the frame. The clock stands still meanwhile, so the
    // measured time is exactly 320 ms.
    station_on_tnc_rx(*station_);
    const PingStatus status = ping_status(station_->interfaces[0].link_test, started->key, now_ms(*station_));
    EXPECT_EQ(status.word, PingStatusWord::Reply);
    EXPECT_EQ(status.ms, 320u);
}

TEST_F(LinkTestStart, OneRunningTestPerInterface) {
    ASSERT_TRUE(station_start_link_test(*station_, 0, call("SP5XYZ"), {}));
    const std::string first = ping_key_text(*station_->interfaces[0].link_test);
    // One millisecond short of the 15 s limit, the first test still occupies its interface.
    clock_.advance(14999ms);
    auto busy = station_start_link_test(*station_, 0, call("SP5QQQ"), {});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Ping busy");
    EXPECT_EQ(ping_key_text(*station_->interfaces[0].link_test), first) << "a refusal changes nothing";
    EXPECT_EQ(queued_frames(*station_->interfaces[0].connection).size(), 1u);
    EXPECT_TRUE(station_start_link_test(*station_, 1, call("SP5QQQ"), {})) << "another interface is free";

    // Now exactly 15000 ms have passed. The status turns to timeout without a poll in between, and
    // the interface accepts a new test.
    clock_.advance(1ms);
    EXPECT_EQ(ping_status(station_->interfaces[0].link_test, first, now_ms(*station_)).word, PingStatusWord::Timeout);
    auto again = station_start_link_test(*station_, 0, call("SP5QQQ"), {});
    ASSERT_TRUE(again);
    EXPECT_NE(again->key, first);
    // The new job replaced the old one, so the first key no longer matches and its status goes
    // from timeout to lost.
    EXPECT_EQ(ping_status(station_->interfaces[0].link_test, first, now_ms(*station_)).word, PingStatusWord::Lost);
}

// Interface 2 exists but has no connection, while 3 lies past the last index; the two are refused
// with different errors.
TEST_F(LinkTestStart, RefusalsAndTheRepeatTest) {
    auto offline = station_start_link_test(*station_, 2, call("SP5XYZ"), {});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), "TNC interface is offline");
    auto missing = station_start_link_test(*station_, 3, call("SP5XYZ"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Invalid interface");

    const std::vector<Callsign> path{call("DIGI1"), call("DIGI2")};
    // Naming the station's own callsign as the target turns the request into a repeat test, so
    // source and destination of the queued frame are equal.
    auto repeat = station_start_link_test(*station_, 0, call("SP5ABC"), path);
    ASSERT_TRUE(repeat) << repeat.error();
    EXPECT_TRUE(repeat->repeat);
    EXPECT_EQ(station_->interfaces[0].link_test->repeat_path, path);
    const auto queued = queued_frames(*station_->interfaces[0].connection);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].destination, call("SP5ABC"));
    EXPECT_EQ(queued[0].source, call("SP5ABC"));
}

// No response is built by hand here: the second station's own engine has to answer the TEST
// command, and the frames pass between the two fake TNCs.
TEST(LinkTestBetweenStations, ThePeersEngineAnswersWithTheKey) {
    auto a = testing::make_test_station("callsign=SP5ABC\ninterface_main=127.0.0.1:1,0\n");
    auto b = testing::make_test_station("callsign=SP5XYZ\ninterface_main=127.0.0.1:1,0\n");
    ASSERT_TRUE(a && b);
    testing::FakeAir air;
    air.wires = {testing::attach_fake_tnc(*a, 0), testing::attach_fake_tnc(*b, 0)};
    auto started = station_start_link_test(*a->station, 0, call("SP5XYZ"), {});
    ASSERT_TRUE(started) << started.error();
    // A reference to the interface's optional, so the condition below sees the state as the polls
    // change it.
    auto& job = a->station->interfaces[0].link_test;
    ASSERT_TRUE(testing::run_until({a.get(), b.get()}, air, [&] { return job->state != PingState::Pending; }, 200));
    const PingStatus status = ping_status(job, started->key, now_ms(*a->station));
    EXPECT_EQ(status.word, PingStatusWord::Reply);
    ASSERT_TRUE(status.ms);
    // At least one cycle has to pass between sending and hearing the answer, so zero would mean
    // that the time was not measured.
    EXPECT_GT(*status.ms, 0u);
    EXPECT_LE(*status.ms, 100u) << "a few 10 ms cycles";
}

}  // namespace
}  // namespace xrn

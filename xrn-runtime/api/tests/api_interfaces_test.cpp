// The interface, link-test and statistics commands on in-process stations:
// refusals as a table in their order, a link test answered by another
// station's engine, one that times out and is replaced, the manual
// reconnect and retry against a fake TNC opener, and the statistics report
// after frames went over the fake air.
#include "xrn-runtime/api/api_interfaces.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answer_of;
using testing::attach_fake_tnc;
using testing::FakeAir;
using testing::FakeTnc;
using testing::FakeTncWire;
using testing::make_test_station;
using testing::run_command;
using testing::run_cycles;
using testing::run_until;
using testing::TestStation;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kOk = "{\"ok\":true}";
// Index 0 is "vhf" and index 1 is "hf", the names that reconnect and the statistics report use.
// With two interfaces, "2" is the lowest index past the end.
const std::string kTwoInterfaces = "interface_vhf=127.0.0.1:8001,0,10\ninterface_hf=127.0.0.1:8002,0,20\n";

// The separator goes in front of each word but the first, so nothing trails: words(3, ",") gives
// "D0,D1,D2". Callers add a further word with its own separator, so words(8, " ") + " N0CALL"
// makes nine words.
std::string words(int n, const std::string& separator) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? separator : "") + "D" + std::to_string(i);
    return out;
}

// The kind must match exactly while the text need only contain the needle. The whole monitor list
// is searched, so an entry logged before the step under test would match too.
bool monitor_has(const Station& station, const std::string& kind, const std::string& needle) {
    for (const auto& e : station.monitor.entries) {
        if (e.kind == kind && e.text.find(needle) != std::string::npos) return true;
    }
    return false;
}

// `error` holds the bare message; the loops put "error: " in front of it, the form in which
// answer_of shows a refusal. `what` is printed when a row fails.
struct Case {
    const char* what;
    const char* command;
    Fields fields;
    std::string error;
};

TEST(ApiInterfaces, RefusalsInTheirOrder) {
    // `on` has a callsign and a mailbox on N0CALL-1, which makes that address a local one.
    // `nocall` runs on the default text plus the same interfaces, so it gets as far as the checks
    // for a missing callsign.
    auto on = make_test_station("callsign=N0CALL\nmailbox_enabled=true\nmailbox_callsign=N0CALL-1\n" + kTwoInterfaces);
    auto nocall = make_test_station(std::string(kStationConfigDefaultText) + kTwoInterfaces);
    ASSERT_TRUE(on && nocall);
    // Interface 0 alone gets a TNC. A ping on interface 1 that passes the checks on its fields
    // therefore ends with "TNC interface is offline" instead of sending a frame.
    attach_fake_tnc(*on, 0);
    const std::string call_error(kInvalidCallsign);

    // Many rows hold a second fault that a later check would refuse, so the expected text shows
    // which check runs first. For the path, nine words with N0CALL as the ninth still answer "Self
    // ping path", but with N0CALL as the tenth the length error wins, because reading stops after
    // nine. Empty pieces between commas do not count as words, and eight hops are accepted.
    const std::vector<Case> with_call = {
        {"ping: interface", "ping", {{"interface", "x"}, {"call", "!!"}}, "Invalid interface"},
        {"ping: beyond the last interface", "ping", {{"interface", "2"}, {"call", "!!"}}, "Invalid interface"},
        {"ping: call", "ping", {{"interface", "1"}, {"call", "!!"}, {"via", "!!"}}, call_error},
        {"ping: blank call", "ping", {{"interface", "0"}, {"call", "  "}}, call_error},
        {"ping: the mailbox is local", "ping", {{"interface", "1"}, {"call", " n0call-1 "}, {"via", "!!"}}, "Local ping"},
        {"ping: path word", "ping", {{"interface", "1"}, {"call", "SP1ABC"}, {"via", "D1,,BAD-x"}}, "Invalid SSID"},
        {"ping: self without path", "ping", {{"interface", "1"}, {"call", "N0CALL"}}, "Self ping path"},
        {"ping: self through self", "ping", {{"interface", "1"}, {"call", "N0CALL"}, {"via", "D1, n0call"}}, "Self ping path"},
        {"ping: self before the length", "ping", {{"interface", "1"}, {"call", "N0CALL"}, {"via", words(8, " ") + " N0CALL"}},
         "Self ping path"},
        {"ping: self as a tenth word is not read", "ping",
         {{"interface", "1"}, {"call", "N0CALL"}, {"via", words(9, " ") + " N0CALL"}}, "Invalid ping path"},
        {"ping: nine words, commas and blanks", "ping", {{"interface", "1"}, {"call", "SP1ABC"}, {"via", "D0, D1 D2,D3\tD4 ,D5,,D6 D7 D8"}},
         "Invalid ping path"},
        {"ping: a tenth word is never read", "ping", {{"interface", "1"}, {"call", "SP1ABC"}, {"via", words(9, ",") + ",!!"}},
         "Invalid ping path"},
        {"ping: eight hops, offline", "ping", {{"interface", "1"}, {"call", "SP1ABC"}, {"via", words(8, ",")}},
         "TNC interface is offline"},
        {"ping/status: interface", "ping/status", {{"interface", ""}, {"key", "x"}}, "Invalid interface"},
        {"ping/status: beyond", "ping/status", {{"interface", "2"}}, "Invalid interface"},
        {"reconnect: interface", "reconnect", {{"interface", "-1"}, {"name", "vhf"}}, "Invalid interface"},
        {"reconnect: beyond", "reconnect", {{"interface", "2"}, {"name", "vhf"}}, "Invalid interface"},
        {"reconnect: old name", "reconnect", {{"interface", "0"}, {"name", "hf"}}, "Interface disabled or changed"},
        {"reconnect: name case", "reconnect", {{"interface", "0"}, {"name", "VHF"}}, "Interface disabled or changed"},
    };
    // The rows share one station, so a refusal must leave nothing behind that changes the answer
    // to the next row. EXPECT keeps the loop going, and one bad row does not hide the others.
    for (const auto& c : with_call) {
        EXPECT_EQ(answer_of(run_command(*on->station, c.command, c.fields)), "error: " + c.error) << c.what;
    }
    // "hf" is the right name for index 1, so the cleared flag is the sole reason left to refuse. A
    // disabled interface and a changed name share one message.
    on->station->interfaces[1].enabled = false;
    EXPECT_EQ(answer_of(run_command(*on->station, "reconnect", {{"interface", "1"}, {"name", "hf"}})),
              "error: Interface disabled or changed");
    // Two refused reconnects named interface 0 with a wrong name; neither may have dropped its
    // open link.
    EXPECT_TRUE(on->station->interfaces[0].connection.has_value());

    // Without a callsign the order shows again: the interface comes before the callsign, the
    // station's own callsign before the bad "!!" address, and for reconnect the name before the
    // callsign.
    const std::vector<Case> without_call = {
        {"ping checks the interface first", "ping", {{"interface", "x"}}, "Invalid interface"},
        {"ping", "ping", {{"interface", "0"}, {"call", "!!"}}, "Configure your callsign first"},
        {"reconnect checks the name first", "reconnect", {{"interface", "0"}, {"name", "x"}}, "Interface disabled or changed"},
        {"reconnect", "reconnect", {{"interface", "0"}, {"name", "vhf"}}, "Set a callsign first"},
    };
    for (const auto& c : without_call) {
        EXPECT_EQ(answer_of(run_command(*nocall->station, c.command, c.fields)), "error: " + c.error) << c.what;
    }
}

// Two stations, N0CALL and SP1ABC, share one FakeAir through their interface 0. The tests send
// commands to `a`, and `b` answers once cycles are run. Interface 1 of both stays without a fake
// TNC.
struct PingStations : ::testing::Test {
    void SetUp() override {
        a = make_test_station("callsign=N0CALL\nt1_ms=1000\n" + kTwoInterfaces);
        b = make_test_station("callsign=SP1ABC\nt1_ms=1000\n" + kTwoInterfaces);
        ASSERT_TRUE(a && b);
        air.wires = {attach_fake_tnc(*a, 0), attach_fake_tnc(*b, 0)};
    }
    // Steps both stations until `done` holds or the cycles are used up. The result must be
    // checked, since false means that the awaited state did not come.
    bool until(const std::function<bool()>& done, int cycles = 3000) { return run_until({a.get(), b.get()}, air, done, cycles); }
    // Asks about interface 0 and returns the raw body, so callers can compare the complete text
    // including "ms":null.
    std::string status(const std::string& key) {
        return answer_of(run_command(*a->station, "ping/status", {{"interface", "0"}, {"key", key}}));
    }
    // The ping's key, or "" when it failed.
    std::string ping(const std::string& call, const std::string& via, bool repeat = false) {
        const auto reply = run_command(*a->station, "ping", {{"interface", "0"}, {"call", call}, {"via", via}});
        if (!reply) {
            // The fatal ASSERT macros need a function that returns void, so the failure is
            // recorded here and an empty key is returned for the caller to test.
            ADD_FAILURE() << reply.error();
            return "";
        }
        const json answer = json::parse(reply->body);
        EXPECT_EQ(answer["repeat"], repeat);
        EXPECT_EQ(answer["timeout"], 15000);
        const std::string key = answer["key"].get<std::string>();
        // The parsed checks above ignore layout; this one fixes the exact text, with the order of
        // the fields and no blanks. The key differs from ping to ping, so it is taken from the
        // reply itself.
        EXPECT_EQ(reply->body, "{\"repeat\":" + std::string(repeat ? "true" : "false") + ",\"key\":\"" + key +
                                   "\",\"timeout\":15000}");
        EXPECT_EQ(key.size(), 16u);
        // npos means that no character lies outside the set, so the key is 16 lower-case
        // hexadecimal digits.
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        return key;
    }

    std::unique_ptr<TestStation> a, b;
    FakeAir air;
};

TEST_F(PingStations, PingIsAnsweredByTheOtherStation) {
    const std::uint64_t tx_before = a->station->tx_frames;
    const std::string key = ping("sp1abc", "");
    ASSERT_FALSE(key.empty());
    // No cycle has run since the command, so the frame was counted while the command itself was
    // handled.
    EXPECT_EQ(a->station->tx_frames, tx_before + 1);
    EXPECT_TRUE(monitor_has(*a->station, "tx", "N0CALL > SP1ABC [TEST C P/F=1]"));
    EXPECT_EQ(status(key), "{\"status\":\"waiting\",\"ms\":null}");
    // An interface holds one link test. While that one is waiting, a second ping is refused, even
    // to the same station.
    EXPECT_EQ(answer_of(run_command(*a->station, "ping", {{"interface", "0"}, {"call", "SP1ABC"}})), "error: Ping busy");

    // The measured time varies from run to run, so the wait looks at the start of the text and the
    // number is checked after parsing.
    ASSERT_TRUE(until([&] { return status(key).starts_with("{\"status\":\"reply\""); }));
    const json answered = json::parse(status(key));
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_TRUE(answered["ms"].is_number_unsigned());
    EXPECT_LT(answered["ms"].get<std::uint64_t>(), 15000u);

    // A stale key is a lost test, answered as a success; so is a key in
    // upper case, which is not the key's text.
    std::string upper = key;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& other : {std::string("0000000000000000"), upper, std::string()}) {
        // A key made of digits alone has no separate upper-case form. `upper` would then equal the
        // key and rightly get its status, so it is skipped.
        if (other == key) continue;
        const auto reply = run_command(*a->station, "ping/status", {{"interface", "0"}, {"key", other}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "{\"status\":\"lost\"}");
    }
    // Another interface holds its own test.
    EXPECT_EQ(answer_of(run_command(*a->station, "ping/status", {{"interface", "1"}, {"key", key}})),
              "{\"status\":\"lost\"}");
    // A finished test is replaced by the next one at once.
    const std::string next = ping("SP1ABC", "");
    // The new test took the slot, so the old key is lost although its test had ended with a reply.
    EXPECT_NE(next, key);
    EXPECT_EQ(status(key), "{\"status\":\"lost\"}");
}

TEST_F(PingStations, AnUnansweredPingTimesOutAndIsReplaced) {
    // NOBODY is well formed as a callsign, so the ping is accepted, but neither station uses it
    // and no reply can come.
    const std::string key = ping("NOBODY", "");
    ASSERT_FALSE(key.empty());
    // One millisecond short of the 15000 announced in the ping reply, the test is still waiting
    // and blocks the next ping. The step of 1 ms below lands exactly on 15000, which already
    // counts as timed out.
    a->advance(14999ms);
    EXPECT_EQ(status(key), "{\"status\":\"waiting\",\"ms\":null}");
    EXPECT_EQ(answer_of(run_command(*a->station, "ping", {{"interface", "0"}, {"call", "NOBODY"}})), "error: Ping busy");
    a->advance(1ms);
    EXPECT_EQ(status(key), "{\"status\":\"timeout\",\"ms\":null}");
    const std::string next = ping("NOBODY", "");
    EXPECT_NE(next, key);
    EXPECT_EQ(status(next), "{\"status\":\"waiting\",\"ms\":null}");
}

TEST_F(PingStations, SelfPingThroughADigipeaterIsARepeatTest) {
    // A ping to the station's own callsign is refused without a path; through SP1ABC it is
    // accepted and reported with "repeat":true.
    const std::string key = ping("N0CALL", "SP1ABC", true);
    ASSERT_FALSE(key.empty());
    const auto& job = a->station->interfaces[0].link_test;
    ASSERT_TRUE(job && job->repeat_path);
    // The path holds just the digipeater, with SSID 0 because none was typed.
    EXPECT_EQ(*job->repeat_path, (std::vector<Callsign>{{"SP1ABC", 0}}));
    EXPECT_EQ(status(key), "{\"status\":\"waiting\",\"ms\":null}");
}

TEST_F(PingStations, ReconnectDropsTheInterfaceAndOpensItAgainAtOnce) {
    // A connected terminal session, and the waiting ping below it, give the reconnect something to
    // clear. Without them the checks for an empty slot and link test would prove nothing.
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1ABC"}}));
    ASSERT_TRUE(until([&] {
        const auto& s = a->station->terminal_sessions.slots[0];
        return s && s->state == SessionState::Connected;
    }));
    ASSERT_FALSE(ping("SP1ABC", "").empty());

    InterfaceRuntime& vhf = a->station->interfaces[0];
    int opened = 0;
    auto fresh = std::make_shared<FakeTncWire>();
    // This opener counts its calls and hands out a link over a new wire, so a later connection
    // must come from a fresh attempt and not from the old link.
    vhf.connector.opener = [&opened, fresh](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        ++opened;
        return tnc_link_new(std::make_unique<FakeTnc>(fresh));
    };
    const std::uint64_t generation = vhf.connector.generation;

    ASSERT_EQ(answer_of(run_command(*a->station, "reconnect", {{"interface", "0"}, {"name", "vhf"}})), kOk);
    EXPECT_TRUE(monitor_has(*a->station, "info", "TNC vhf: manual reconnect"));
    // These checks run before the next cycle, so the command itself must drop the link, the link
    // test and the session, and raise the generation by exactly one.
    EXPECT_FALSE(vhf.connection.has_value());
    EXPECT_FALSE(vhf.link_test.has_value());
    EXPECT_EQ(vhf.connector.generation, generation + 1);
    EXPECT_EQ(vhf.last_error, "");
    EXPECT_FALSE(a->station->terminal_sessions.slots[0].has_value());

    // The next cycle starts the attempt, without the 1 s wait after a loss;
    // the one after takes the opened link.
    run_cycles({a.get()}, air, 1, 1ms);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(run_until({a.get()}, air, [&] { return vhf.connection.has_value(); }, 2, 1ms));
}

TEST_F(PingStations, RetryMakesEveryWaitingAttemptDueNow) {
    InterfaceRuntime& hf = a->station->interfaces[1];
    int attempts = 0;
    // Interface 1 has no TNC attached and this opener fails each time, which keeps the interface
    // in the state of waiting for its next attempt.
    hf.connector.opener = [&attempts](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        ++attempts;
        return std::unexpected(io_error(IoErrorKind::Other, "still no TNC"));
    };
    run_cycles({a.get()}, air, 1, 1ms);
    ASSERT_EQ(attempts, 1);
    // The next attempt is put 3600000 ms, one hour, ahead. Five cycles of 1 ms cannot reach it, so
    // the second attempt below can come only from the retry command.
    hf.connector.next_attempt_ms = now_ms(*a->station) + 3600000;
    run_cycles({a.get()}, air, 5, 1ms);
    EXPECT_EQ(attempts, 1);

    ASSERT_EQ(answer_of(run_command(*a->station, "retry")), kOk);
    run_cycles({a.get()}, air, 1, 1ms);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(hf.last_error, "still no TNC");
    // The connected interface is left alone.
    EXPECT_TRUE(a->station->interfaces[0].connection.has_value());
}

TEST_F(PingStations, StatisticsReportCountsWhatWentOverTheAir) {
    // Switched off, statistics are no error: the command succeeds with empty lists.
    EXPECT_EQ(answer_of(run_command(*a->station, "stats")),
              "{\"enabled\":false,\"days\":[],\"stations\":[],\"interfaces\":[]}");
    // Both switches go on before the broadcast, so that the frame is counted where it is sent and
    // where it is heard.
    a->station->statistics.enabled = true;
    b->station->statistics.enabled = true;
    ASSERT_EQ(answer_of(run_command(*a->station, "broadcast", {{"interface", "0"}, {"text", "hello"}})), kOk);
    run_cycles({a.get(), b.get()}, air, 3);

    const auto reply = run_command(*b->station, "stats");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content_type, "application/json; charset=utf-8");
    const json heard = json::parse(reply->body);
    EXPECT_EQ(heard["enabled"], true);
    // The size is asserted first because reading past the end of a const JSON array is undefined.
    ASSERT_EQ(heard["days"].size(), 1u);
    EXPECT_EQ(heard["days"][0]["rx"], 1);
    EXPECT_EQ(heard["days"][0]["tx"], 0);
    EXPECT_EQ(heard["stations"], json::parse("[{\"call\":\"N0CALL\",\"frames\":1}]"));
    // The one frame counts as rx on `b` and as tx on `a`. The hf interface carried nothing and
    // gets no row.
    EXPECT_EQ(heard["interfaces"], json::parse("[{\"name\":\"vhf\",\"rx\":1,\"tx\":0}]"));

    const json sent = json::parse(answer_of(run_command(*a->station, "stats")));
    EXPECT_EQ(sent["days"][0]["tx"], 1);
    EXPECT_EQ(sent["interfaces"], json::parse("[{\"name\":\"vhf\",\"rx\":0,\"tx\":1}]"));
}

}  // namespace
}  // namespace xrn

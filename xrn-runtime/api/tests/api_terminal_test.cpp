// The command router and the terminal commands, on in-process stations:
// the refusals as a table (checked in their order), then sessions opened,
// carried and closed between two stations joined by fake TNCs.
#include "xrn-runtime/api/api_terminal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xrn-engine/kiss.h"
#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::attach_fake_tnc;
using testing::FakeAir;
using testing::make_test_station;
using testing::run_command;
using testing::run_until;
using testing::TestStation;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Connect and broadcast share this text: a missing call, a leading space, a destination that is
// too long and a broadcast path word with SSID 16 all end in it. A bad SSID in connect's via field
// answers "Invalid SSID" instead.
const std::string kCallsignError = "Call must be 1-6 letters/digits with optional SSID 0-15";

// Builds a via field of n distinct hops: digis(3) gives "D0 D1 D2 ". The trailing space stays, so
// the accepted eight-hop broadcast also shows that the path reader tolerates it.
std::string digis(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "D" + std::to_string(i) + " ";
    return out;
}

// One row of a refusal table. The error is kept without the "error: " prefix, which the loops add
// before comparing, and what is printed only when a row fails.
struct RefusalCase {
    const char* what;
    const char* command;
    Fields fields;
    std::string error;
};

// A station with a callsign and one online fake TNC (interface 0) beside an
// offline interface 1, and a station with no callsign at all.
TEST(ApiRouter, RefusalsInTheirOrder) {
    // The two interface lines become interfaces 0 and 1 in this order. A fake TNC is attached to 0
    // alone, which leaves 1 configured but offline for the offline rows.
    auto on = make_test_station(
        "callsign=N0CALL\ninterface_vhf=127.0.0.1:8001,0,10\ninterface_hf=127.0.0.1:8002,0,20\n");
    auto nocall = make_test_station(std::string(kStationConfigDefaultText));
    ASSERT_TRUE(on && nocall);
    attach_fake_tnc(*on, 0);
    // With a link attached here, the broadcast row on interface 0 cannot be refused for an offline
    // interface and has to reach the callsign check.
    attach_fake_tnc(*nocall, 0);

    // Many rows carry a second fault that a later check would catch, so the answer proves which
    // check ran first. Interface "x" with session 99 must answer "Invalid interface", and session
    // 8 with call "!!" must answer "Invalid session". When checks are reordered, these rows fail
    // even though each check still works alone. The pair digis(9) and digis(8), both with empty
    // text, marks the path limit: nine hops stop at the path check, eight pass it and fail on the
    // text.
    const std::vector<RefusalCase> with_call = {
        {"unknown name", "nothing", {}, "Unknown command"},
        {"names are case-sensitive", "Send", {}, "Unknown command"},
        {"worker routes never reach the router", "state", {}, "Unknown command"},
        {"connect: interface not a number", "connect", {{"interface", "x"}, {"session", "99"}}, "Invalid interface"},
        {"connect: beyond the last interface", "connect", {{"interface", "5"}, {"session", "99"}}, "TNC interface is offline"},
        {"connect: offline interface", "connect", {{"interface", "1"}, {"session", "99"}}, "TNC interface is offline"},
        {"connect: bad via before session", "connect", {{"interface", "0"}, {"via", "OK BAD-x"}, {"session", "99"}}, "Invalid SSID"},
        {"connect: session", "connect", {{"interface", "0"}, {"session", "8"}, {"call", "!!"}}, "Invalid session"},
        {"connect: call", "connect", {{"interface", "0"}, {"session", "1"}, {"call", " SP1ABC"}}, kCallsignError},
        {"connect: missing call", "connect", {{"interface", "0"}, {"session", "1"}}, kCallsignError},
        {"connect: own callsign", "connect", {{"interface", "0"}, {"session", "1"}, {"call", "n0call"}}, "The station cannot connect to its own callsign"},
        {"disconnect: -1", "disconnect", {{"session", "-1"}}, "Invalid session"},
        {"disconnect: missing", "disconnect", {}, "Invalid session"},
        {"disconnect: empty slot", "disconnect", {{"session", "4"}}, "No session"},
        {"send: session", "send", {{"session", ""}, {"text", "x"}}, "Invalid session"},
        {"send: empty text", "send", {{"session", "0"}, {"text", ""}}, "Message must contain 1\u20134096 UTF-8 bytes"},
        {"send: long text", "send", {{"session", "0"}, {"text", std::string(4097, 'a')}}, "Message must contain 1\u20134096 UTF-8 bytes"},
        {"send: no session", "send", {{"session", "0"}, {"text", "x"}}, "Session is not connected"},
        {"broadcast: interface", "broadcast", {{"interface", ""}}, "Invalid interface"},
        {"broadcast: offline", "broadcast", {{"interface", "1"}, {"destination", "!!"}}, "TNC interface is offline"},
        {"broadcast: destination", "broadcast", {{"interface", "0"}, {"destination", "TOOLONGX"}}, kCallsignError},
        {"broadcast: via word", "broadcast", {{"interface", "0"}, {"via", "A-16"}}, kCallsignError},
        {"broadcast: nine hops", "broadcast", {{"interface", "0"}, {"via", digis(9)}, {"text", ""}}, "Broadcast path allows at most 8 digipeaters"},
        {"broadcast: empty text", "broadcast", {{"interface", "0"}, {"via", digis(8)}, {"text", ""}}, "Broadcast message must contain 1-256 UTF-8 bytes"},
        {"broadcast: long text", "broadcast", {{"interface", "0"}, {"text", std::string(257, 'a')}}, "Broadcast message must contain 1-256 UTF-8 bytes"},
        {"clear: session", "clear", {{"session", "8"}}, "Invalid session"},
    };
    // The rows share one station, which works because each is refused: no session is ever opened,
    // so the rows that expect an empty slot hold wherever they stand in the table.
    for (const auto& c : with_call) {
        EXPECT_EQ(answer_of(run_command(*on->station, c.command, c.fields)), "error: " + c.error) << c.what;
    }

    // The two commands differ in order. Connect reports the missing callsign even when the
    // interface is not a number, while broadcast looks at the interface first and at the callsign
    // next, still before the destination.
    const std::vector<RefusalCase> without_call = {
        {"connect", "connect", {{"interface", "x"}}, "Configure your callsign first"},
        {"broadcast checks the interface first", "broadcast", {{"interface", "x"}}, "Invalid interface"},
        {"broadcast", "broadcast", {{"interface", "0"}, {"destination", "!!"}}, "Configure your callsign first"},
        {"beacon", "beacon", {}, "Configure your callsign first"},
    };
    for (const auto& c : without_call) {
        EXPECT_EQ(answer_of(run_command(*nocall->station, c.command, c.fields)), "error: " + c.error) << c.what;
    }

    // Once the shut-down has begun every name is refused the same way.
    on->station->stopping = true;
    // "nothing" would otherwise answer "Unknown command", and connect without fields would be
    // refused for its interface. The common answer shows that the stopping flag is tested before
    // the name is looked up and before any field is read. The flag is set last because it hides
    // the other refusals.
    for (const char* name : {"config/details", "connect", "monitor/export", "nothing"}) {
        EXPECT_EQ(answer_of(run_command(*on->station, name)), "error: Station is shutting down") << name;
    }
}

TEST(ApiTerminal, ClearEmptiesTheHistoryAndLeavesTheSession) {
    auto test = make_test_station("callsign=N0CALL\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // The session is put into its slot by hand, with no link or handshake behind it, because clear
    // needs none of that.
    Ax25Session session{};
    session.peer = Callsign{"SP1ABC", 0};
    station.terminal_sessions.slots[3] = session;
    history_push(station.session_histories[3], "rx", "hello");
    // "+3" is read as slot 3, so a leading plus sign is accepted in a session number.
    EXPECT_EQ(answer_of(run_command(station, "clear", {{"session", "+3"}})), "{\"ok\":true}");
    EXPECT_TRUE(station.session_histories[3].entries.empty());
    // The id counter has to go back too; dropping just the entries would leave it at the last id
    // given out.
    EXPECT_EQ(station.session_histories[3].last_id, 0u);
    EXPECT_TRUE(station.terminal_sessions.slots[3].has_value());
}

TEST(ApiTerminal, DiagnosticsAndMonitorExport) {
    auto test = make_test_station("callsign=N0CALL\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // The answer keeps the order of the pushes, and an empty detail is still written as a member
    // with an empty string.
    station.ax25_diagnostics.push_back({"12:00:00 UTC \u00b7 first", ""});
    station.ax25_diagnostics.push_back({"12:00:01 UTC \u00b7 second", "detail"});
    EXPECT_EQ(answer_of(run_command(station, "diagnostics/ax25")),
              "[{\"summary\":\"12:00:00 UTC \u00b7 first\",\"detail\":\"\"},"
              "{\"summary\":\"12:00:01 UTC \u00b7 second\",\"detail\":\"detail\"}]");

    history_push(station.monitor, "rx", "line two");
    const auto exported = run_command(station, "monitor/export");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->content_type, "text/plain; charset=utf-8");
    // The monitor already holds one line before the push above. Its text is read back from entry 0
    // instead of being spelled out here. Lines are joined by a newline, with none after the last.
    EXPECT_EQ(exported->body, station.monitor.entries[0].text + "\nline two");
}

// The KISS data frames a station wrote, decoded.
std::vector<Ax25Frame> frames_written(const testing::FakeTncWire& wire) {
    // The decoder carries state from byte to byte, so one instance must see the whole stream in
    // order. A push that does not complete a frame returns another kind of item and is passed
    // over.
    KissDecoder decoder;
    std::vector<Ax25Frame> frames;
    for (std::uint8_t byte : wire.written) {
        const KissItem item = kiss_decoder_push(decoder, byte);
        if (item.kind != KissItemKind::Frame) continue;
        // Frames that fail to decode are dropped without a sign, so callers should also check the
        // number of frames they get back.
        if (auto f = decode_frame(item.frame.data, false)) frames.push_back(*f);
    }
    return frames;
}

struct TwoStations : ::testing::Test {
    void SetUp() override {
        a = make_test_station("callsign=N0CALL\nt1_ms=1000\n");
        // Station b answers to two calls: SP1ABC reaches its terminal and SP1ABC-1 its mailbox.
        // The disconnect-all tests open one session to each.
        b = make_test_station("callsign=SP1ABC\nmailbox_enabled=true\nmailbox_callsign=SP1ABC-1\nt1_ms=1000\n");
        ASSERT_TRUE(a && b);
        air.wires = {attach_fake_tnc(*a, 0), attach_fake_tnc(*b, 0)};
    }
    // Runs both stations and the air between them until done holds or the cycles are used up.
    // Nothing moves between the stations outside this call, so a test can inspect the state right
    // after a command before the peer has seen anything.
    bool until(const std::function<bool()>& done, int cycles = 3000) { return run_until({a.get(), b.get()}, air, done, cycles); }
    // The slot is tested for a session before its state is read, so an empty slot counts as not
    // connected.
    static bool connected(const Station& s, std::size_t slot) {
        return s.terminal_sessions.slots[slot] && s.terminal_sessions.slots[slot]->state == SessionState::Connected;
    }
    // Matches one whole entry, not a part of it. Text that arrives split over several entries is
    // not found this way and has to be joined first, as the long-text test does.
    static bool history_has(const History& h, const std::string& kind, const std::string& text) {
        for (const auto& e : h.entries) {
            if (e.kind == kind && e.text == text) return true;
        }
        return false;
    }

    std::unique_ptr<TestStation> a, b;
    FakeAir air;
};

TEST_F(TwoStations, ConnectSendBothWaysAndDisconnect) {
    // The lower-case call is accepted and shown as SP1ABC later, and an empty via means a direct
    // path. The slot number is local to each side: a asked for slot 2, while b places the incoming
    // session in its slot 0.
    EXPECT_EQ(answer_of(run_command(*a->station, "connect",
                                    {{"interface", "0"}, {"session", "2"}, {"call", "sp1abc"}, {"via", ""}})),
              "{\"session\":2}");
    ASSERT_TRUE(until([&] { return connected(*a->station, 2) && connected(*b->station, 0); }));
    EXPECT_TRUE(history_has(a->station->session_histories[2], "info", "Connected to SP1ABC"));

    EXPECT_EQ(answer_of(run_command(*a->station, "send", {{"session", "2"}, {"text", "hello b"}})), "{\"ok\":true}");
    // The sent line is in the sender's own history as soon as the command returns, before any
    // cycle has run.
    EXPECT_TRUE(history_has(a->station->session_histories[2], "tx", "hello b"));
    ASSERT_TRUE(until([&] { return history_has(b->station->session_histories[0], "rx", "hello b"); }));

    // 4096 bytes is the largest text send accepts; the refusal table covers 4097.
    const std::string long_text(4096, 'x');
    // Read beforehand instead of taken as 0, so that the check below does not depend on what b has
    // sent so far.
    const std::uint64_t queued_before = b->station->terminal_sessions.slots[0]->queued;
    EXPECT_EQ(answer_of(run_command(*b->station, "send", {{"session", "0"}, {"text", long_text}})), "{\"ok\":true}");
    EXPECT_EQ(b->station->terminal_sessions.slots[0]->queued, queued_before + 4097);  // the text and its CR
    // The text comes back in pieces, so the received entries are joined before the search. It is
    // searched for, not compared, because the same history may hold other text received from b.
    ASSERT_TRUE(until([&] {
        std::string got;
        for (const auto& e : a->station->session_histories[2].entries) {
            if (e.kind == "rx") got += e.text;
        }
        return got.find(long_text) != std::string::npos;
    }));

    EXPECT_EQ(answer_of(run_command(*a->station, "disconnect", {{"session", "2"}})), "{\"ok\":true}");
    // The "ok" above means just that the disconnect has begun. Both slots are freed after the
    // stations have exchanged their frames.
    ASSERT_TRUE(until([&] {
        return !a->station->terminal_sessions.slots[2] && !b->station->terminal_sessions.slots[0];
    }));
    // The history belongs to the slot and not to the session, so it can still be read after the
    // slot is empty.
    EXPECT_TRUE(history_has(a->station->session_histories[2], "info", "Disconnected from SP1ABC"));
}

TEST_F(TwoStations, SendWhileConnectingIsRefused) {
    // Neither station has the call NOBODY, so no one answers and the session stays short of
    // connected for the whole test.
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "0"}, {"call", "NOBODY"}}));
    ASSERT_NE(a->station->terminal_sessions.slots[0]->state, SessionState::Connected);
    EXPECT_EQ(answer_of(run_command(*a->station, "send", {{"session", "0"}, {"text", "x"}})),
              "error: Session is not connected");
    // A second connect to the same peer keeps its slot and says so.
    EXPECT_EQ(answer_of(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "5"}, {"call", "NOBODY"}})),
              "{\"session\":0}");
    // The notice goes to slot 0, where the session lives, and not to slot 5, which the second
    // connect asked for.
    EXPECT_TRUE(history_has(a->station->session_histories[0], "info", "Session with NOBODY already exists"));
}

TEST_F(TwoStations, BroadcastGoesToCqOverItsPath) {
    // No destination is given, so the frame goes to CQ. Eight hops is the longest path allowed.
    EXPECT_EQ(answer_of(run_command(*a->station, "broadcast",
                                    {{"interface", "0"}, {"via", digis(8)}, {"text", "CQ de N0CALL\r"}})),
              "{\"ok\":true}");
    ASSERT_TRUE(until([&] { return !a->wires[0]->written.empty(); }, 10));
    const auto frames = frames_written(*a->wires[0]);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].destination, (Callsign{"CQ", 0}));
    EXPECT_EQ(frames[0].source, (Callsign{"N0CALL", 0}));
    EXPECT_EQ(frames[0].digipeaters.size(), 8u);
    // The mask 0xEF clears the poll/final bit, so 0x03 and 0x13 both pass as an unnumbered
    // information frame.
    EXPECT_EQ(frames[0].control & 0xEF, 0x03);
    // The text goes out as given: its own CR is kept and no second one is added, unlike in a
    // session send.
    EXPECT_EQ(std::string(frames[0].information.begin(), frames[0].information.end()), "CQ de N0CALL\r");
    EXPECT_EQ(a->station->tx_frames, 1u);
}

TEST_F(TwoStations, BeaconNowGoesOutAndRestartsTheMailBeacon) {
    // A waiting mail line is planted so that its removal by the beacon command can be seen.
    a->station->mail_beacon_queue.push_back("Mail For: SP1ABC");
    const std::uint64_t now = now_ms(*a->station);
    EXPECT_EQ(answer_of(run_command(*a->station, "beacon")), "{\"ok\":true}");
    EXPECT_TRUE(a->station->mail_beacon_queue.empty());
    // 600 * 500 is 300000 ms, five minutes after the command. The exact comparison needs the
    // station clock to stand still between reading now and running the command.
    EXPECT_EQ(a->station->next_mail_beacon_ms, now + 600 * 500);
    ASSERT_TRUE(until([&] { return !a->wires[0]->written.empty(); }, 10));
    const auto frames = frames_written(*a->wires[0]);
    // One frame in total: the planted mail line was dropped, not sent beside the beacon.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].destination, (Callsign{"BEACON", 0}));
    EXPECT_EQ(frames[0].source, (Callsign{"N0CALL", 0}));

    // Without a connected interface the automation's refusal comes back.
    a->station->interfaces[0].connection.reset();
    EXPECT_EQ(answer_of(run_command(*a->station, "beacon")), "error: No beacon-enabled interface is connected");
}

TEST_F(TwoStations, DisconnectAllEndsTerminalAndMailboxSessions) {
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1ABC"}}));
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "1"}, {"call", "SP1ABC-1"}}));
    // Waiting for b's two slots as well matters, because the checks below read its mailbox slot
    // directly.
    ASSERT_TRUE(until([&] {
        return connected(*a->station, 0) && connected(*a->station, 1) && b->station->terminal_sessions.slots[0] &&
               b->station->mailbox_sessions->slots[0];
    }));
    EXPECT_EQ(answer_of(run_command(*b->station, "disconnect-all")), "{\"ok\":true}");
    // The mailbox session is told at once; the incoming terminal session
    // gets its goodbye text first and is disconnected once it went out.
    EXPECT_NE(b->station->mailbox_sessions->slots[0]->state, SessionState::Connected);
    ASSERT_TRUE(until([&] {
        return !a->station->terminal_sessions.slots[0] && !a->station->terminal_sessions.slots[1] &&
               !b->station->terminal_sessions.slots[0] && !b->station->mailbox_sessions->slots[0];
    }));
    // The text reached a before its slot closed, which proves that b sent it ahead of the
    // disconnect.
    EXPECT_TRUE(history_has(a->station->session_histories[0], "rx", "Goodbye N0CALL, 73 from SP1ABC!"));
}

TEST_F(TwoStations, DisconnectAllSkipsSessionsAlreadyDisconnecting) {
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1ABC"}}));
    ASSERT_TRUE(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "1"}, {"call", "SP1ABC-1"}}));
    ASSERT_TRUE(until([&] { return connected(*a->station, 0) && connected(*a->station, 1); }));
    EXPECT_EQ(answer_of(run_command(*a->station, "disconnect", {{"session", "0"}})), "{\"ok\":true}");
    // The slot stays occupied while the disconnect waits for the peer, so disconnect-all meets one
    // session already closing and one still connected.
    ASSERT_EQ(a->station->terminal_sessions.slots[0]->state, SessionState::Disconnecting);

    EXPECT_EQ(answer_of(run_command(*a->station, "disconnect-all")), "{\"ok\":true}");
    // Slot 0 is skipped without ending the walk; stopping there would leave slot 1 connected.
    EXPECT_EQ(a->station->terminal_sessions.slots[1]->state, SessionState::Disconnecting) << "the later session too";
    ASSERT_TRUE(until([&] { return !a->station->terminal_sessions.slots[0] && !a->station->terminal_sessions.slots[1]; }));
}

}  // namespace
}  // namespace xrn

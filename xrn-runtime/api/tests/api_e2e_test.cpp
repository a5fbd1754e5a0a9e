// End to end over the loopback API: real station processes whose TNC
// interfaces meet on one KISS "air". Station A connects to B through the
// API, text goes both ways and shows in both histories and monitors, both
// ends disconnect; then a third station with digipeating on relays a
// connection between the other two. A lossy, delaying air (fixed seed)
// shows that the sessions recover what the air loses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "xrn-runtime/tests/support/e2e_support.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kProgram = std::string(XRN_BINARY_DIR) + "/xrn-runtime/station_test_support";
const std::string kToken = "e2e0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

using Node = e2e::StationNode;

std::unique_ptr<Node> start_node(const std::string& callsign, std::uint16_t air_port, bool digipeat) {
    return e2e::start_station_node(kProgram, "xrn-e2e", callsign,
                                   "callsign=" + callsign + "\nmyname=Test\nbeacon_enabled=false\nt1_ms=1500\n"
                                   "digipeat_enabled=" + (digipeat ? "true" : "false") +
                                   "\ninterface_air=127.0.0.1:" + std::to_string(air_port) + ",0,10\n",
                                   kToken);
}

std::string session_state(const json& state, int slot) {
    if (!state.contains("sessions")) return "";
    return state["sessions"][slot]["state"].get<std::string>();
}

bool history_has(const json& history, const std::string& kind, const std::string& needle) {
    for (const auto& entry : history) {
        if (entry["kind"] == kind && entry["text"].get<std::string>().find(needle) != std::string::npos) return true;
    }
    return false;
}

bool session_history_has(const Node& node, int slot, const std::string& kind, const std::string& needle) {
    const json state = node.state();
    return state.contains("sessions") && history_has(state["sessions"][slot]["history"], kind, needle);
}

bool monitor_has(const Node& node, const std::string& needle) {
    const json state = node.state();
    return state.contains("monitor") && history_has(state["monitor"], "rx", needle);
}

// The first occupied terminal slot, or -1.
int occupied_slot(const json& state) {
    if (!state.contains("sessions")) return -1;
    for (int i = 0; i < 8; ++i) {
        if (state["sessions"][i]["state"] != "Idle") return i;
    }
    return -1;
}

void talk_and_part(Node& a, Node& b, const std::string& via) {
    ASSERT_TRUE(e2e::wait_until([&] { return a.online() && b.online(); }));
    auto answer = a.post("connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1BBB"}, {"via", via}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "{\"session\":0}");
    ASSERT_TRUE(e2e::wait_until([&] { return session_state(a.state(), 0) == "Connected"; }, 30s));
    int b_slot = -1;
    ASSERT_TRUE(e2e::wait_until([&] {
        const json s = b.state();
        b_slot = occupied_slot(s);
        return b_slot >= 0 && session_state(s, b_slot) == "Connected";
    }, 30s));
    EXPECT_EQ(b.state()["sessions"][b_slot]["call"], "SP1AAA");
    EXPECT_EQ(b.state()["sessions"][b_slot]["incoming"], true);

    answer = a.post("send", {{"session", "0"}, {"text", "hello from A"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    answer = b.post("send", {{"session", std::to_string(b_slot)}, {"text", "hello from B"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(e2e::wait_until([&] { return session_history_has(b, b_slot, "rx", "hello from A"); }, 30s));
    EXPECT_TRUE(e2e::wait_until([&] { return session_history_has(a, 0, "rx", "hello from B"); }, 30s));
    EXPECT_TRUE(session_history_has(a, 0, "tx", "hello from A"));
    EXPECT_TRUE(session_history_has(b, b_slot, "tx", "hello from B"));
    EXPECT_TRUE(monitor_has(a, "hello from B"));
    EXPECT_TRUE(monitor_has(b, "hello from A"));

    answer = a.post("disconnect", {{"session", "0"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(e2e::wait_until([&] { return occupied_slot(a.state()) < 0 && occupied_slot(b.state()) < 0; }, 30s));
    EXPECT_TRUE(session_history_has(a, 0, "info", "Disconnected from SP1BBB"));
}

class ApiEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "station_test_support is not built";
    }
};

TEST_F(ApiEndToEnd, TwoStationsTalkThroughTheApi) {
    e2e::KissAir air;
    auto a = start_node("SP1AAA", air.port(), false);
    auto b = start_node("SP1BBB", air.port(), false);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(e2e::wait_until([&] { return air.clients() == 2; }));
    talk_and_part(*a, *b, "");
    // Nobody relays on this air: B heard A directly.
    const json heard = b->state()["heard"];
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0]["via"], "");
}

TEST_F(ApiEndToEnd, ADigipeaterRelaysTheSession) {
    e2e::KissAir air;
    auto a = start_node("SP1AAA", air.port(), false);
    auto b = start_node("SP1BBB", air.port(), false);
    auto c = start_node("SP1DIG", air.port(), true);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(e2e::wait_until([&] { return air.clients() == 3; }));
    talk_and_part(*a, *b, "SP1DIG");
    // Every frame of the session went through the digipeater: B heard A
    // only through it, and the digipeater sent what it repeated.
    const json heard = b->state()["heard"];
    bool relayed = false;
    for (const auto& row : heard) {
        if (row["call"] == "SP1AAA") relayed = row["via"] == "SP1DIG*";
    }
    EXPECT_TRUE(relayed) << heard.dump();
    EXPECT_GT(c->state()["tx"].get<int>(), 4);
    EXPECT_EQ(occupied_slot(c->state()), -1);  // the digipeater holds no session itself
}

TEST_F(ApiEndToEnd, SessionsRecoverWhatALossyAirDrops) {
    e2e::KissAir air({.drop_percent = 20, .max_delay_ms = 150, .seed = 7});
    auto a = start_node("SP1AAA", air.port(), false);
    auto b = start_node("SP1BBB", air.port(), false);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(e2e::wait_until([&] { return air.clients() == 2; }));
    talk_and_part(*a, *b, "");
    EXPECT_GT(air.dropped(), 0u);
}

}  // namespace
}  // namespace xrn

// The terminal path against an independent AX.25 stack, driven the way the
// web UI drives it: a real station process (station_test_support) whose TNC
// interface is KISS over TCP into direwolf instance A, and direwolf's own
// connected mode on instance B as the far station, reached through AGW
// (tests/interop). Every frame crosses a real modem and a data-link state
// machine written by someone else; the station is touched only through its
// loopback API.
//
// Each test starts its own direwolf pair (free ports, own folder) and its own
// station profile. On failure the station's state and the tails of both
// direwolf logs are printed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/interop/agw_client.h"
#include "tests/interop/direwolf_pair.h"
#include "xrn-runtime/tests/support/e2e_support.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
using interop::AgwClock;
using interop::AgwMessage;
using nlohmann::json;

const std::string kProgram = std::string(XRN_BINARY_DIR) + "/xrn-runtime/station_test_support";
const std::string kToken = "d1e2f3a4b5c6d7e8f90123456789abcdef0123456789abcdef0123456789abcd";
constexpr const char* kOurCall = "N0XRN";
constexpr const char* kPeerCall = "N0PEER";  // registered on direwolf B through AGW

// A few seconds a step at 9600 bit/s; generous for loaded machines and
// sanitizer builds. Only a failing test waits this long.
constexpr auto kStep = 25s;

// How the station opens the link. direwolf 1.6 ignores an XID command from a
// station it has no connection with, so the station's default (XID first)
// ends its exchange by time-out and falls back to SABM: with the default
// station.conf (T1 5000, N2 10) that takes 11 XID commands, about 55 s; a
// short T1 and few retries keep it to a few seconds. Both run, so that the
// default path is the one proven.
struct ConnectWay {
    const char* name;
    const char* settings;  // station.conf lines
    const char* direwolf_sees;  // direwolf B's own view of the link
    std::chrono::seconds connect_within;
};

void PrintTo(const ConnectWay& way, std::ostream* out) { *out << way.name; }

const ConnectWay kWays[] = {
    {"NegotiatedDefaultTimers", "", "Connected to N0XRN.  (v2.0)", std::chrono::seconds(120)},
    {"NegotiatedShortTimers", "ax25_autonegotiation=true\nax25_modulo_128=true\nt1_ms=2000\nretries=3\n",
     "Connected to N0XRN.  (v2.0)", kStep},
    {"Sabme", "ax25_autonegotiation=false\nax25_modulo_128=true\n", "Connected to N0XRN.  (v2.2)", kStep},
    {"Sabm", "ax25_autonegotiation=false\nax25_modulo_128=false\n", "Connected to N0XRN.  (v2.0)", kStep},
};

class ApiDirewolfInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = interop::direwolf_missing_reason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << "station_test_support is not built: " << kProgram;
        auto started = interop::direwolf_pair_start();
        ASSERT_TRUE(started.has_value()) << started.error();
        pair = std::move(*started);
        ASSERT_TRUE(interop::agw_open(peer, pair->info.b_agw).has_value());
        auto registered = interop::agw_register(peer, kPeerCall, AgwClock::now() + kStep);
        ASSERT_TRUE(registered.has_value()) << registered.error();
    }

    void TearDown() override {
        if (HasFailure() && pair) {
            std::string inbox;
            for (const auto& m : peer.inbox)
                inbox += std::string("  ") + m.kind + " " + m.call_from + ">" + m.call_to + " " + m.text() + "\n";
            ADD_FAILURE() << "station state:\n"
                          << (station.port() ? state().dump() : std::string("(not started)"))
                          << "\nAGW messages not taken:\n" << inbox << "direwolf A:\n" << pair->log_tail('a')
                          << "\ndirewolf B:\n" << pair->log_tail('b');
        }
        if (station.port()) {
            EXPECT_EQ(station.stop(), 0) << "the station did not stop cleanly";
        }
        if (!folder.empty()) e2e::remove_tree(folder);
        pair.reset();
    }

    void start_station(const std::string& settings, const std::string& web_settings = "") {
        folder = e2e::make_temp_folder("xrn-api-direwolf");
        e2e::write_text_file(folder + "/station.conf",
                             std::string("callsign=") + kOurCall + "\nmyname=Interop\ncheck_updates=false\n"
                             "beacon_enabled=false\ndigipeat_enabled=false\n" + settings +
                             "interface_dw=127.0.0.1:" + std::to_string(pair->info.a_kiss) + ",0\n");
        e2e::write_text_file(folder + "/web.conf", "auth_enabled=false\n" + web_settings);
        ASSERT_TRUE(station.start(kProgram, folder, kToken)) << station.error();
        ASSERT_TRUE(e2e::wait_until([&] {
            const json s = state();
            return s.contains("interfaces") && !s["interfaces"].empty() && s["interfaces"][0]["online"] == true;
        }, kStep)) << "the station did not reach direwolf A's KISS port";
    }

    json state() const {
        auto answer = e2e::api_request(station.port(), "GET", "/api/state", kToken);
        if (!answer || answer->status != 200) return json::object();
        return json::parse(answer->body, nullptr, false);
    }

    json session(int slot) const {
        const json s = state();
        if (!s.contains("sessions")) return json::object();
        return s["sessions"][slot];
    }

    std::pair<int, std::string> post(const std::string& command,
                                     const std::vector<std::pair<std::string, std::string>>& fields) const {
        auto answer = e2e::api_request(station.port(), "POST", "/api/" + command, kToken, e2e::form_encode(fields));
        if (!answer) return {0, "no answer"};
        return {answer->status, answer->body};
    }

    bool history_has(int slot, const std::string& kind, const std::string& text) const {
        const json s = session(slot);
        if (!s.contains("history")) return false;
        for (const auto& entry : s["history"])
            if (entry["kind"] == kind && entry["text"] == text) return true;
        return false;
    }

    std::vector<std::string> history_of_kind(int slot, const std::string& kind) const {
        std::vector<std::string> out;
        const json s = session(slot);
        if (!s.contains("history")) return out;
        for (const auto& entry : s["history"])
            if (entry["kind"] == kind) out.push_back(entry["text"].get<std::string>());
        return out;
    }

    std::optional<AgwMessage> peer_wait(char kind, AgwClock::duration within = kStep) {
        return interop::agw_take(peer, interop::agw_kind_is(kind), AgwClock::now() + within);
    }

    // The data direwolf hands the peer, collected until it holds `want`.
    std::string peer_data_until(const std::string& want) {
        std::string got;
        const auto deadline = AgwClock::now() + kStep;
        while (got.find(want) == std::string::npos) {
            auto m = interop::agw_take(peer, interop::agw_kind_is('D'), deadline);
            if (!m) break;
            got += m->text();
        }
        return got;
    }

    // Text both ways on a connected slot, everything acknowledged at the end.
    // `before` is what the station itself sends first (its reply to a caller
    // while the operator is away).
    void talk(int slot, const std::string& before = "") {
        auto [status, body] = post("send", {{"session", std::to_string(slot)}, {"text", "hello from the station"}});
        ASSERT_EQ(status, 200) << body;
        EXPECT_EQ(body, "{\"ok\":true}");
        // The station ends every line it sends with a carriage return.
        const std::string got = peer_data_until("hello from the station\r");
        EXPECT_EQ(got, before + "hello from the station\r");
        // The snapshot is published every 500 ms, so the entry shows a little later.
        EXPECT_TRUE(e2e::wait_until([&] { return history_has(slot, "tx", "hello from the station"); }, kStep));

        const std::string reply = "hello from direwolf\r73 de N0PEER\r";
        ASSERT_TRUE(interop::agw_send_data(peer, kPeerCall, kOurCall,
                                           std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()))
                        .has_value());
        EXPECT_TRUE(e2e::wait_until([&] { return history_has(slot, "rx", "73 de N0PEER"); }, kStep));
        EXPECT_TRUE(history_has(slot, "rx", "hello from direwolf"));

        // Nothing left unacknowledged on either side before anyone leaves.
        EXPECT_TRUE(e2e::wait_until([&] { return session(slot)["queued"] == 0; }, kStep));
        EXPECT_TRUE(e2e::wait_until([&] {
            auto n = interop::agw_outstanding(peer, kPeerCall, kOurCall, AgwClock::now() + kStep);
            return n && *n == 0;
        }, kStep)) << "the station did not acknowledge all of direwolf's frames";
    }

    // Neither side saw an error, a protocol reject or a link that gave up.
    void expect_clean_ending(int slot) {
        EXPECT_EQ(history_of_kind(slot, "error"), std::vector<std::string>{});
        const std::string b = pair->log_text('b');
        for (const char* bad : {"FRMR", "Retry count exceeded", "DM res"})
            EXPECT_EQ(b.find(bad), std::string::npos) << "direwolf B logged " << bad;
    }

    e2e::StationProcess station;
    std::string folder;
    std::unique_ptr<interop::DirewolfPair> pair;
    interop::AgwClient peer;
};

class ApiDirewolfInteropConnect : public ApiDirewolfInterop,
                                  public ::testing::WithParamInterface<ConnectWay> {};

TEST_P(ApiDirewolfInteropConnect, StationConnectsTalksAndDisconnects) {
    const ConnectWay& way = GetParam();
    start_station(way.settings);
    if (HasFatalFailure()) return;

    const auto asked = AgwClock::now();
    auto [status, body] = post("connect", {{"interface", "0"}, {"session", "0"}, {"call", kPeerCall}, {"via", ""}});
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(body, "{\"session\":0}");

    auto connected = peer_wait('C', way.connect_within);
    ASSERT_TRUE(connected.has_value()) << "direwolf reported no connection";
    const auto at_peer = AgwClock::now();
    EXPECT_EQ(connected->call_from, kOurCall);
    EXPECT_NE(connected->text().find("CONNECTED"), std::string::npos) << connected->text();
    ASSERT_TRUE(e2e::wait_until([&] { return session(0)["state"] == "Connected"; }, kStep));
    // The state is published every 500 ms, so that figure is up to 0.5 s late.
    const auto ms = [&](AgwClock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - asked).count();
    };
    std::printf("%s: connect to direwolf's CONNECTED %lld ms, to state Connected %lld ms\n", way.name,
                static_cast<long long>(ms(at_peer)), static_cast<long long>(ms(AgwClock::now())));
    const json s = session(0);
    EXPECT_EQ(s["call"], kPeerCall);
    EXPECT_EQ(s["incoming"], false);
    EXPECT_TRUE(history_has(0, "info", std::string("Connected to ") + kPeerCall));
    EXPECT_NE(pair->log_text('b').find(way.direwolf_sees), std::string::npos);

    talk(0);
    if (HasFatalFailure()) return;

    std::tie(status, body) = post("disconnect", {{"session", "0"}});
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(body, "{\"ok\":true}");
    auto gone = peer_wait('d');
    ASSERT_TRUE(gone.has_value()) << "direwolf did not report the disconnection";
    EXPECT_NE(gone->text().find("DISCONNECTED"), std::string::npos) << gone->text();
    EXPECT_TRUE(e2e::wait_until([&] { return session(0)["state"] == "Idle"; }, kStep));
    EXPECT_TRUE(history_has(0, "info", std::string("Disconnected from ") + kPeerCall));
    expect_clean_ending(0);
}

INSTANTIATE_TEST_SUITE_P(Ways, ApiDirewolfInteropConnect, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

// direwolf calls the station: the session lands in a terminal slot marked
// incoming, the operator answers through the API, and direwolf hangs up.
TEST_F(ApiDirewolfInterop, DirewolfConnectsOperatorAnswersDirewolfHangsUp) {
    // The operator is marked away ("dnd"), so the station greets the caller
    // with its absence notice; no welcome text.
    start_station("welcome_enabled=false\ngoodbye_enabled=false\n", "presence_mode=dnd\nabsence_profile=2\n");
    if (HasFatalFailure()) return;

    ASSERT_TRUE(interop::agw_connect(peer, kPeerCall, kOurCall).has_value());
    auto connected = peer_wait('C');
    ASSERT_TRUE(connected.has_value()) << "direwolf reported no connection";
    EXPECT_NE(connected->text().find("CONNECTED"), std::string::npos) << connected->text();
    int slot = -1;
    ASSERT_TRUE(e2e::wait_until([&] {
        const json s = state();
        if (!s.contains("sessions")) return false;
        for (int i = 0; i < 8; ++i)
            if (s["sessions"][i]["state"] == "Connected") slot = i;
        return slot >= 0;
    }, kStep));
    const json s = session(slot);
    EXPECT_EQ(s["call"], kPeerCall);
    EXPECT_EQ(s["incoming"], true);

    talk(slot, "Operator jest nieobecny. Dost\u0119pne komendy: /mh, /info, /ports.\r");
    if (HasFatalFailure()) return;

    ASSERT_TRUE(interop::agw_disconnect(peer, kPeerCall, kOurCall).has_value());
    auto gone = peer_wait('d');
    ASSERT_TRUE(gone.has_value()) << "direwolf did not report the disconnection";
    EXPECT_NE(gone->text().find("DISCONNECTED"), std::string::npos) << gone->text();
    EXPECT_TRUE(e2e::wait_until([&] { return session(slot)["state"] == "Idle"; }, kStep));
    EXPECT_TRUE(history_has(slot, "info", std::string("Disconnected from ") + kPeerCall));
    expect_clean_ending(slot);
}

}  // namespace
}  // namespace xrn

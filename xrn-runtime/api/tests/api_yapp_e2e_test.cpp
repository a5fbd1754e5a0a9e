// A file sent with YAPP end to end: the upload route of one station process
// (fields in the query, the file as the body), the offer accepted through the
// other station's API, the file listed there and downloaded again byte for
// byte. Both processes meet on one KISS "air".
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
const std::string kToken = "yapp0123456789abcdef0123456789abcdef0123456789abcdef0123456789a";

using Node = e2e::StationNode;

std::unique_ptr<Node> start_node(const std::string& callsign, std::uint16_t air_port) {
    return e2e::start_station_node(kProgram, "xrn-yapp-e2e", callsign,
                                   "callsign=" + callsign + "\nbeacon_enabled=false\nt1_ms=1500\nyapp_enabled=true\n"
                                   "interface_air=127.0.0.1:" + std::to_string(air_port) + ",0,10\n",
                                   kToken);
}

json session(const Node& node, int slot) {
    const json state = node.state();
    return state.contains("sessions") ? state["sessions"][slot] : json::object();
}

bool history_has(const json& session, const std::string& needle) {
    if (!session.contains("history")) return false;
    for (const auto& entry : session["history"]) {
        if (entry["text"].get<std::string>().find(needle) != std::string::npos) return true;
    }
    return false;
}

// The first connected terminal slot, or -1.
int connected_slot(const Node& node) {
    const json state = node.state();
    if (!state.contains("sessions")) return -1;
    for (int i = 0; i < 8; ++i) {
        if (state["sessions"][i]["state"] == "Connected") return i;
    }
    return -1;
}

class YappEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "station_test_support is not built";
    }
};

TEST_F(YappEndToEnd, UploadedFileArrivesAndDownloadsUnchanged) {
    e2e::KissAir air;
    auto a = start_node("SP1AAA", air.port());
    auto b = start_node("SP1BBB", air.port());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(e2e::wait_until([&] { return a->online() && b->online(); }, 30s));

    auto answer = a->post("connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1BBB"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Once a transfer runs every byte is YAPP traffic: let B's greeting in first.
    ASSERT_TRUE(e2e::wait_until([&] { return history_has(session(*a, 0), "Operator jest nieobecny"); }, 30s));
    int b_slot = -1;
    ASSERT_TRUE(e2e::wait_until([&] { return (b_slot = connected_slot(*b)) >= 0; }, 30s));

    // The route takes bodies beyond the 256 KiB of form requests: this one
    // reaches the command, which refuses the slot without a session.
    answer = a->request("POST", "/api/yapp/send?session=5&name=big.bin", std::string(300 * 1024, 'x'));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"error\":\"Connect a session first\"}");
    answer = a->request("POST", "/api/yapp/send?session=0&name=%zz", "x");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "Bad escape");

    std::string content;
    for (int i = 0; i < 4000; ++i) content.push_back(static_cast<char>((i * 31 + 7) % 256));
    content += std::string("\x05\x01\r\n\0end", 8);
    answer = a->request("POST", "/api/yapp/send?session=0&name=log+%281%29.bin", content);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "{\"ok\":true}");

    ASSERT_TRUE(e2e::wait_until([&] {
        const json s = session(*b, b_slot);
        return s.contains("transfer") && s["transfer"].is_object() && s["transfer"]["confirm"] == true;
    }, 30s));
    answer = b->post("yapp/accept", {{"session", std::to_string(b_slot)}, {"accept", "true"}});
    ASSERT_EQ(answer.status, 200) << answer.body;

    ASSERT_TRUE(e2e::wait_until([&] { return history_has(session(*a, 0), "YAPP sent: log (1).bin"); }, 60s));
    EXPECT_TRUE(e2e::wait_until([&] { return history_has(session(*b, b_slot), "YAPP received: log (1).bin"); }));

    answer = b->post("files", {});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json files = json::parse(answer.body);
    ASSERT_EQ(files["count"], 1) << answer.body;
    EXPECT_EQ(files["files"][0]["name"], "log (1).bin");
    EXPECT_EQ(files["usedBytes"], content.size());

    answer = b->request("GET", "/api/file?name=log%20(1).bin");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(answer.body, content);

    answer = b->post("files/delete", {{"name", "log (1).bin"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(b->request("GET", "/api/file?name=log%20(1).bin").status, 404);
}

}  // namespace
}  // namespace xrn

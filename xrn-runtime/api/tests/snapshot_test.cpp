// The state snapshot: the exact text of an empty station, the member order,
// what the sections show, and that a render reusing its cache gives the same
// bytes as a fresh one whatever changed in between.
#include "xrn-runtime/api/snapshot.h"

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "xrn-runtime/base/unix_time.h"
#include "xrn-runtime/station/update_check.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using nlohmann::ordered_json;
using testing::make_test_station;

const std::string kConfig = std::string(kStationConfigDefaultText);

std::string idle_slot(int id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"call\":\"\",\"state\":\"Idle\",\"interface\":null,\"incoming\":false,\"txAcked\":0,"
           "\"queued\":0,\"history\":[],\"transfer\":null}";
}

TEST(Snapshot, EmptyStationByteForByte) {
    auto test = make_test_station(kConfig);
    ASSERT_TRUE(test);
    const Station& station = *test->station;
    ASSERT_EQ(station.monitor.entries.size(), 1u);
    const std::string started = station.monitor.entries[0].text;  // "HH:MM:SS Station started"
    ASSERT_EQ(started.substr(8), " Station started");

    std::string sessions;
    for (int i = 0; i < 8; ++i) sessions += (i ? "," : "") + idle_slot(i);
    const std::string expected =
        "{\"callsign\":\"\",\"operator\":\"\",\"uptime\":0,\"rx\":0,\"tx\":0,\"stopping\":false,\"update\":null,"
        "\"sessions\":[" + sessions + "],"
        "\"interfaces\":[{\"id\":0,\"name\":\"default\",\"description\":\"\",\"endpoint\":\"127.0.0.1:8001\","
        "\"enabled\":true,\"online\":false,\"queuedFrames\":0,\"writtenFrames\":0,\"invalidFrames\":0,"
        "\"proxyPort\":0,\"proxyClients\":0,\"error\":\"\"}],"
        "\"monitor\":[{\"id\":1,\"kind\":\"info\",\"text\":\"" + started + "\"}],"
        "\"notificationSounds\":[],\"notifications\":[],\"heard\":[],\"mail\":[],\"locator\":\"\","
        "\"mailAnnouncements\":[],\"mailboxEnabled\":false,\"mailboxSessions\":0,\"yappEnabled\":false}";
    EXPECT_EQ(render_snapshot(station), expected);
}

TEST(Snapshot, MembersInOrderAndSectionsShowTheStation) {
    auto test = make_test_station(
        "callsign=n0call-3\nmyname=Ann\nlocator=JO91\nmailbox_enabled=true\nmailbox_callsign=N0CALL-1\n"
        "yapp_enabled=true\ncheck_updates=false\ninterface_vhf=127.0.0.1:8001,0,10\ninterface_hf=127.0.0.1:8002,0,20\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    update_result_set(*station.update_status, "{\"version\":\"9.9.9\"}");  // ignored: checks are off
    station.rx_frames = 12;
    station.tx_frames = 3;
    Ax25Session session{};
    session.peer = Callsign{"SP1ABC", 0};
    session.state = SessionState::Connected;
    session.interface = 1;
    station.terminal_sessions.slots[5] = session;
    station.mailbox_sessions->slots[2] = session;
    station.mailbox.messages.push_back({3, Callsign{"A1A", 0}, Callsign{"N0CALL", 3}, 100, false,
                                        MailboxMessageKind::P, "first", "x"});
    station.mailbox.messages.push_back({9, Callsign{"B2B", 0}, Callsign{"N0CALL", 3}, 200, true,
                                        MailboxMessageKind::T, "last", "y"});
    station.notification_sounds.push_back({4, 2});
    test->advance(std::chrono::milliseconds(2999));

    const auto doc = ordered_json::parse(render_snapshot(station));
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"callsign", "operator", "uptime", "rx", "tx", "stopping", "update",
                                              "sessions", "interfaces", "monitor", "notificationSounds",
                                              "notifications", "heard", "mail", "locator", "mailAnnouncements",
                                              "mailboxEnabled", "mailboxSessions", "yappEnabled"}));
    EXPECT_EQ(doc["callsign"], "N0CALL-3");
    EXPECT_EQ(doc["operator"], "Ann");
    EXPECT_EQ(doc["uptime"], 2);
    EXPECT_EQ(doc["rx"], 12);
    EXPECT_EQ(doc["tx"], 3);
    EXPECT_TRUE(doc["update"].is_null());
    ASSERT_EQ(doc["sessions"].size(), 8u);
    EXPECT_EQ(doc["sessions"][5]["id"], 5);
    EXPECT_EQ(doc["sessions"][5]["call"], "SP1ABC");
    EXPECT_EQ(doc["sessions"][5]["state"], "Connected");
    EXPECT_EQ(doc["sessions"][4]["state"], "Idle");
    ASSERT_EQ(doc["interfaces"].size(), 2u);
    EXPECT_EQ(doc["interfaces"][1]["name"], "hf");
    EXPECT_EQ(doc["notificationSounds"][0], (ordered_json{{"id", 4}, {"count", 2}}));
    ASSERT_EQ(doc["mail"].size(), 2u);
    EXPECT_EQ(doc["mail"][0]["id"], 9);  // the message stored last comes first
    EXPECT_EQ(doc["mail"][0]["kind"], "T");
    EXPECT_EQ(doc["locator"], "JO91");
    EXPECT_EQ(doc["mailboxEnabled"], true);
    EXPECT_EQ(doc["mailboxSessions"], 1);
    EXPECT_EQ(doc["yappEnabled"], true);

    station.config.check_updates = true;
    EXPECT_EQ(ordered_json::parse(render_snapshot(station))["update"]["version"], "9.9.9");
}

TEST(Snapshot, MailAnnouncementsOlderThanHalfAnHourAreLeftOut) {
    auto test = make_test_station(kConfig);
    ASSERT_TRUE(test);
    Station& station = *test->station;
    test->advance(std::chrono::minutes(40));
    const std::uint64_t now = now_ms(station);
    station.mail_announcements.push_back({Callsign{"BBS", 1}, "vhf", {Callsign{"RELAY", 0}}, now - 1000});
    station.mail_announcements.push_back({Callsign{"OLD", 0}, "vhf", {}, now - 1800000});
    EXPECT_EQ(ordered_json::parse(render_snapshot(station))["mailAnnouncements"].dump(),
              "[{\"call\":\"BBS-1\",\"interface\":\"vhf\",\"via\":\"RELAY\"}]");
}

Ax25Frame heard_frame(const char* source, const char* info) {
    Ax25Frame f;
    f.source = Callsign{source, 0};
    f.destination = Callsign{"CQ", 0};
    f.digipeaters = {{Callsign{"RELAY", 0}, true}};
    f.control = 0x03;
    f.pid_present = true;
    f.pid = 0xF0;
    f.information.assign(info, info + std::strlen(info));
    return f;
}

// Every change a store can see, followed by a cached and a fresh render.
TEST(Snapshot, CachedRenderMatchesFreshRenderAfterEveryChange) {
    auto test = make_test_station("callsign=N0CALL\nmailbox_enabled=true\nmailbox_callsign=N0CALL-1\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    SnapshotCache cache;
    const Callsign own{"N0CALL", 0};
    std::uint64_t unix_now = 1700000000;

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing", [] {}},
        {"monitor line", [&] { history_push(station.monitor, "rx", "12:00:00 [vhf] a > b"); }},
        {"session text", [&] { history_append_rx_bytes(station.session_histories[2], "hello\rpart"); }},
        {"pending grows", [&] { history_append_rx_bytes(station.session_histories[2], "ial \"q\""); }},
        {"clear", [&] { history_clear(station.session_histories[2]); }},
        {"heard A", [&] { mheard_record(station.mheard, heard_frame("AA1", "x\ry"), 0, 0, own, now_ms(station), unix_now); }},
        {"heard B", [&] { mheard_record(station.mheard, heard_frame("BB2", "z"), 0, 0, own, now_ms(station), unix_now); }},
        {"clock", [&] { test->advance(std::chrono::seconds(7)); }},
        {"heard A again", [&] { mheard_record(station.mheard, heard_frame("AA1", "w"), 0, 0, own, now_ms(station), unix_now + 9); }},
        {"heard pruned", [&] { station.mheard.pop_back(); }},
        {"mail stored", [&] {
             station.mailbox.messages.push_back({1, own, own, 5, false, MailboxMessageKind::P, "s", "b"});
             station.mailbox.messages.push_back({2, own, own, 6, false, MailboxMessageKind::B, "s2", "b2"});
         }},
        {"mail read", [&] { station.mailbox.messages[0].read = true; }},
        {"mail deleted", [&] { station.mailbox.messages.erase(station.mailbox.messages.begin()); }},
        {"mail body edited", [&] { station.mailbox.messages[0].body = "other"; }},
        {"notification", [&] { station.notifications.push_back({1, 5, NotificationKind::mailbox, "t", "b", 1}); }},
        {"stopping", [&] { station.stopping = true; }},
        {"monitor replaced", [&] { station.monitor = History{}; }},
    };
    for (const auto& [name, change] : steps) {
        change();
        const std::string cached = render_snapshot(station, cache);
        EXPECT_EQ(cached, render_snapshot(station)) << "after: " << name;
        EXPECT_EQ(render_snapshot(station, cache), cached) << "second cached render after: " << name;
    }
    // The cut rows put together are the MHeard record form itself.
    ASSERT_FALSE(station.mheard.empty());
    ordered_json rows = ordered_json::array();
    for (const auto& entry : station.mheard) {
        rows.push_back(ordered_json::parse(mheard_entry_json(entry, unix_time_now(), now_ms(station))));
    }
    EXPECT_EQ(ordered_json::parse(render_snapshot(station, cache))["heard"], rows);
}

}  // namespace
}  // namespace xrn

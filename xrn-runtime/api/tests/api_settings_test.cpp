// Web settings, presence, test notifications and the autostart request on
// in-process stations. web.conf lives in the station's temporary folder;
// the desktop shell is a plain desktop event channel the test reads (and,
// for autostart, a thread that answers like the shell would, or does not).
#include "xrn-runtime/api/api_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/api/snapshot.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/tests/support/e2e_support.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::answer_of;
using testing::make_test_station;
using testing::run_command;
using testing::TestStation;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kOk = "{\"ok\":true}";

// Binary mode keeps the line ends as they are, so two reads can be compared byte for byte. A file
// that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no text given, no file is written here and the station runs on defaults. Otherwise the file
// is in place before the first command reads it.
std::unique_ptr<TestStation> station_with_web(const std::string& web_text = {}) {
    auto test = make_test_station("callsign=N0CALL\n");
    if (test && !web_text.empty()) e2e::write_text_file(test->station->web_config_path, web_text);
    return test;
}

// A desktop shell: the receiving end of the station's event channel.
Receiver<DesktopEvent> attach_desktop(Station& station, std::size_t capacity = kDesktopEventCapacity) {
    // The caller must keep the receiver for as long as the shell should seem to be there; dropping
    // it closes the channel. A second call replaces the station's sender and so cuts off the
    // earlier shell.
    auto [sender, receiver] = make_channel<DesktopEvent>(capacity);
    station.desktop_events = std::move(sender);
    // A name from a structured binding is not moved implicitly on return, so the std::move is
    // needed.
    return std::move(receiver);
}

TEST(ApiWebSettings, DetailsFromTheFile) {
    auto test = station_with_web();
    ASSERT_TRUE(test);
    const std::string path = test->station->web_config_path;
    // These are the defaults when there is no web.conf. The path goes through the JSON writer
    // because a Windows path has backslashes that must be escaped.
    EXPECT_EQ(answer_of(run_command(*test->station, "web/details")),
              "{\"runtime\":\"desktop\",\"webPanel\":false,\"presenceMode\":\"auto\",\"presenceBarEnabled\":false,"
              "\"absenceProfile\":2,\"heartbeatTimeout\":90,\"statisticsEnabled\":false,"
              "\"statisticsRetentionDays\":\"continuous\",\"path\":" + json(path).dump() + "}");
    EXPECT_FALSE(std::filesystem::exists(path));  // reading never writes

    // The file mixes settings that the reply shows with two it must leave out, the token path and
    // the MQTT user name. The time-out of 5 is below what is accepted and comes back as 15.
    e2e::write_text_file(path, "token_file=/secret/token\nmqtt_username=op\npresence_mode=dnd\n"
                               "presence_bar_enabled=true\nheartbeat_timeout=5\nstatistics_retention_days=30\n");
    const auto details = run_command(*test->station, "web/details");
    ASSERT_TRUE(details) << details.error();
    const json d = json::parse(details->body);
    EXPECT_EQ(d["presenceMode"], "dnd");
    EXPECT_EQ(d["presenceBarEnabled"], true);
    EXPECT_EQ(d["heartbeatTimeout"], 15);
    EXPECT_EQ(d["statisticsRetentionDays"], "30");
    EXPECT_EQ(details->body.find("secret"), std::string::npos);
    // The quotes are part of the search: the bare letters "op" also occur in "desktop", which the
    // reply contains.
    EXPECT_EQ(details->body.find("\"op\""), std::string::npos);

    // A bad file is reported as the reader words it, by every command that reads it.
    e2e::write_text_file(path, "# comment\nbogus=1\n");
    const std::string error = "error: " + path + ":2: unknown web setting bogus";
    EXPECT_EQ(answer_of(run_command(*test->station, "web/details")), error);
    // The fields are valid here, so the error can come only from reading the file.
    EXPECT_EQ(answer_of(run_command(*test->station, "preferences/save",
                                    {{"statistics_enabled", "true"}, {"statistics_retention_days", "30"}})),
              error);
    EXPECT_EQ(answer_of(run_command(*test->station, "presence/mode", {{"mode", "always"}})), error);
    // "always" is a valid mode, yet the station keeps "auto": the mode in memory must not change
    // when the file cannot be read.
    EXPECT_EQ(test->station->presence_mode, "auto");
}

TEST(ApiWebSettings, PreferencesSave) {
    // These two settings have nothing to do with the preferences. They are there to show that a
    // save carries over what it does not change.
    auto test = station_with_web("token_file=tokens/api.token\nmqtt_broker=broker:1883\n");
    ASSERT_TRUE(test);
    const std::string path = test->station->web_config_path;
    const std::string before = read_text(path);

    struct Case {
        const char* what;
        Fields fields;
        std::string answer;
    };
    // The switch takes just the lower-case words and is checked before the retention, as the rows
    // show. A plain number is not enough for the retention: 14 is refused, while 30 is used as the
    // good value in the first two rows.
    const std::vector<Case> refused = {
        {"switch upper case", {{"statistics_enabled", "True"}, {"statistics_retention_days", "30"}},
         "error: Invalid statistics setting"},
        {"switch missing", {{"statistics_retention_days", "30"}}, "error: Invalid statistics setting"},
        {"14 days", {{"statistics_enabled", "true"}, {"statistics_retention_days", "14"}},
         "error: Invalid statistics retention"},
        {"not a number", {{"statistics_enabled", "true"}, {"statistics_retention_days", "week"}},
         "error: Invalid statistics retention"},
        {"negative", {{"statistics_enabled", "true"}, {"statistics_retention_days", "-7"}},
         "error: Invalid statistics retention"},
        {"empty", {{"statistics_enabled", "true"}}, "error: Invalid statistics retention"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(answer_of(run_command(*test->station, "preferences/save", c.fields)), c.answer) << c.what;
    }
    // Byte for byte the same, so a refused save does not even rewrite the file with equal values.
    EXPECT_EQ(read_text(path), before);

    // The plus sign is accepted and not kept: "+90" is stored as 90.
    ASSERT_EQ(answer_of(run_command(*test->station, "preferences/save",
                                    {{"statistics_enabled", "true"}, {"statistics_retention_days", "+90"}})),
              kOk);
    auto web = parse_web_config(path);
    ASSERT_TRUE(web) << web.error();
    EXPECT_TRUE(web->statistics_enabled);
    EXPECT_EQ(web->statistics_retention_days, 90u);
    EXPECT_EQ(web->token_file, "tokens/api.token");  // the rest of the file is kept
    EXPECT_EQ(web->mqtt_broker, "broker:1883");
    // Cutting four characters removes "conf" and leaves the dot, so web.conf becomes web.bak. That
    // file must hold the text from before the save.
    EXPECT_EQ(read_text(path.substr(0, path.size() - 4) + "bak"), before);

    // The word "continuous" is the one retention value here that is not a number, and it must come
    // back from web/details as the same word.
    ASSERT_EQ(answer_of(run_command(*test->station, "preferences/save",
                                    {{"statistics_enabled", "false"}, {"statistics_retention_days", "continuous"}})),
              kOk);
    const json d = json::parse(answer_of(run_command(*test->station, "web/details")));
    EXPECT_EQ(d["statisticsEnabled"], false);
    EXPECT_EQ(d["statisticsRetentionDays"], "continuous");
}

TEST(ApiPresence, ModeAndHeartbeat) {
    auto test = station_with_web("heartbeat_timeout=60\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // In "auto" the operator counts as absent until the first heartbeat.
    test->advance(1ms);
    EXPECT_FALSE(station_operator_present(station));
    // The station takes the file's time-out with its next read of web.conf.
    station.heartbeat_timeout = std::chrono::seconds(60);
    EXPECT_EQ(answer_of(run_command(station, "presence/heartbeat")), "{\"ok\":true,\"available\":true}");
    test->advance(60s);
    EXPECT_TRUE(station_operator_present(station));  // exactly the time-out: still present
    test->advance(1ms);
    EXPECT_FALSE(station_operator_present(station));

    // "DND" and "Auto" differ from valid modes in case alone and are still refused, as is an empty
    // mode.
    for (const char* mode : {"DND", "Auto", "", "away"}) {
        EXPECT_EQ(answer_of(run_command(station, "presence/mode", {{"mode", mode}})), "error: Invalid presence mode")
            << mode;
    }
    // The heartbeat ran out just above, at 60 s and 1 ms, so "available" is true because of the
    // mode alone.
    EXPECT_EQ(answer_of(run_command(station, "presence/mode", {{"mode", "always"}})),
              "{\"ok\":true,\"presenceMode\":\"always\",\"available\":true}");
    EXPECT_EQ(answer_of(run_command(station, "presence/heartbeat")), "{\"ok\":true,\"available\":true}");
    EXPECT_EQ(answer_of(run_command(station, "presence/mode", {{"mode", "dnd"}})),
              "{\"ok\":true,\"presenceMode\":\"dnd\",\"available\":false}");
    // In "dnd" a heartbeat does not make the operator available, but it is still noted. The clock
    // has not moved since, which is why the switch back to "auto" below finds the operator
    // present.
    EXPECT_EQ(answer_of(run_command(station, "presence/heartbeat")), "{\"ok\":true,\"available\":false}");
    auto web = parse_web_config(station.web_config_path);
    ASSERT_TRUE(web) << web.error();
    EXPECT_EQ(web->presence_mode, "dnd");
    // Saving the mode must keep the time-out that the file started with.
    EXPECT_EQ(web->heartbeat_timeout, 60u);
    EXPECT_EQ(answer_of(run_command(station, "presence/mode", {{"mode", "auto"}})),
              "{\"ok\":true,\"presenceMode\":\"auto\",\"available\":true}");  // the heartbeat is recent

    // A save that fails leaves the station's mode as it was.
    std::filesystem::remove(station.web_config_path);
    // A folder that is not empty now stands where the file should be, so web.conf can be neither
    // read nor replaced and the command has to fail.
    std::filesystem::create_directories(station.web_config_path + "/blocked");
    EXPECT_FALSE(run_command(station, "presence/mode", {{"mode", "dnd"}}).has_value());
    // The mode before the failed command was "auto". Finding it unchanged shows that the new mode
    // is not taken over before the save has worked.
    EXPECT_EQ(station.presence_mode, "auto");
}

TEST(ApiNotificationsTest, InAppEntryIsListed) {
    auto test = station_with_web();
    ASSERT_TRUE(test);
    Station& station = *test->station;
    ASSERT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", "in-app"}})), kOk);
    ASSERT_EQ(station.notifications.size(), 1u);
    // The first entry took id 1, so the counter stands at 2. The test entry asks for no sound,
    // hence the empty sound queue and the 0 in the snapshot.
    EXPECT_EQ(station.next_notification_id, 2u);
    EXPECT_TRUE(station.notification_sounds.empty());
    // The entry is read through the snapshot, to check the fields under the names and in the form
    // that a client receives.
    const json snapshot = json::parse(render_snapshot(station));
    const json& entry = snapshot["notifications"][0];
    EXPECT_EQ(entry["id"], 1);
    EXPECT_EQ(entry["kind"], "critical");
    EXPECT_EQ(entry["sound"], 0);
    EXPECT_EQ(entry["title"], "Test powiadomienia");
    EXPECT_EQ(entry["body"], "To jest test Centrum powiadomień.");
    EXPECT_TRUE(entry["time"].is_number());

    // With the first entry this makes 101, and the list keeps 100. The oldest, id 1, is dropped,
    // which leaves ids 2 to 101.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(run_command(station, "notifications/test", {{"channel", "in-app"}}));
    EXPECT_EQ(station.notifications.size(), 100u);
    EXPECT_EQ(station.notifications.front().id, 2u);
    EXPECT_EQ(station.notifications.back().id, 101u);

    // At the largest value the counter stays where it is instead of wrapping round to 0.
    station.next_notification_id = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(run_command(station, "notifications/test", {{"channel", "in-app"}}));
    EXPECT_EQ(station.next_notification_id, std::numeric_limits<std::uint64_t>::max());
}

TEST(ApiNotificationsTest, DesktopChannels) {
    auto test = station_with_web();
    ASSERT_TRUE(test);
    Station& station = *test->station;
    struct Case {
        const char* channel;
        std::string answer;
    };
    // With no shell attached, the two desktop channels each have their own message. "In-app" with
    // a capital letter and the empty name are unknown channels, not the in-app one.
    const std::vector<Case> without_shell = {
        {"native", "error: Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej"},
        {"sound", "error: Dźwięk systemowy jest dostępny tylko w aplikacji desktopowej"},
        {"In-app", "error: Nieznany kanał testowy powiadomień"},
        {"", "error: Nieznany kanał testowy powiadomień"},
    };
    for (const auto& c : without_shell) {
        EXPECT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", c.channel}})), c.answer)
            << c.channel;
    }

    // The queue has room for two events and nothing is read yet. The native and the first sound
    // test fill it, and the third is refused as busy instead of waiting for room.
    auto desktop = attach_desktop(station, 2);
    // A value other than the starting one shows that the native event below carries the station's
    // next id, although the counter does not move.
    station.next_notification_id = 7;
    ASSERT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", "native"}})), kOk);
    ASSERT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", "sound"}})), kOk);
    EXPECT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", "sound"}})),
              "error: Kolejka powiadomień desktopowych jest zajęta");
    EXPECT_EQ(station.next_notification_id, 7u);  // the native test takes no id
    EXPECT_TRUE(station.notifications.empty());

    // Events come out in the order in which they were sent: first the notification, then the
    // tones.
    auto first = desktop.try_recv();
    ASSERT_TRUE(first);
    const auto* native = std::get_if<DesktopNotificationEvent>(&*first);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->entry.id, 7u);
    EXPECT_EQ(native->entry.kind, NotificationKind::critical);
    EXPECT_EQ(native->entry.body, "To jest test dymka systemowego.");
    EXPECT_EQ(native->entry.sound, 0);
    auto second = desktop.try_recv();
    ASSERT_TRUE(second);
    const auto* tones = std::get_if<DesktopTonesEvent>(&*second);
    ASSERT_NE(tones, nullptr);
    EXPECT_EQ(tones->count, 1);

    // A shell that has gone away counts as none.
    desktop.reset();
    EXPECT_EQ(answer_of(run_command(station, "notifications/test", {{"channel", "native"}})),
              "error: Powiadomienia systemowe są dostępne tylko w aplikacji desktopowej");
}

// A fake shell on its own thread: takes one event and answers an autostart
// request with `answer`, or lets the reply channel go unanswered.
struct FakeShell {
    Receiver<DesktopEvent> events;
    // Left empty, the request is not answered. What happens to the reply channel then depends on
    // keep_reply_open.
    std::optional<AutostartReply> answer;
    bool keep_reply_open = false;  // hold the reply sender without answering
    // Written by the thread, so it may be read only after a join.
    std::optional<AutostartWanted> seen;
    std::thread thread;
    // Keeps the reply sender alive after the thread function has ended. If it stayed in the event,
    // it would be destroyed there and the channel would close.
    Sender<AutostartReply> held;

    void start() {
        // The thread works on this object's members, so they must be set before start(), and the
        // object must not be moved while the thread runs.
        thread = std::thread([this] {
            // The limit lets the thread end by itself when no request arrives; otherwise the join
            // in the destructor could hang.
            auto event = events.recv_for(10s);
            if (!event) return;
            auto* request = std::get_if<DesktopAutostartEvent>(&*event);
            if (!request) return;
            seen = request->wanted;
            if (answer) {
                request->reply.try_send(AutostartReply(*answer));
            } else if (keep_reply_open) {
                held = std::move(request->reply);
            }
        });
    }
    // Destroying a thread that can still be joined ends the program. Joining in the body also
    // comes before the members that the thread uses are destroyed.
    ~FakeShell() {
        if (thread.joinable()) thread.join();
    }
};

TEST(ApiDesktopAutostart, AnsweredByTheShell) {
    auto test = station_with_web();
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // No shell is attached yet, so this shows that the word is checked before the shell is looked
    // for. The next line leaves the field out, which is a valid query and gets as far as the
    // missing shell.
    EXPECT_EQ(answer_of(run_command(station, "desktop/autostart", {{"enabled", "yes"}})),
              "error: Invalid autostart setting");
    EXPECT_EQ(answer_of(run_command(station, "desktop/autostart")), "error: Desktop host unavailable");

    struct Case {
        const char* enabled;
        AutostartReply answer;
        AutostartWanted wanted;
        std::string reply;
    };
    // An empty field asks for the present state, "true" and "false" ask for a change, and
    // "enabled" in the reply is what the shell answered. In the last row the shell refuses, and
    // its own text becomes the error.
    const std::vector<Case> cases = {
        {"", AutostartReply(false), AutostartWanted::query, "{\"enabled\":false,\"available\":true}"},
        {"true", AutostartReply(true), AutostartWanted::on, "{\"enabled\":true,\"available\":true}"},
        {"false", AutostartReply(false), AutostartWanted::off, "{\"enabled\":false,\"available\":true}"},
        {"true", AutostartReply(std::unexpected(std::string("Cannot write autostart entry"))), AutostartWanted::on,
         "error: Cannot write autostart entry"},
    };
    for (const auto& c : cases) {
        // A FakeShell takes one event and its thread then ends, so each row needs a new shell and
        // a new channel.
        FakeShell shell;
        shell.events = attach_desktop(station);
        shell.answer = c.answer;
        shell.start();
        // Through the router, with its full wait: the shell answers long before.
        EXPECT_EQ(answer_of(run_command(station, "desktop/autostart", {{"enabled", c.enabled}})), c.reply)
            << c.enabled;
        // The join makes `seen` ready to read on this thread. The destructor then finds nothing
        // left to join.
        shell.thread.join();
        EXPECT_EQ(shell.seen, c.wanted) << c.enabled;
    }
}

TEST(ApiDesktopAutostart, BusyGoneOrSilentShell) {
    auto test = station_with_web();
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // The handler is called directly here, so that the test can choose how long it waits. The
    // request has no "enabled" field and is therefore a query.
    StationRequest query;
    query.command = "desktop/autostart";

    {
        auto desktop = attach_desktop(station, 1);
        // The tones event takes the single place in the queue, so the autostart request cannot be
        // sent and the answer comes without a wait for the shell.
        ASSERT_EQ(station.desktop_events->try_send(DesktopTonesEvent{1}), SendStatus::sent);
        EXPECT_EQ(answer_of(api_desktop_autostart_waiting(station, query, 10s)),
                  "error: Desktop preferences queue is busy");
        // The station still has a sender, but its channel is closed. That is reported as "did not
        // respond", unlike a station without a channel, which answers "Desktop host unavailable".
        desktop.reset();
        EXPECT_EQ(answer_of(api_desktop_autostart_waiting(station, query, 10s)),
                  "error: Desktop host did not respond");
    }
    {
        // The shell takes the request and drops it: no need to sit out the wait.
        FakeShell shell;
        shell.events = attach_desktop(station);
        // Neither `answer` nor keep_reply_open is set, so the event is destroyed when the thread
        // function returns, and the reply sender goes with it.
        shell.start();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(answer_of(api_desktop_autostart_waiting(station, query, 10s)),
                  "error: Desktop host did not respond");
        // The allowed wait is 10 s. Returning in under 9 s shows that the closed reply channel
        // ended the wait, not the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
    }
    {
        // The shell holds the request without answering: the wait runs out.
        FakeShell shell;
        shell.events = attach_desktop(station);
        // The sender moves into `held` and lives until the end of this block, so the channel stays
        // open and the 50 ms limit is what ends the wait.
        shell.keep_reply_open = true;
        shell.start();
        EXPECT_EQ(answer_of(api_desktop_autostart_waiting(station, query, 50ms)),
                  "error: Desktop host did not respond");
    }
}

}  // namespace
}  // namespace xrn

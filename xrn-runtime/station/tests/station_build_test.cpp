// Building a station from profile folders: the YAPP folder rule, a station
// without a callsign, interfaces and both session tables, the start's clock
// values, its failures, and the MHeard save that must not hammer a failing
// disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// Covers three branches of the rule: an empty or blank setting falls back to "files"; a setting
// whose last folder is already "XRN YAPP" in whatever letter case is kept as typed; otherwise that
// folder is appended. A trailing slash makes no difference, so "Radio/" and "Radio" end in the
// same place.
TEST(StationYappFolder, FollowsTheFolderRule) {
    struct Case {
        const char* configured;
        const char* expected;  // relative to the profile folder unless absolute
    };
    const Case cases[] = {
        {"", "files"},
        {"   ", "files"},
        {"Radio", "Radio/XRN YAPP"},
        {"Radio/", "Radio/XRN YAPP"},
        {"Radio/XRN YAPP", "Radio/XRN YAPP"},
        {"Radio/xrn yapp", "Radio/xrn yapp"},
        {"/srv/Xrn Yapp", "/srv/Xrn Yapp"},
        {"/srv/radio", "/srv/radio/XRN YAPP"},
    };
    for (const auto& c : cases) {
        // Relative expectations are anchored at the folder holding station.conf, so "Radio/XRN
        // YAPP" becomes "/profile/Radio/XRN YAPP", while "/srv/radio/XRN YAPP" stays as written.
        // The look at the first character needs a non-empty expected value in each row.
        const std::string want = c.expected[0] == '/' ? c.expected : std::string("/profile/") + c.expected;
        // Normalising both sides is purely textual, so a doubled or redundant separator cannot
        // fail a case and none of these folders has to exist.
        EXPECT_EQ(std::filesystem::path(station_yapp_folder("/profile/station.conf", c.configured)).lexically_normal(),
                  std::filesystem::path(want).lexically_normal())
            << "'" << c.configured << "'";
    }
}

// The configuration names the interfaces in the order second, first, to show that the station's
// order does not follow the file's. Settings left out of the text, such as the packet length, are
// checked at their defaults.
TEST(StationBuild, BuildsFromAProfileFolder) {
    TempDir dir;
    auto station = build(dir,
                         "callsign=SP5ABC-1\n"
                         "beacon_seconds=600\n"
                         "yapp_download_dir=Radio\n"
                         "interface_second=127.0.0.1:9,3,20\n"
                         "interface_first=127.0.0.1:8,5,10,true,Main TNC\n");
    ASSERT_TRUE(station);
    EXPECT_EQ(station->terminal_sessions.local_callsign, call("SP5ABC-1"));
    EXPECT_FALSE(station->mailbox_sessions.has_value());
    // The size is asserted, not merely expected, because the lines below index both elements.
    ASSERT_EQ(station->interfaces.size(), 2u);
    EXPECT_EQ(station->interfaces[0].name, "first");
    EXPECT_EQ(station->interfaces[0].description, "Main TNC");
    EXPECT_EQ(station->interfaces[1].name, "second");
    // The session table keeps its interfaces in the same order as the station, so one index must
    // mean the same interface in both: index 0 is "first" with KISS port 5, index 1 is "second"
    // with port 3. If the two orders drifted apart, frames would be matched with the wrong TNC.
    EXPECT_EQ(station->terminal_sessions.interfaces[0].kiss_port, 5);
    EXPECT_EQ(station->terminal_sessions.interfaces[1].kiss_port, 3);
    EXPECT_EQ(station->terminal_sessions.paclen, 128u);
    // A next attempt at 0 is already due when the station's clock starts, so the first poll may
    // open the TNC without a wait. Building alone must leave the connection empty.
    EXPECT_EQ(station->interfaces[0].connector.next_attempt_ms, 0u);
    EXPECT_FALSE(station->interfaces[0].connection.has_value());

    // The configured "Radio" passes through the folder rule tested above. The directory must exist
    // after the build, although this test does not create it.
    EXPECT_EQ(station->yapp_folder, dir.file("Radio/XRN YAPP"));
    EXPECT_TRUE(std::filesystem::is_directory(station->yapp_folder));
    EXPECT_EQ(station->web_config_path, dir.file("web.conf"));
    EXPECT_EQ(station->mheard_path, dir.file("mheard.dat"));
    // The first mail beacon is due 300000 ms, or five minutes, after the start; beacon_seconds=600
    // would have given 600000.
    EXPECT_EQ(station->next_mail_beacon_ms, 300000u);
    EXPECT_EQ(station->announced_mail_id, 0u);
    EXPECT_EQ(station->next_notification_id, 1u);
    EXPECT_EQ(station->presence_mode, "auto");
    // Until the first heartbeat the operator counts as absent.
    EXPECT_FALSE(station_operator_present(*station));
    // Calling back() on an empty container is undefined, so the test has to stop here if the
    // monitor has no line. Only the end of the text is compared below, which leaves the part
    // before it free to vary.
    ASSERT_FALSE(station->monitor.entries.empty());
    EXPECT_TRUE(station->monitor.entries.back().text.ends_with(" Station started"));
    EXPECT_EQ(station->monitor.entries.back().kind, "info");
}

TEST(StationBuild, MailboxTableOnlyWhenTheMailboxIsEnabled) {
    TempDir dir;
    // accept_incoming=false is set on purpose: it must close the terminal table alone, while the
    // mailbox table goes on accepting calls. The limits differ too, with 2 incoming sessions for
    // the mailbox and 8 for the terminal.
    auto with = build(dir, "callsign=SP5ABC\nmailbox_callsign=SP5ABC-2\nmailbox_enabled=true\naccept_incoming=false\n");
    ASSERT_TRUE(with && with->mailbox_sessions);
    EXPECT_EQ(with->mailbox_sessions->local_callsign, call("SP5ABC-2"));
    EXPECT_EQ(with->mailbox_sessions->max_incoming, 2u);
    EXPECT_TRUE(with->mailbox_sessions->accept_incoming);
    EXPECT_FALSE(with->terminal_sessions.accept_incoming);
    EXPECT_EQ(with->terminal_sessions.max_incoming, 8u);

    TempDir other;
    // A mailbox callsign by itself must not create the table; the enabled flag decides.
    auto without = build(other, "callsign=SP5ABC\nmailbox_callsign=SP5ABC-2\nmailbox_enabled=false\n");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->mailbox_sessions.has_value());
}

TEST(StationBuild, WithoutCallsignUsesNocallAndOpensNoTnc) {
    TempDir dir;
    int attempts = 0;
    StationEnvironment environment;
    environment.tnc_opener = [&](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        ++attempts;
        return std::unexpected(io_error(IoErrorKind::ConnectionRefused));
    };
    // Running the body on the calling thread means an attempt would be counted before
    // station_on_tnc_rx returns. With a real thread, a count of 0 could just mean that the worker
    // had not run yet.
    environment.tnc_thread_starter = [](std::string_view, std::function<void()> body) -> std::expected<void, std::string> {
        body();
        return {};
    };
    auto station = build(dir, std::string(kStationConfigDefaultText), environment);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->terminal_sessions.local_callsign, call("NOCALL"));
    // Several cycles are run because an attempt started in one poll is collected in a later one;
    // neither step may happen for NOCALL.
    for (int i = 0; i < 3; ++i) station_on_tnc_rx(*station);
    EXPECT_EQ(attempts, 0);
    EXPECT_FALSE(station->interfaces[0].connector.result.has_value());
}

TEST(StationBuild, FailsOnTheConfigurationAndTheWebSettings) {
    TempDir dir;
    // station_start takes the configuration as text, so station.conf need not exist here;
    // station_build, used further down, reads the file itself and can fail on that as well.
    auto bad_config = station_start(dir.file("station.conf"), "nonsense_key=1\n", "");
    ASSERT_FALSE(bad_config);
    EXPECT_NE(bad_config.error().find("nonsense_key"), std::string::npos) << bad_config.error();

    // The station configuration is valid this time, so the error can only come from the web
    // settings. Its message has to begin with the path of the file at fault, so that the operator
    // knows which one to correct.
    dir.write("web.conf", "presence_mode=sometimes\n");
    auto bad_web = station_start(dir.file("station.conf"), "callsign=SP5ABC\n", dir.file("web.conf"));
    ASSERT_FALSE(bad_web);
    EXPECT_TRUE(bad_web.error().starts_with(dir.file("web.conf") + ":")) << bad_web.error();

    auto missing = station_build(dir.file("absent.conf"), "");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with(dir.file("absent.conf") + ": ")) << missing.error();
}

TEST(StationBuild, WebSettingsAndTakeOver) {
    TempDir dir;
    // web.conf must be written before the build, which reads it from the profile folder.
    dir.write("web.conf", "presence_mode=always\nabsence_profile=3\nheartbeat_timeout=30\n");
    auto station = build(dir, "callsign=SP5ABC\n");
    ASSERT_TRUE(station);
    EXPECT_EQ(station->presence_mode, "always");
    EXPECT_EQ(station->absence_profile, 3);
    EXPECT_EQ(station->heartbeat_timeout, 30s);
    // With "always" the operator counts as present without a heartbeat, unlike the "auto" mode
    // checked in the first build test.
    EXPECT_TRUE(station_operator_present(*station));

    auto [sender, receiver] = make_channel<DesktopEvent>(kDesktopEventCapacity);
    station_take_over_state(*station, sender);
    EXPECT_TRUE(station->desktop_events.has_value());

    TempDir fresh_dir;
    auto fresh = build(fresh_dir, "callsign=SP5ABC\n");
    station->mail_notified_calls.insert("SP5XYZ");
    // The new station comes first and the old one second. The desktop event sender is moved,
    // leaving the old station without one, the update status ends up equal in both, and the calls
    // already notified are carried over.
    station_take_over_from(*fresh, *station);
    EXPECT_TRUE(fresh->desktop_events.has_value());
    EXPECT_FALSE(station->desktop_events.has_value());
    EXPECT_EQ(fresh->update_status, station->update_status);
    EXPECT_TRUE(fresh->mail_notified_calls.contains("SP5XYZ"));
}

TEST(StationBuild, ClockAndSmallHelpers) {
    TempDir dir;
    FakeClock clock;
    auto station = build(dir, "callsign=SP5ABC\n", StationEnvironment{clock.fn(), {}, {}});
    ASSERT_TRUE(station);
    // Station time counts from the build, not from the clock's own origin, so it reads 0 until the
    // fake clock is advanced.
    EXPECT_EQ(now_ms(*station), 0u);
    clock.advance(2500ms);
    EXPECT_EQ(now_ms(*station), 2500u);

    EXPECT_EQ(format_u64_be_hex(0), "0000000000000000");
    EXPECT_EQ(format_u64_be_hex(0x0123456789ABCDEFull), "0123456789abcdef");
    auto ok = api_reply_ok();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "{\"ok\":true}");
    EXPECT_EQ(ok->content_type, "application/json; charset=utf-8");
}

// A failing MHeard save waits its normal spacing before it tries again and
// reports one error once, however many cycles pass.
TEST(StationMHeardSave, FailureIsSpacedAndReportedOnce) {
    TempDir dir;
    FakeClock clock;
    auto station = build(dir, "callsign=SP5ABC\n", StationEnvironment{clock.fn(), {}, {}});
    ASSERT_TRUE(station);
    // A regular file stands where the path needs a folder, so saving fails whatever permissions
    // the test runs with.
    dir.write("blocker", "a file where a folder should be");
    station->mheard_path = dir.file("blocker/mheard.dat");
    station->mheard_dirty = true;
    const std::string line = "Nie mo\u017cna zapisa\u0107 pami\u0119ci MHeard: ";

    clock.advance(5000ms);
    station_save_mheard(*station, false);
    EXPECT_EQ(monitor_count(*station, line), 1u);
    const auto tried = station->mheard_save_tried_at;
    // Fifty steps of 10 ms add up to 500 ms, well inside the spacing, so the time of the last
    // attempt must not move.
    for (int i = 0; i < 50; ++i) {
        clock.advance(10ms);
        station_save_mheard(*station, false);
    }
    EXPECT_EQ(station->mheard_save_tried_at, tried) << "retried before its spacing";
    // Now 5500 ms have passed since the failed attempt, so a new one is made. It fails in the same
    // way and adds no second line, and the dirty flag stays set so the data is still due for
    // saving.
    clock.advance(5000ms);
    station_save_mheard(*station, false);
    EXPECT_GT(station->mheard_save_tried_at, tried);
    EXPECT_EQ(monitor_count(*station, line), 1u) << "the same error reported again";
    EXPECT_TRUE(station->mheard_dirty);

    // The shut-down's forced save still says so.
    station_save_mheard(*station, true);
    EXPECT_EQ(monitor_count(*station, line), 2u);

    // Once the path is usable, one ordinary save clears both the dirty flag and the remembered
    // error.
    station->mheard_path = dir.file("mheard.dat");
    clock.advance(5000ms);
    station_save_mheard(*station, false);
    EXPECT_FALSE(station->mheard_dirty);
    EXPECT_TRUE(std::filesystem::exists(dir.file("mheard.dat")));
    EXPECT_FALSE(station->mheard_save_error.has_value());
}

}  // namespace
}  // namespace xrn

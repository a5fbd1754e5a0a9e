// Notification rules as one table (channels per kind, sound only, YAPP off,
// shut-down, no desktop shell), the bounded lists, a full desktop channel,
// and the presence rule.
#include <gtest/gtest.h>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_notify.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// What one poll of the desktop channel found. Nothing stands for an empty channel, and also for an
// event that is neither a notification nor tones.
enum class Sent { Nothing, Notification, Tones };

// Takes at most one event and does not wait for one. `tones` is written only when an event of a
// known kind is found, so a caller that compares it afterwards has to set it first; the table test
// starts it at 0, which is what the rows with Sent::Nothing expect.
Sent next_event(Receiver<DesktopEvent>& events, std::uint8_t* tones = nullptr) {
    auto event = events.try_recv();
    if (!event) return Sent::Nothing;
    if (const auto* t = std::get_if<DesktopTonesEvent>(&*event)) {
        if (tones) *tones = t->count;
        return Sent::Tones;
    }
    if (const auto* n = std::get_if<DesktopNotificationEvent>(&*event)) {
        if (tones) *tones = n->entry.sound;
        return Sent::Notification;
    }
    return Sent::Nothing;
}

TEST(StationNotify, RulesPerKindAndState) {
    struct Case {
        const char* name;
        NotificationKind kind;
        NotificationChannels channels;
        bool yapp_enabled;
        bool stopping;
        bool desktop;
        // From here on the row holds expectations: the sizes of the in-app list and of the sound
        // list, then the kind of desktop event and the tone count it carries.
        std::size_t in_app;
        std::size_t sounds;
        Sent sent;
        std::uint8_t tones;
    };
    // The channel values read in the order in-app, native, telegram, sound count. With native on,
    // the sound travels inside the notification, so "all channels" expects one event with 1 tone.
    // With only a sound of 2 set, the in-app list stays empty, one sound is recorded and the
    // desktop gets a tones event with count 2.
    const Case cases[] = {
        {"all channels", NotificationKind::incoming_connection, {true, true, false, 1}, false, false, true, 1, 1, Sent::Notification, 1},
        {"in-app only", NotificationKind::terminal_message, {true, false, false, 0}, false, false, true, 1, 0, Sent::Nothing, 0},
        {"native only", NotificationKind::disconnection, {false, true, false, 0}, false, false, true, 0, 0, Sent::Notification, 0},
        {"sound only sends tones", NotificationKind::mheard_new_station, {false, false, false, 2}, false, false, true, 0, 1, Sent::Tones, 2},
        {"telegram alone raises nothing", NotificationKind::mheard_new_station, {false, false, true, 0}, false, false, true, 0, 0, Sent::Nothing, 0},
        {"yapp while yapp is off", NotificationKind::yapp, {true, true, false, 1}, false, false, true, 0, 0, Sent::Nothing, 0},
        {"yapp while yapp is on", NotificationKind::yapp, {true, true, false, 1}, true, false, true, 1, 1, Sent::Notification, 1},
        {"nothing while stopping", NotificationKind::tnc_disconnected, {true, true, false, 3}, false, true, true, 0, 0, Sent::Nothing, 0},
        {"no desktop shell: lists only", NotificationKind::tnc_connected, {true, true, false, 3}, false, false, false, 1, 1, Sent::Nothing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh station per row keeps the lists empty and the id counter at 1, which the
        // expectations below count on.
        TempDir dir;
        auto station = build(dir, "callsign=SP5ABC\n");
        ASSERT_TRUE(station);
        auto [sender, receiver] = make_channel<DesktopEvent>(kDesktopEventCapacity);
        // Without this call the station has no desktop channel, so the last row must fill its
        // lists and send nothing.
        if (c.desktop) station_take_over_state(*station, sender);
        // The test gives up its own sender here, so what the receiver yields below can only have
        // come through the station.
        sender.reset();
        station->config.notifications[c.kind] = c.channels;
        station->config.yapp_enabled = c.yapp_enabled;
        station->stopping = c.stopping;
        // The YAPP rows go through the other entry point, but with the same title and body, so one
        // set of expectations serves both.
        if (c.kind == NotificationKind::yapp) {
            station_notify_with_body(*station, c.kind, "T", "B");
        } else {
            station_notify(*station, c.kind, "T", "B");
        }
        EXPECT_EQ(station->notifications.size(), c.in_app);
        EXPECT_EQ(station->notification_sounds.size(), c.sounds);
        std::uint8_t tones = 0;
        EXPECT_EQ(next_event(receiver, &tones), c.sent);
        EXPECT_EQ(tones, c.tones);
        EXPECT_EQ(next_event(receiver), Sent::Nothing) << "one event at most";
        // An id is used up when at least one channel produced something. "native only" leaves both
        // lists empty yet moves the counter to 2, while "telegram alone" leaves it at 1.
        const bool raised = c.in_app + c.sounds > 0 || c.sent != Sent::Nothing;
        EXPECT_EQ(station->next_notification_id, raised ? 2u : 1u);
        // Rows that expect no in-app entry stop here, because back() on an empty list is
        // undefined.
        if (c.in_app) {
            const auto& entry = station->notifications.back();
            EXPECT_EQ(entry.id, 1u);
            EXPECT_EQ(entry.kind, c.kind);
            EXPECT_EQ(entry.title, "T");
            EXPECT_EQ(entry.body, "B");
            EXPECT_EQ(entry.sound, c.channels.sound);
            EXPECT_TRUE(entry.time.has_value());
        }
    }
}

TEST(StationNotify, ListsKeepTheNewestHundredAndIdsKeepCounting) {
    TempDir dir;
    auto station = build(dir, "callsign=SP5ABC\n");
    ASSERT_TRUE(station);
    station->config.notifications[NotificationKind::mailbox] = {true, false, false, 1};
    // One more than the bound: entry 1 falls out, so the front of both lists is id 2 and the back
    // is id 101. The sound of 1 in the channels is what makes the sound list grow in step.
    for (int i = 1; i <= 101; ++i) station_notify(*station, NotificationKind::mailbox, "Mail", std::to_string(i));
    ASSERT_EQ(station->notifications.size(), 100u);
    EXPECT_EQ(station->notifications.front().id, 2u);
    EXPECT_EQ(station->notifications.front().body, "2");
    EXPECT_EQ(station->notifications.back().id, 101u);
    ASSERT_EQ(station->notification_sounds.size(), 100u);
    EXPECT_EQ(station->notification_sounds.front(), (NotificationSound{2, 1}));
    EXPECT_EQ(station->next_notification_id, 102u);

    // At the top of its range the counter stays put instead of wrapping to 0, so both calls get
    // the id UINT64_MAX. Ids are therefore unique only below that value.
    station->next_notification_id = UINT64_MAX;
    station_notify(*station, NotificationKind::mailbox, "Mail", "x");
    station_notify(*station, NotificationKind::mailbox, "Mail", "y");
    EXPECT_EQ(station->next_notification_id, UINT64_MAX);
    EXPECT_EQ(station->notifications.back().id, UINT64_MAX);
}

TEST(StationNotify, FullDesktopChannelLosesTheEventOnly) {
    TempDir dir;
    auto station = build(dir, "callsign=SP5ABC\n");
    ASSERT_TRUE(station);
    // Room for a single event: "first" fills the channel and nothing is read before "second" is
    // raised.
    auto [sender, receiver] = make_channel<DesktopEvent>(1);
    station_take_over_state(*station, sender);
    station->config.notifications[NotificationKind::mailbox] = {true, true, false, 2};
    station_notify(*station, NotificationKind::mailbox, "first", "");
    station_notify(*station, NotificationKind::mailbox, "second", "");
    EXPECT_EQ(station->notifications.size(), 2u);
    EXPECT_EQ(station->notification_sounds.size(), 2u);
    // The event that was already queued survives and the newer one is dropped, while both entries
    // are in the in-app and sound lists.
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<DesktopNotificationEvent>(*event).entry.title, "first");
    EXPECT_FALSE(receiver.try_recv());

    receiver.reset();  // the desktop shell is gone
    station_notify(*station, NotificationKind::mailbox, "third", "");
    EXPECT_EQ(station->notifications.size(), 3u);
}

TEST(StationPresence, ModesAndHeartbeat) {
    struct Case {
        const char* mode;
        std::chrono::seconds since_heartbeat;
        bool present;
    };
    // "always" and "dnd" must ignore the heartbeat, so each is paired with an age that would give
    // the opposite answer in "auto". The "auto" rows pin the limit: 90 s still counts as present,
    // 91 s does not.
    const Case cases[] = {
        {"always", 10000s, true}, {"dnd", 0s, false}, {"auto", 90s, true}, {"auto", 91s, false}, {"auto", 0s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.since_heartbeat.count()));
        TempDir dir;
        FakeClock clock;
        auto station = build(dir, "callsign=SP5ABC\n", StationEnvironment{clock.fn(), {}, {}});
        ASSERT_TRUE(station);
        station->presence_mode = c.mode;
        // Stamped from the fake clock before it is advanced, so the age of the heartbeat is
        // exactly since_heartbeat, however slowly the test runs.
        station->last_heartbeat = *clock.now;
        clock.advance(c.since_heartbeat);
        EXPECT_EQ(station_operator_present(*station), c.present);
    }
}

}  // namespace
}  // namespace xrn

// Beacons: the frame on the wire, which interfaces carry one, and the
// schedule (periodic beacon, manual beacon, the MailBox beacon half an
// interval later, settings changes) on a hand-driven millisecond clock.
#include "xrn-runtime/services/beacons.h"

#include <gtest/gtest.h>

#include "xrn-runtime/services/tests/automation_test_util.h"

namespace xrn {
namespace {

using namespace automation_test;

// Checks beacons by passing the time in as plain numbers, so no test has to wait. The Beacons
// fixture holds the shared state and two session tables, one for the station and one for the
// MailBox, and sent() reduces a batch to the frames transmitted. A periodic or manual beacon sets
// the next due time in the state and may leave a pending MailBox beacon there, which
// automation_send_deferred_beacon later takes out. Tests that care about the frames alone call
// automation_send_beacon directly.
constexpr std::uint64_t kInterval = 600000;

InterfaceConfig interface_config(const char* name, bool beacon, std::vector<Callsign> path = {}) {
    InterfaceConfig config;
    config.name = name;
    config.beacon_enabled = beacon;
    config.beacon_path = std::move(path);
    return config;
}

StationConfig beacon_config() {
    StationConfig config = station_config_default();
    config.beacon_enabled = true;
    // The configuration counts in seconds and the schedule in milliseconds: 600000 / 1000 = 600 s.
    config.beacon_seconds = kInterval / 1000;
    config.locator = "KO02MF";
    config.interfaces = {interface_config("vhf", true, {cs("WIDE1-1")}), interface_config("uhf", false),
                         interface_config("hf", true)};
    return config;
}

// The state is created at time 0, so the first periodic beacon is due at exactly kInterval. The
// two tables have different SSIDs, so the source of a frame tells which of them sent it.
struct Beacons {
    AutomationState state = state_for(beacon_config());
    SessionTable station = table_for("SP5ABC-1");
    SessionTable mailbox = table_for("SP5ABC-8");
    // Together with beacon_config, one interface qualifies: vhf is connected and carries beacons,
    // uhf is connected but has them off, and hf has them on but is not connected. Tests switch hf
    // on when they need a second one.
    std::vector<AutomationInterface> interfaces{{0, "vhf", "", true}, {1, "uhf", "", true}, {2, "hf", "", false}};

    LinkEvents tick(std::uint64_t now, bool stopping = false) {
        return automation_tick(state, station, now, interfaces, stopping);
    }
};

// (interface, source, information) of each Transmit.
struct Sent {
    std::size_t interface;
    std::string source;
    // Digipeaters in sending order with one blank between them, or empty for a direct frame.
    std::string path;
    std::string text;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages, which would
// otherwise show the raw bytes of the struct.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "{" << s.interface << " " << s.source << " via '" << s.path << "' '" << s.text << "'}";
}

// Events of other kinds are dropped without a trace, so tests that expect an error line, or
// nothing at all, look at the batch itself.
std::vector<Sent> sent(const LinkEvents& events) {
    std::vector<Sent> out;
    for (const auto& event : events) {
        if (event.kind != LinkEventKind::Transmit) continue;
        std::string path;
        for (const auto& hop : event.frame.digipeaters) path += (path.empty() ? "" : " ") + fmt_callsign(hop.callsign);
        out.push_back({event.interface, fmt_callsign(event.frame.source), path,
                       std::string(event.frame.information.begin(), event.frame.information.end())});
    }
    return out;
}

TEST(BeaconFrame, BytesOnTheWire) {
    Beacons b;
    b.state.texts[kTemplateBeacon] = "{mycall} {mylocator}";
    auto events = automation_beacon_now(b.state, b.station, b.interfaces, 1000);
    ASSERT_TRUE(events.has_value()) << events.error();
    ASSERT_EQ(events->size(), 1u);
    ASSERT_EQ((*events)[0].kind, LinkEventKind::Transmit);
    EXPECT_EQ((*events)[0].interface, 0u);
    // AX.25 shifts address characters left by one because the lowest bit marks the end of the
    // address field. SSID 1 thus adds 2, giving 0x62 for the source, and 0x63 for WIDE1-1, where
    // the address field ends.
    const std::vector<std::uint8_t> expected = {
        'B' << 1, 'E' << 1, 'A' << 1, 'C' << 1, 'O' << 1, 'N' << 1, 0xE0,        // BEACON, command
        'S' << 1, 'P' << 1, '5' << 1, 'A' << 1, 'B' << 1, 'C' << 1, 0x62,        // SP5ABC-1
        'W' << 1, 'I' << 1, 'D' << 1, 'E' << 1, '1' << 1, ' ' << 1, 0x63,        // WIDE1-1, last, not repeated
        0x03, 0xF0,                                                              // UI, no layer 3
        'S', 'P', '5', 'A', 'B', 'C', '-', '1', ' ', 'K', 'O', '0', '2', 'M', 'F',
    };
    EXPECT_EQ(encode_frame((*events)[0].frame), expected);
}

TEST(BeaconFrame, DirectWithoutAPath) {
    const Ax25Frame frame = beacon_frame(cs("ID"), cs("SP5ABC"), {}, "x");
    // The monitor line shows a command without the poll bit, so no station is asked to answer; the
    // byte count covers the text alone.
    EXPECT_EQ(ax25_frame_monitor_line(frame), "SP5ABC > ID [UI C P/F=0] 1 bytes");
    EXPECT_TRUE(frame.digipeaters.empty());
}

TEST(BeaconSend, OnlyConnectedInterfacesThatCarryBeacons) {
    Beacons b;
    // With hf connected two interfaces qualify, and uhf is still left out by its own switch. Each
    // interface gets its own path, empty for hf.
    b.interfaces[2].connected = true;
    auto events = automation_send_beacon(b.state, b.station, b.interfaces, 0);
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_EQ(sent(*events), (std::vector<Sent>{{0, "SP5ABC-1", "WIDE1-1", "XRN"}, {2, "SP5ABC-1", "", "XRN"}}));

    // The list narrows the choice further and does not override the other conditions. "VHF"
    // matches nothing, so vhf is left out although it qualifies.
    const std::vector<std::string> only = {"hf", "VHF"};  // names compared exactly
    events = automation_send_beacon(b.state, b.station, b.interfaces, 0, std::span<const std::string>(only));
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_EQ(sent(*events), (std::vector<Sent>{{2, "SP5ABC-1", "", "XRN"}}));
}

// Finding the settings of an interface ignores letter case, unlike the list of names in the test
// above.
TEST(BeaconSend, SettingsAreFoundByNameInAnyLetterCase) {
    StationConfig config = beacon_config();
    config.interfaces = {interface_config("VHF", true, {cs("WIDE2-1")})};
    Beacons b;
    b.state = state_for(config);
    // The second interface has no settings under its name and so carries no beacon, although it is
    // connected.
    b.interfaces = {{0, "vhf", "", true}, {1, "other", "", true}};
    auto events = automation_send_beacon(b.state, b.station, b.interfaces, 0);
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_EQ(sent(*events), (std::vector<Sent>{{0, "SP5ABC-1", "WIDE2-1", "XRN"}}));
}

TEST(BeaconSend, Refusals) {
    Beacons b;
    b.state.texts[kTemplateBeacon] = std::string(248, 'x') + "{mycall}";  // 248 + 8 = 256
    EXPECT_TRUE(automation_send_beacon(b.state, b.station, b.interfaces, 0).has_value());
    // One byte more than the case above: 249 + 8 = 257. The limit applies to the expanded text,
    // and exactly 256 bytes still pass.
    b.state.texts[kTemplateBeacon] = std::string(249, 'x') + "{mycall}";
    EXPECT_EQ(automation_send_beacon(b.state, b.station, b.interfaces, 0).error(),
              "Beacon skipped: expanded text exceeds 256 bytes");

    Beacons off;
    // vhf was the one interface that qualified. With it gone the result is an error and not an
    // empty batch, so a manual beacon can tell its user why nothing went out.
    off.interfaces[0].connected = false;
    EXPECT_EQ(automation_send_beacon(off.state, off.station, off.interfaces, 0).error(),
              "No beacon-enabled interface is connected");
}

TEST(BeaconSchedule, PeriodicBeaconEveryInterval) {
    Beacons b;
    EXPECT_TRUE(b.tick(kInterval - 1).empty());
    EXPECT_EQ(sent(b.tick(kInterval)).size(), 1u);
    EXPECT_TRUE(b.tick(kInterval + 1).empty());
    EXPECT_TRUE(b.tick(2 * kInterval - 1).empty());
    EXPECT_EQ(sent(b.tick(2 * kInterval + 7)).size(), 1u) << "late ticks send once";
    // The next beacon counts from the tick that sent the last one, not from the time it was due.
    // The 7 ms of delay are carried along, and a late tick has no missed beacons to catch up on.
    EXPECT_EQ(b.state.next_beacon_ms, 3 * kInterval + 7);
}

TEST(BeaconSchedule, WaitsForAConnectedInterfaceAndCountsFromIt) {
    Beacons b;
    for (auto& interface : b.interfaces) interface.connected = false;
    // Steps of a quarter interval pass the due time several times. The batches must be quite
    // empty, so waiting for an interface does not fill the history with error lines either.
    for (std::uint64_t t = 0; t <= 3 * kInterval; t += kInterval / 4) EXPECT_TRUE(b.tick(t).empty()) << t;
    const std::uint64_t up = 3 * kInterval + 123;
    EXPECT_TRUE(b.tick(up).empty());  // still down at this tick: the interval restarts here
    b.interfaces[0].connected = true;
    // Had the tick at up not restarted the interval, the beacon would already be overdue here and
    // go out at once.
    EXPECT_TRUE(b.tick(up + kInterval - 1).empty());
    EXPECT_EQ(sent(b.tick(up + kInterval)).size(), 1u);
}

TEST(BeaconSchedule, NothingWhileStoppingOrSwitchedOff) {
    Beacons b;
    // A due beacon is skipped while stopping, yet the due time still moves on by one interval.
    EXPECT_TRUE(b.tick(kInterval, true).empty());
    EXPECT_EQ(b.state.next_beacon_ms, 2 * kInterval);
    b.state.beacon_enabled = false;
    // Long past the due time, so it is the switch that keeps this tick quiet.
    EXPECT_TRUE(b.tick(5 * kInterval).empty());
}

TEST(BeaconSchedule, AFailedBeaconIsAHistoryLineAndWaitsAnInterval) {
    Beacons b;
    b.state.texts[kTemplateBeacon] = std::string(257, 'x');
    // The tick has no error result, so the refusal comes back as an error line in its batch.
    EXPECT_EQ(b.tick(kInterval), (LinkEvents{link_event_error("Beacon skipped: expanded text exceeds 256 bytes", 0)}));
    // The due time moves on after a failure too. Otherwise each following tick would try again and
    // add the same line; the tick 10 ms later shows that it does not. No MailBox beacon is
    // scheduled for a beacon that was not sent.
    EXPECT_EQ(b.state.next_beacon_ms, 2 * kInterval);
    EXPECT_FALSE(b.state.pending_mailbox_beacon.has_value());
    EXPECT_TRUE(b.tick(kInterval + 10).empty());
}

TEST(BeaconSchedule, MailboxBeaconFollowsHalfAnIntervalLater) {
    Beacons b;
    b.state.texts[kTemplateBeacon] = "{mycall}";
    b.interfaces[2].connected = true;
    const std::uint64_t t = kInterval;
    EXPECT_EQ(sent(b.tick(t)), (std::vector<Sent>{{0, "SP5ABC-1", "WIDE1-1", "SP5ABC-1"}, {2, "SP5ABC-1", "", "SP5ABC-1"}}));

    // The beacon went out at 600000, so the MailBox beacon is due at 900000. At 899999 the call
    // succeeds with an empty batch and leaves the pending beacon in place, so it can be called at
    // any time.
    auto early = automation_send_deferred_beacon(b.state, b.mailbox, b.interfaces, t + kInterval / 2 - 1);
    ASSERT_TRUE(early.has_value());
    EXPECT_TRUE(early->empty());

    b.interfaces[2].connected = false;  // gone meanwhile: left out
    // The interfaces were remembered when the station's beacon went out and are checked again now.
    // The text is expanded with the table passed in, so {mycall} gives SP5ABC-8 here and gave
    // SP5ABC-1 before.
    auto due = automation_send_deferred_beacon(b.state, b.mailbox, b.interfaces, t + kInterval / 2);
    ASSERT_TRUE(due.has_value()) << due.error();
    EXPECT_EQ(sent(*due), (std::vector<Sent>{{0, "SP5ABC-8", "WIDE1-1", "SP5ABC-8"}}));
    EXPECT_FALSE(b.state.pending_mailbox_beacon.has_value());
    // The pending beacon was taken by the call above, so a later call finds nothing to send.
    auto once = automation_send_deferred_beacon(b.state, b.mailbox, b.interfaces, t + kInterval);
    ASSERT_TRUE(once.has_value());
    EXPECT_TRUE(once->empty());
}

TEST(BeaconSchedule, DeferredBeaconWhoseInterfacesAreAllGoneIsAnError) {
    Beacons b;
    b.tick(kInterval);
    b.interfaces[0].connected = false;
    // Due at one and a half intervals, 600000 * 3 / 2 = 900000. vhf was the one interface
    // remembered, so none is left to send on.
    EXPECT_EQ(automation_send_deferred_beacon(b.state, b.mailbox, b.interfaces, kInterval * 3 / 2).error(),
              "No beacon-enabled interface is connected");
    EXPECT_FALSE(b.state.pending_mailbox_beacon.has_value()) << "taken, not retried";
}

TEST(BeaconNow, RestartsTheIntervalAndSchedulesTheMailboxBeacon) {
    Beacons b;
    const std::uint64_t t = 12345;
    auto events = automation_beacon_now(b.state, b.station, b.interfaces, t);
    ASSERT_TRUE(events.has_value()) << events.error();
    // With t = 12345 the next periodic beacon is due at 612345 and the MailBox beacon at 312345.
    // The first due time, 600000, is replaced, so the tick at that time sends nothing.
    EXPECT_EQ(b.state.next_beacon_ms, t + kInterval);
    ASSERT_TRUE(b.state.pending_mailbox_beacon.has_value());
    EXPECT_EQ(b.state.pending_mailbox_beacon->due_ms, t + kInterval / 2);
    EXPECT_EQ(b.state.pending_mailbox_beacon->interfaces, std::vector<std::string>{"vhf"});
    EXPECT_TRUE(b.tick(kInterval).empty()) << "the old due time no longer holds";
}

TEST(BeaconNow, WithBeaconsOffItIsSentButNoMailboxBeaconFollows) {
    Beacons b;
    // The switch governs the schedule, not the manual beacon: the station's frame still goes out,
    // but nothing is left behind for the MailBox.
    b.state.beacon_enabled = false;
    auto events = automation_beacon_now(b.state, b.station, b.interfaces, 50);
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_EQ(sent(*events).size(), 1u);
    EXPECT_FALSE(b.state.pending_mailbox_beacon.has_value());
}

TEST(BeaconNow, AnErrorChangesNothing) {
    Beacons b;
    automation_beacon_now(b.state, b.station, b.interfaces, 100);
    // A full copy to compare with. The beacon at 100 set the due times 600100 and 300100; if the
    // failed call at 200 touched the schedule, they would read 600200 and 300200.
    const auto before = b.state;
    for (auto& interface : b.interfaces) interface.connected = false;
    EXPECT_EQ(automation_beacon_now(b.state, b.station, b.interfaces, 200).error(),
              "No beacon-enabled interface is connected");
    EXPECT_EQ(b.state.next_beacon_ms, before.next_beacon_ms);
    ASSERT_TRUE(b.state.pending_mailbox_beacon.has_value());
    EXPECT_EQ(b.state.pending_mailbox_beacon->due_ms, before.pending_mailbox_beacon->due_ms);
}

// Saving unrelated settings must not push the beacon back, or frequent edits could keep it from
// ever going out. A new interval or a flipped switch starts a fresh interval and drops the pending
// MailBox beacon.
TEST(BeaconSettings, IntervalOrSwitchChangesRescheduleOthersDoNot) {
    const struct {
        const char* name;
        void (*change)(StationConfig&);
        bool reschedules;
    } cases[] = {
        {"interval", [](StationConfig& c) { c.beacon_seconds = 900; }, true},
        {"switched off", [](StationConfig& c) { c.beacon_enabled = false; }, true},
        {"operator name", [](StationConfig& c) { c.myname = "Jan"; }, false},
        {"interface path", [](StationConfig& c) { c.interfaces[0].beacon_path.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beacons b;
        automation_beacon_now(b.state, b.station, b.interfaces, 1000);
        ASSERT_TRUE(b.state.pending_mailbox_beacon.has_value());
        // Starts from the same configuration the state was built from, so the one setting altered
        // by the case is the sole difference.
        StationConfig config = beacon_config();
        c.change(config);
        automation_apply_settings(b.state, config, 5000);
        if (c.reschedules) {
            // Counted from the time of the change: 5000 + 900000 = 905000 for the new interval and
            // 5000 + 600000 = 605000 for the switch.
            EXPECT_EQ(b.state.next_beacon_ms, 5000 + config.beacon_seconds * 1000);
            EXPECT_FALSE(b.state.pending_mailbox_beacon.has_value());
        } else {
            // Still counted from the manual beacon at 1000, so 601000; the change at 5000 leaves
            // no mark on it.
            EXPECT_EQ(b.state.next_beacon_ms, 1000 + kInterval);
            EXPECT_TRUE(b.state.pending_mailbox_beacon.has_value());
        }
    }
}

TEST(BeaconSettings, ANewPathIsUsedByTheNextBeacon) {
    Beacons b;
    StationConfig config = beacon_config();
    // Two hops, to show that the whole path is taken over and keeps its order.
    config.interfaces[0].beacon_path = {cs("RELAY"), cs("WIDE2-2")};
    automation_apply_settings(b.state, config, 0);
    auto events = automation_send_beacon(b.state, b.station, b.interfaces, 0);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(sent(*events), (std::vector<Sent>{{0, "SP5ABC-1", "RELAY WIDE2-2", "XRN"}}));
}

TEST(BeaconSchedule, FirstBeaconOneIntervalAfterTheStart) {
    auto state = automation_create(beacon_config(), "/nonexistent-xrn-automation/station.conf", 250);
    ASSERT_TRUE(state.has_value());
    // The interval counts from the time given at creation, 250 + 600000 = 600250, so a restart
    // does not send a beacon at once. A MailBox beacon is not pending until the station has sent
    // one of its own.
    EXPECT_EQ(state->next_beacon_ms, 250 + kInterval);
    EXPECT_FALSE(state->pending_mailbox_beacon.has_value());
}

}  // namespace
}  // namespace xrn

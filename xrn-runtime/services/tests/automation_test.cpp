// Welcome and goodbye texts over a real pair of link engines: who gets a
// welcome, the goodbye that must be acknowledged before the disconnect, the
// 10 s limit, and the refusals.
#include "xrn-runtime/services/automation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xrn-runtime/services/tests/automation_test_util.h"

namespace xrn {
namespace {

using namespace automation_test;

// Runs the automation against two session tables joined by Wire, whose pump carries frames to and
// fro until none are left. The welcome and goodbye tests compare what the caller received, while
// has_line and has_disc search a batch of events before it is delivered. Batches returned by a
// direct automation call reach the caller when the test hands them to pump. A goodbye therefore
// takes three steps: the disconnect request queues the text, pump brings back the acknowledgement,
// and a tick sends the disconnect. The remaining tests cover the state kept per slot, the settings
// and the template files.
bool has_line(const LinkEvents& events, std::string_view text) {
    for (const auto& event : events) {
        if ((event.kind == LinkEventKind::Info || event.kind == LinkEventKind::Error) && event.text == text) return true;
    }
    return false;
}

// The mask 0xEF drops the poll/final bit (0x10), so a DISC is found as 0x43 and as 0x53 (0x53 &
// 0xEF = 0x43). Without it the result would depend on whether the engine asks for a reply.
bool has_disc(const LinkEvents& events) {
    for (const auto& event : events) {
        if (event.kind == LinkEventKind::Transmit && (event.frame.control & 0xEF) == 0x43) return true;
    }
    return false;
}

// The built-in welcome as expanded for the two calls in Wire. The operator name is empty in the
// default settings, hence nothing after "Operator: ". Lines end in CR because that is what goes on
// the air. The text is compared as a whole, so a change to the built-in wording has to be made
// here too.
constexpr std::string_view kWelcomeSeen =
    "Hello SP5XYZ-2, welcome to SP5ABC.\rOperator: \r\r"
    "Remote commands (send one command as a complete line):\r"
    "/help or /h - show command help\r"
    "/info or /i - show station information\r"
    "/ports - list all interface numbers, names, descriptions and status (/port also works)\r"
    "/mh - latest 10 stations heard on all interfaces\r"
    "/mh NAME or /mh NUMBER - latest 10 stations heard on that interface\r"
    "Use /ports to find an interface name or number.\r";

TEST(AutomationWelcome, IncomingSessionIsWelcomedOnce) {
    Wire w;
    w.caller_connects();
    // The whole buffer is compared, so a second welcome during the connect would show up as extra
    // text.
    EXPECT_EQ(w.take_caller_sees(), kWelcomeSeen);
    // A link reset clears the slot but is no new session.
    EXPECT_TRUE(automation_on_session_events(w.state, w.station, w.interfaces, w.mheard, {link_event_restored(0)}, w.now)
                    .empty());
}

// The default settings have the welcome switched on, so the outgoing case is empty because of the
// direction of the session and not because of a switch.
TEST(AutomationWelcome, OutgoingOrSwitchedOffGetsNone) {
    Wire outgoing;
    outgoing.station_connects();
    EXPECT_EQ(outgoing.take_caller_sees(), "");

    Wire off;
    off.state.welcome_enabled = false;
    off.caller_connects();
    EXPECT_EQ(off.take_caller_sees(), "");
}

TEST(AutomationWelcome, UsesTheTemplateAndTheSettings) {
    Wire w;
    // The fields are set before the connect because the welcome is expanded while the connect
    // event is handled; later changes would not reach this caller.
    w.state.myname = "Jan";
    w.state.locator = "KO02";
    // The closing newline arrives as one CR, and no second CR is added behind it.
    w.state.texts[kTemplateWelcome] = "Hi {peercall} @ {mycall} ({myname}, {mylocator})\n";
    w.caller_connects();
    EXPECT_EQ(w.take_caller_sees(), "Hi SP5XYZ-2 @ SP5ABC (Jan, KO02)\r");
}

TEST(AutomationMessageText, PeerOfTheSlotAndTheClosingCr) {
    Wire w;
    w.state.texts[kTemplateInfo] = "{mycall}>{peercall}";
    EXPECT_EQ(automation_message_text(w.state, w.station, 0, kTemplateInfo), "SP5ABC>\r") << "empty slot: no peer";
    w.caller_connects();
    EXPECT_EQ(automation_message_text(w.state, w.station, 0, kTemplateInfo), "SP5ABC>SP5XYZ-2\r");
    // CR LF at the end becomes a single CR, while the text above, which had no line end, got one
    // added.
    w.state.texts[kTemplateInfo] = "ends\r\n";
    EXPECT_EQ(automation_message_text(w.state, w.station, 0, kTemplateInfo), "ends\r");
    // The operator name is empty here, so the template expands to nothing. No closing CR is added
    // then; otherwise the caller would be sent a blank line.
    w.state.texts[kTemplateInfo] = "{myname}";
    EXPECT_EQ(automation_message_text(w.state, w.station, 0, kTemplateInfo), "") << "nothing to send stays empty";
    EXPECT_EQ(automation_message_text(w.state, w.station, 9, 7), "");
}

// Both cases return false, so the result alone does not tell them apart: an empty text leaves the
// events untouched, while a refusal adds an error line that carries the slot.
TEST(AutomationQueue, EmptyTextsAreNotSentAndRefusalsAreReported) {
    Wire w;
    LinkEvents events;
    EXPECT_FALSE(automation_queue_message(w.station, 0, "", w.now, events));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(automation_queue_message(w.station, 3, "text\r", w.now, events));
    EXPECT_EQ(events, (LinkEvents{link_event_error("Automatic message not queued: No session", 3)}));
}

TEST(AutomationGoodbye, SentAndAcknowledgedBeforeTheDisconnect) {
    Wire w;
    w.caller_connects();
    // Empties the buffer of the welcome, so the comparison further down sees the goodbye alone.
    w.take_caller_sees();

    // The goodbye is queued now, but its frames are in the returned batch and stay there until
    // pump gets them. That gap lets the next checks look at the waiting state.
    auto events = automation_disconnect_with_goodbye(w.state, w.station, 0, w.now);
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_TRUE(has_line(*events, "Sending goodbye before disconnect (up to 10 s)"));
    EXPECT_FALSE(has_disc(*events));
    EXPECT_TRUE(w.state.sessions[0].goodbye_pending);

    // Not yet acknowledged: the tick waits; a second disconnect does nothing.
    EXPECT_FALSE(has_disc(automation_tick(w.state, w.station, w.now, w.interfaces, false)));
    // A repeated request succeeds with an empty batch: no second goodbye, no error and no early
    // DISC.
    auto again = automation_disconnect_with_goodbye(w.state, w.station, 0, w.now);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());

    // Delivers the goodbye and brings the caller's acknowledgement back, which takes the station's
    // queued count down to 0. The acknowledgement by itself does not end the session.
    w.pump(std::move(*events), {});
    EXPECT_EQ(w.take_caller_sees(), "Goodbye SP5XYZ-2, 73 from SP5ABC!\r");
    ASSERT_EQ(w.station.slots[0]->queued, 0u);
    ASSERT_TRUE(w.caller.slots[0].has_value()) << "still connected until the tick";

    // Pending goodbye plus empty queue is the condition for the disconnect. The time has moved on
    // by a few pump rounds of 10 ms, far below the limit, so this is the acknowledged path.
    auto tick = automation_tick(w.state, w.station, w.now, w.interfaces, false);
    EXPECT_TRUE(has_disc(tick));
    EXPECT_FALSE(w.state.sessions[0].goodbye_pending);
    w.pump(std::move(tick), {});
    EXPECT_FALSE(w.station.slots[0].has_value());
    EXPECT_FALSE(w.caller.slots[0].has_value());
}

TEST(AutomationGoodbye, UnacknowledgedGoodbyeWaitsAtMostTenSeconds) {
    Wire w;
    w.caller_connects();
    w.deliver_to_caller = false;
    // Taken after the connect, because pump moves the clock forward.
    const std::uint64_t start = w.now;
    auto events = automation_disconnect_with_goodbye(w.state, w.station, 0, start);
    ASSERT_TRUE(events.has_value());
    // The goodbye is never pumped, so nothing can acknowledge it. At 9999 ms the tick still waits;
    // at 10000 ms it disconnects although bytes are still queued.
    EXPECT_FALSE(has_disc(automation_tick(w.state, w.station, start + 9999, w.interfaces, false)));
    EXPECT_GT(w.station.slots[0]->queued, 0u);
    EXPECT_TRUE(has_disc(automation_tick(w.state, w.station, start + 10000, w.interfaces, false)));
}

// Three reasons for having no goodbye: the station opened the session, the switch is off, or the
// template expands to nothing because the operator name is empty. In each case the DISC is already
// in the batch of the request itself, with no tick needed.
TEST(AutomationGoodbye, DisconnectsAtOnceWithoutAGoodbyeToSend) {
    const struct {
        const char* name;
        bool outgoing;
        bool goodbye_enabled;
        const char* text;
    } cases[] = {
        {"outgoing session", true, true, "Goodbye"},
        {"goodbye off", false, false, "Goodbye"},
        {"empty goodbye", false, true, "{myname}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w;
        // With the welcome off, anything the caller receives would have to be a goodbye, which is
        // what the empty comparison at the end relies on.
        w.state.welcome_enabled = false;
        w.state.goodbye_enabled = c.goodbye_enabled;
        w.state.texts[kTemplateGoodbye] = c.text;
        if (c.outgoing) {
            w.station_connects();
        } else {
            w.caller_connects();
        }
        auto events = automation_disconnect_with_goodbye(w.state, w.station, 0, w.now);
        ASSERT_TRUE(events.has_value()) << events.error();
        EXPECT_TRUE(has_disc(*events));
        EXPECT_FALSE(w.state.sessions[0].goodbye_pending);
        w.pump(std::move(*events), {});
        EXPECT_EQ(w.take_caller_sees(), "");
        EXPECT_FALSE(w.caller.slots[0].has_value());
    }
}

TEST(AutomationGoodbye, AGoodbyeThatCannotBeQueuedIsReportedAndTheSessionGoes) {
    Wire w;
    w.caller_connects();
    // Sets the count to the limit by hand, so the queue refuses the goodbye without megabytes or
    // long loops of real data.
    w.station.slots[0]->queued = kSessionSendLimit;
    auto events = automation_disconnect_with_goodbye(w.state, w.station, 0, w.now);
    ASSERT_TRUE(events.has_value()) << events.error();
    EXPECT_TRUE(has_line(*events, "Automatic message not queued: TX queue full"));
    EXPECT_FALSE(has_line(*events, "Sending goodbye before disconnect (up to 10 s)"));
    // The error line and the DISC come in the same batch: a full queue must not keep the user from
    // disconnecting.
    EXPECT_TRUE(has_disc(*events));
    EXPECT_FALSE(w.state.sessions[0].goodbye_pending);
}

// Here the missing session is the error of the call itself, whereas automation_queue_message
// reports it as an event line and returns false.
TEST(AutomationGoodbye, NoSessionRefusals) {
    Wire w;
    EXPECT_EQ(automation_disconnect_with_goodbye(w.state, w.station, 8, w.now).error(), "No session");
    EXPECT_EQ(automation_disconnect_with_goodbye(w.state, w.station, 2, w.now).error(), "No session");
}

// The state is indexed by slot number and outlives the session in it. The tick resets it for a
// slot without a session, so a half-typed command or a pending goodbye is not inherited by the
// next caller.
TEST(AutomationTick, ForgetsTheStateOfEmptySlots) {
    Wire w;
    w.state.sessions[4].command_line = "/he";
    w.state.sessions[4].goodbye_pending = true;
    w.state.sessions[4].answered = true;
    automation_tick(w.state, w.station, w.now, w.interfaces, false);
    EXPECT_EQ(w.state.sessions[4].command_line, "");
    EXPECT_FALSE(w.state.sessions[4].goodbye_pending);
    EXPECT_FALSE(w.state.sessions[4].answered);
}

TEST(AutomationTick, ConnectClearsAPreviousCallersState) {
    Wire w;
    w.caller_connects();
    w.state.sessions[0].command_line = "half a line";
    w.state.sessions[0].answered = true;
    w.state.sessions[0].last_answer_ms = w.now;
    // The slot is still occupied, so the tick's cleaning of empty slots could not help here. The
    // connect event has to clear the state itself, which also covers a slot taken again between
    // two ticks.
    automation_on_session_events(w.state, w.station, w.interfaces, w.mheard, {link_event_connected(0)}, w.now);
    EXPECT_EQ(w.state.sessions[0].command_line, "");
    EXPECT_FALSE(w.state.sessions[0].answered);
}

TEST(AutomationSettings, CopiesFollowTheConfiguration) {
    StationConfig config = station_config_default();
    config.welcome_enabled = false;
    config.remote_commands = false;
    config.myname = "Ewa";
    config.locator = "JO90";
    config.beacon_to = cs("ID-3");
    config.beacon_seconds = 900;
    InterfaceConfig vhf;
    vhf.name = "vhf";
    vhf.beacon_enabled = false;
    vhf.beacon_path = {cs("WIDE2-2")};
    config.interfaces.push_back(vhf);
    AutomationState state = state_for(station_config_default());
    // The state was built from the defaults, so each changed value below must have come from this
    // call. The goodbye switch was left alone and stays on, and 900 s becomes 900000 ms.
    automation_apply_settings(state, config, 5000);
    EXPECT_FALSE(state.welcome_enabled);
    EXPECT_TRUE(state.goodbye_enabled);
    EXPECT_FALSE(state.remote_commands);
    EXPECT_EQ(state.myname, "Ewa");
    EXPECT_EQ(state.locator, "JO90");
    EXPECT_EQ(state.beacon_to, cs("ID-3"));
    EXPECT_EQ(state.beacon_interval_ms, 900000u);
    ASSERT_EQ(state.interface_beacons.size(), 1u);
    EXPECT_EQ(state.interface_beacons[0].name, "vhf");
    EXPECT_FALSE(state.interface_beacons[0].beacon_enabled);
    EXPECT_EQ(state.interface_beacons[0].beacon_path, std::vector<Callsign>{cs("WIDE2-2")});
}

TEST(AutomationTemplates, SavedTemplateIsWrittenAndUsedAtOnce) {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrn-automation-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string; dir is a copy of
    // the resulting path.
    const std::string dir = mkdtemp(pattern.data());
    {
        std::filesystem::create_directories(dir + "/messages");
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // automation_create reads it.
        std::ofstream(dir + "/messages/info.txt") << "old info";
        // The templates are looked up in the messages folder next to the given configuration path.
        // The station.conf file itself does not exist here and is not needed.
        auto state = automation_create(station_config_default(), dir + "/station.conf", 0);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(state->texts[kTemplateInfo], "old info");

        ASSERT_TRUE(automation_save_template(*state, kTemplateInfo, "new {mycall}").has_value());
        EXPECT_EQ(state->texts[kTemplateInfo], "new {mycall}");
        std::ifstream in(dir + "/messages/info.txt");
        std::stringstream saved;
        saved << in.rdbuf();
        EXPECT_EQ(saved.str(), "new {mycall}");

        // A beacon has no single peer, so {peercall} is refused. The refusal comes before any
        // change: the text in memory stays the built-in one and no beacon.txt appears.
        EXPECT_EQ(automation_save_template(*state, kTemplateBeacon, "{peercall}").error(),
                  "Unsupported template variable: peercall");
        EXPECT_EQ(automation_save_template(*state, 4, "x").error(), "Invalid template");
        EXPECT_EQ(state->texts[kTemplateBeacon], kTemplateDefaultBeacon);
        EXPECT_FALSE(std::filesystem::exists(dir + "/messages/beacon.txt"));
    }
    std::filesystem::remove_all(dir);
}

// A file edited by hand goes through the same variable check as a saved template, and a bad one
// makes the creation fail instead of falling back to the built-in text.
TEST(AutomationTemplates, ABadTemplateFileStopsTheCreation) {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrn-automation-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data());
    std::filesystem::create_directories(dir + "/messages");
    std::ofstream(dir + "/messages/beacon.txt") << "{peercall}";
    const auto state = automation_create(station_config_default(), dir + "/station.conf", 0);
    // Removed before the ASSERT, which would leave the test on failure and the folder behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "Unsupported template variable: peercall");
}

}  // namespace
}  // namespace xrn

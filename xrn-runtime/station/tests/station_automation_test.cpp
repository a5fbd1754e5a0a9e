// The automation inside a station whose TNC is a fake transport: the
// welcome on an incoming connection, the goodbye that waits for the
// caller's acknowledgement before the DISC, the absence profile that hangs
// up with a goodbye, a remote command answered through the station, and the
// station's beacon followed by the MailBox beacon on the station's clock.
#include <gtest/gtest.h>

#include "xrn-runtime/services/automation.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/station_session_events.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// An RR with N(R)=0 and P/F clear. Tests add N(R) in bits 5 to 7, so kRr | (2 << 5) is 0x41.
constexpr std::uint16_t kRr = 0x01;
// DISC with P clear. Comparisons mask with 0xEF to drop the P/F bit, so 0x53 matches as well.
constexpr std::uint16_t kDisc = 0x43;

class StationAutomation : public ::testing::Test {
protected:
    // Builds the station on the fake clock with a welcome file already in place. Presence and the
    // connection are set after the build, so a test that wants another presence must change it
    // after this call.
    void start(const std::string& extra = "") {
        dir_.write("messages/welcome.txt", "Hi {peercall}\n");
        station_ = build(dir_,
                         "callsign=SP5ABC\nax25_autonegotiation=false\nbeacon_enabled=true\nbeacon_seconds=600\n"
                         "beacon_path=WIDE1-1\nmailbox_enabled=true\nmailbox_callsign=SP5ABC-8\n" +
                             extra + "interface_main=127.0.0.1:1,0\n",
                         StationEnvironment{clock_.fn(), {}, {}});
        ASSERT_TRUE(station_);
        station_->presence_mode = "always";
        // From here on the station writes to the recorded wire and not to the configured TNC
        // address.
        station_->interfaces[0].connection = fake_link(wire_);
    }
    // A frame of the caller SP5XYZ through the terminal table, as the
    // receive path hands it over.
    void from_caller(std::uint16_t control, bool command = true, const std::string& info = "") {
        // Two steps, as on the receive path: the session table turns the frame into events, then
        // the station acts on them. Without the second step the automation would not answer.
        auto events = link_receive_frame(station_->terminal_sessions,
                                         encode_frame(frame_of("SP5XYZ", "SP5ABC", control, {}, info, command)), 0,
                                         now_ms(*station_));
        station_on_session_event(*station_, std::move(events), 0, SessionSide::Terminal);
    }
    // Everything the station has written or still queues, in order.
    std::vector<Ax25Frame> frames() const {
        // Written frames come before queued ones, so the result is in transmission order whether
        // or not a flush has happened. It needs a connection in place, as the link is
        // dereferenced.
        auto written = frames_in_kiss(wire_->from_station);
        for (auto& frame : queued_frames(*station_->interfaces[0].connection)) written.push_back(std::move(frame));
        return written;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& frame : frames()) {
            if ((frame.control & 0x01) == 0) out.emplace_back(frame.information.begin(), frame.information.end());
        }
        return out;
    }
    bool sent_disc() const {
        for (const auto& frame : frames()) {
            if ((frame.control & 0xEF) == kDisc) return true;
        }
        return false;
    }
    std::vector<Ax25Frame> ui_frames() const {
        std::vector<Ax25Frame> out;
        for (const auto& frame : frames()) {
            if ((frame.control & 0xEF) == 0x03) out.push_back(frame);
        }
        return out;
    }

    TempDir dir_;
    FakeClock clock_;
    std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
    std::unique_ptr<Station> station_;
};

TEST_F(StationAutomation, WelcomeThenGoodbyeAcknowledgedBeforeTheDisconnect) {
    start();
    from_caller(0x3F);  // SABM, P
    ASSERT_TRUE(station_->terminal_sessions.slots[0].has_value());
    // The peer's callsign replaces {peercall}, and the file's line feed goes out as a carriage
    // return.
    EXPECT_EQ(texts(), std::vector<std::string>{"Hi SP5XYZ\r"});
    from_caller(kRr | (1 << 5), false);  // RR N(R)=1: the welcome arrived

    // The goodbye is requested here, but its events have to be handed to the station, just as
    // those of a received frame.
    auto events = automation_disconnect_with_goodbye(station_->automation, station_->terminal_sessions, 0,
                                                     now_ms(*station_));
    ASSERT_TRUE(events.has_value()) << events.error();
    station_on_session_event(*station_, std::move(*events), 0, SessionSide::Terminal);
    EXPECT_TRUE(history_has(station_->session_histories[0], "Sending goodbye before disconnect (up to 10 s)"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Hi SP5XYZ\r", "Goodbye SP5XYZ, 73 from SP5ABC!\r"}));

    // Well inside the 10 s limit, so the acknowledgement below is what releases the DISC, not the
    // timeout.
    clock_.advance(1s);
    station_on_tnc_rx(*station_);
    EXPECT_FALSE(sent_disc()) << "the goodbye is not acknowledged yet";

    from_caller(kRr | (2 << 5), false);
    station_on_tnc_rx(*station_);
    EXPECT_TRUE(sent_disc());
    ASSERT_FALSE(frames().empty());
    EXPECT_EQ(frames().back().control & 0xEF, kDisc) << "nothing after the DISC";
}

TEST_F(StationAutomation, AbsentOperatorHangsUpWithTheGoodbye) {
    start("welcome_enabled=false\n");
    // Set before the caller connects, because the connection is what triggers the absence answer.
    station_->presence_mode = "dnd";
    station_->absence_profile = 3;
    from_caller(0x3F);
    EXPECT_EQ(texts(), (std::vector<std::string>{std::string(kAbsenceUnavailableText),
                                                 "Goodbye SP5XYZ, 73 from SP5ABC!\r"}));
    station_on_tnc_rx(*station_);
    EXPECT_FALSE(sent_disc());
    from_caller(kRr | (2 << 5), false);
    station_on_tnc_rx(*station_);
    EXPECT_TRUE(sent_disc());
}

TEST_F(StationAutomation, RemoteCommandIsAnsweredAndStillReachesTheTerminal) {
    start("welcome_enabled=false\n");
    from_caller(0x3F);
    from_caller(0x00 | 0x10, true, "/ports\r");  // I N(S)=0 N(R)=0, P
    EXPECT_EQ(texts(), std::vector<std::string>{"TNC interfaces for SP5ABC\r1 main connected\r"});
    EXPECT_TRUE(history_has(station_->session_histories[0], "/ports"));
}

TEST_F(StationAutomation, CommandAnswersHoldTheMailBeaconBack) {
    start("welcome_enabled=false\nmail_beacon=true\n");
    const auto mail_lines = [&] {
        std::size_t n = 0;
        // The comparison adds 1 for each UI frame addressed to MAIL and 0 for the others.
        for (const auto& frame : ui_frames()) n += frame.destination == call("MAIL");
        return n;
    };
    from_caller(0x3F);
    station_->mailbox.messages.push_back(
        MailboxMessage{1, call("SP5QRP"), call("SP5XYZ"), 0, false, MailboxMessageKind::P, "s", "b"});
    station_->next_mail_beacon_ms = 0;  // a mail-beacon line is due at once
    // The caller asks every 2 s and acknowledges every answer.
    for (unsigned k = 0; k < 10; ++k) {
        // N(R) goes into bits 5 to 7 and N(S) into bits 1 to 3, both modulo 8: k=3 gives 0x66, and
        // k=9 wraps to 1 and gives 0x22.
        from_caller(static_cast<std::uint16_t>(((k % 8) << 5) | ((k % 8) << 1)), true, "/help\r");
        station_on_tnc_rx(*station_);
        EXPECT_EQ(mail_lines(), 0u) << "answer " << k;
        // Two seconds is less than the 5 s of quiet that the mail beacon waits for, so each answer
        // starts the wait again.
        clock_.advance(2s);
    }
    EXPECT_GE(texts().size(), 10u) << "every question was answered";
    // The loop's last step already added 2 s, so this makes 4999 ms since the last answer.
    clock_.advance(2999ms);
    station_on_tnc_rx(*station_);
    EXPECT_EQ(mail_lines(), 0u);
    clock_.advance(1ms);  // 5 s after the last answer
    station_on_tnc_rx(*station_);
    EXPECT_EQ(mail_lines(), 1u);
}

TEST_F(StationAutomation, BeaconAndTheMailboxBeaconOnTheStationClock) {
    start();
    // One millisecond short of beacon_seconds=600: the first beacon waits a full period and is not
    // sent at start.
    clock_.advance(600s - 1ms);
    station_on_tnc_rx(*station_);
    EXPECT_TRUE(ui_frames().empty());

    clock_.advance(1ms);
    station_on_tnc_rx(*station_);
    auto ui = ui_frames();
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_EQ(ax25_frame_monitor_line(ui[0]), "SP5ABC > BEACON WIDE1-1 [UI C P/F=0] 3 bytes");

    // The MailBox beacon follows 300 s after the station's, half of the 600 s period, under its
    // own callsign.
    clock_.advance(300s);
    station_on_tnc_rx(*station_);
    ui = ui_frames();
    ASSERT_EQ(ui.size(), 2u);
    EXPECT_EQ(ax25_frame_monitor_line(ui[1]), "SP5ABC-8 > BEACON WIDE1-1 [UI C P/F=0] 3 bytes");
}

TEST_F(StationAutomation, NoBeaconsWhileTheTncIsDown) {
    start();
    station_->interfaces[0].enabled = false;  // no connection attempt of its own
    station_->interfaces[0].connection.reset();
    // Goes past both beacon times, 600 s and 900 s, with no link to send on.
    clock_.advance(900s);
    station_on_tnc_rx(*station_);
    station_->interfaces[0].connection = fake_link(wire_);
    // Missed beacons are not made up when the link returns; a full 600 s runs from the last pass
    // without a link.
    clock_.advance(599s);
    station_on_tnc_rx(*station_);
    EXPECT_TRUE(ui_frames().empty());
    clock_.advance(1s);
    station_on_tnc_rx(*station_);
    // Just one beacon is sent, which shows that the ones missed were not saved up.
    EXPECT_EQ(ui_frames().size(), 1u);
}

}  // namespace
}  // namespace xrn

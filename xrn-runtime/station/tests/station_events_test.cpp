// Session events on a station whose TNC is a fake transport: the absence
// answers by profile, outgoing sessions left alone, disconnection texts,
// blank data, diagnostics titles and refused slots.
#include <gtest/gtest.h>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/station/station_session_events.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;

// Gives each test a station with one interface on a fake link. Frames the station sends stay in
// that link's queue, where sent_texts and sent_disc decode them. Since peer_connects passes the
// table's events on to the station, a test sees both the protocol state and the station's reaction
// to it.
class StationEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Negotiation, welcome and goodbye are switched off so that their frames and texts do not
        // mix with the answers under test.
        station_ = build(dir_, "callsign=SP5ABC\nax25_autonegotiation=false\nwelcome_enabled=false\ngoodbye_enabled=false\n"
                              "interface_main=127.0.0.1:1,0\n");
        ASSERT_TRUE(station_);
        station_->interfaces[0].connection = fake_link(wire_);
    }
    // A peer's SABM through the terminal table; the events go to the station.
    void peer_connects() {
        // Control 0x3F is SABM with the poll bit set, the request to open a connection. The table
        // only returns events; without handing them to the station below, no answer, history line
        // or notification would follow.
        auto events = link_receive_frame(station_->terminal_sessions, encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x3F)), 0,
                                         now_ms(*station_));
        station_on_session_event(*station_, std::move(events), 0, SessionSide::Terminal);
    }
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> texts;
        for (const auto& frame : queued_frames(*station_->interfaces[0].connection)) {
            // A clear lowest bit in the control field marks an information frame; supervisory and
            // unnumbered frames have it set and carry no session text.
            if ((frame.control & 0x01) == 0) texts.emplace_back(frame.information.begin(), frame.information.end());
        }
        return texts;
    }
    bool sent_disc() const {
        for (const auto& frame : queued_frames(*station_->interfaces[0].connection)) {
            // The mask 0xEF removes the poll/final bit (0x10), so DISC is found both as 0x43 and
            // as 0x53.
            if ((frame.control & 0xEF) == 0x43) return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the station goes first, while its wire and
    // profile folder are still there.
    TempDir dir_;
    std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
    std::unique_ptr<Station> station_;
};

TEST_F(StationEvents, AbsenceAnswersFollowTheProfile) {
    struct Case {
        std::string mode;
        std::uint8_t profile;
        std::vector<std::string> texts;
        bool disconnects;
    };
    // Profile 1 stays silent, 2 sends the commands text, and 3 and 4 send the same unavailable
    // text but only 3 also disconnects. The last row shows that presence wins: in "always" mode
    // profile 2 sends nothing.
    const std::vector<Case> cases = {
        {"dnd", 1, {}, false},
        {"dnd", 2, {std::string(kAbsenceCommandsText)}, false},
        {"dnd", 3, {std::string(kAbsenceUnavailableText)}, true},
        {"dnd", 4, {std::string(kAbsenceUnavailableText)}, false},
        {"always", 2, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.profile));
        // A new station for each case gives an empty session table and an empty send queue.
        // Without it, the second peer_connects would reach an open session and the texts of
        // earlier cases would be counted again.
        SetUp();
        station_->presence_mode = c.mode;
        station_->absence_profile = c.profile;
        peer_connects();
        ASSERT_TRUE(station_->terminal_sessions.slots[0].has_value());
        EXPECT_EQ(sent_texts(), c.texts);
        EXPECT_EQ(sent_disc(), c.disconnects);
    }
}

TEST_F(StationEvents, OutgoingSessionsGetNoAbsenceText) {
    station_->presence_mode = "dnd";
    auto connect = link_connect(station_->terminal_sessions, 0, call("SP5XYZ"), {}, now_ms(*station_), 0);
    ASSERT_TRUE(connect);
    station_on_session_event(*station_, std::move(connect->events), 0, SessionSide::Terminal);
    // 0x73 is UA (0x63) with the final bit 0x10, sent as a response. It completes the connection
    // that link_connect began, so the station sees a session it opened itself.
    auto ua = frame_of("SP5XYZ", "SP5ABC", 0x73, {}, "", false);  // UA, F
    auto events = link_receive_frame(station_->terminal_sessions, encode_frame(ua), 0, now_ms(*station_));
    station_on_session_event(*station_, std::move(events), 0, SessionSide::Terminal);
    ASSERT_TRUE(station_->terminal_sessions.slots[0] && station_->terminal_sessions.slots[0]->state == SessionState::Connected);
    EXPECT_TRUE(sent_texts().empty());
    ASSERT_FALSE(station_->notifications.empty());
    EXPECT_EQ(station_->notifications.back().kind, NotificationKind::outgoing_connection);
    EXPECT_EQ(station_->notifications.back().title, "Po\u0142\u0105czono przez AX.25");
}

TEST_F(StationEvents, InfoDataAndDiagnostics) {
    station_->presence_mode = "always";
    peer_connects();
    // Connecting may already have raised notifications, so the checks below count from here and
    // not from zero.
    const std::size_t before = station_->notifications.size();

    station_on_session_event(*station_, {link_event_info("Connecting to SP5QQQ", 0)}, 0, SessionSide::Terminal);
    EXPECT_EQ(station_->notifications.size(), before) << "no 'disconnect' in the text";
    // The capitals show that the search for "disconnect" ignores letter case. The text is also
    // kept in the session's history.
    station_on_session_event(*station_, {link_event_info("Peer DISCONNECTED us", 0)}, 0, SessionSide::Terminal);
    ASSERT_EQ(station_->notifications.size(), before + 1);
    EXPECT_EQ(station_->notifications.back().kind, NotificationKind::disconnection);
    EXPECT_TRUE(history_has(station_->session_histories[0], "Peer DISCONNECTED us"));

    station_on_session_event(*station_, {link_event_data({' ', '\r', '\n', '\t'}, 0)}, 0, SessionSide::Terminal);
    EXPECT_EQ(station_->notifications.size(), before + 1) << "blank data raises nothing";

    // The body is cut to 240 of the 300 characters, and the "SP5XYZ przez main: " prefix is not
    // counted in that limit.
    const std::string long_text(300, 'x');
    station_on_session_event(*station_, {link_event_data(std::vector<std::uint8_t>(long_text.begin(), long_text.end()), 0)},
                             0, SessionSide::Terminal);
    ASSERT_EQ(station_->notifications.size(), before + 2);
    EXPECT_EQ(station_->notifications.back().body, "SP5XYZ przez main: " + std::string(240, 'x'));

    // Titles number slots from one, so slot 2 appears as "#3". That slot holds no session and its
    // title has no callsign, while slot 0 shows "#1 SP5XYZ".
    station_on_session_event(*station_, {link_event_diagnostic("Reset", "", 2), link_event_diagnostic("XID", "d", 0)}, 0,
                             SessionSide::Terminal);
    ASSERT_GE(station_->ax25_diagnostics.size(), 2u);
    const auto& empty_slot = station_->ax25_diagnostics[station_->ax25_diagnostics.size() - 2];
    EXPECT_TRUE(empty_slot.title.ends_with("UTC \u00b7 AX.25 #3 \u00b7 Reset")) << empty_slot.title;
    EXPECT_TRUE(station_->ax25_diagnostics.back().title.ends_with("AX.25 #1 SP5XYZ \u00b7 XID"));
    EXPECT_EQ(station_->ax25_diagnostics.back().detail, "d");

    // A slot above 7 is the producer's fault and is refused.
    const std::size_t diagnostics = station_->ax25_diagnostics.size();
    station_on_session_event(*station_, {link_event_diagnostic("bad", "", 8), link_event_info("bad", 9)}, 0,
                             SessionSide::Terminal);
    EXPECT_EQ(station_->ax25_diagnostics.size(), diagnostics);
}

TEST_F(StationEvents, RestoredLineAndMailboxEventsWithoutTableAreRefused) {
    peer_connects();
    station_on_session_event(*station_, {link_event_restored(0)}, 0, SessionSide::Terminal);
    EXPECT_TRUE(history_has(station_->session_histories[0], "Link restored after reset: SP5XYZ"));
    // With no mailbox table there is no session for the event to belong to, so it must leave no
    // trace in the monitor.
    const std::size_t lines = station_->monitor.entries.size();
    station_on_session_event(*station_, {link_event_info("x", 0)}, 0, SessionSide::Mailbox);
    EXPECT_EQ(station_->monitor.entries.size(), lines);
}

// A peer that resets the link with SABM while frames of ours are out: the
// text never sent goes out on the new link, and the history names the bytes
// that may not have arrived besides the restored line.
TEST_F(StationEvents, PeerResetKeepsQueuedTextAndNamesUnacknowledgedBytes) {
    peer_connects();
    SessionTable& table = station_->terminal_sessions;
    const auto& link = *station_->interfaces[0].connection;
    auto send = [&](const std::string& text) {
        auto events = link_send_data(table, 0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                     now_ms(*station_));
        ASSERT_TRUE(events.has_value()) << events.error();
        station_on_session_event(*station_, std::move(*events), 0, SessionSide::Terminal);
    };
    auto from_peer = [&](std::uint16_t control, bool command) {
        auto events = link_receive_frame(table, encode_frame(frame_of("SP5XYZ", "SP5ABC", control, {}, "", command)), 0,
                                         now_ms(*station_));
        station_on_session_event(*station_, std::move(events), 0, SessionSide::Terminal);
    };
    // Counts the information frames queued since the link was attached, not just those still
    // unacknowledged, so the checks compare differences.
    auto i_frames = [&] {
        std::size_t n = 0;
        for (const auto& f : queued_frames(link)) n += (f.control & 0x01) == 0;
        return n;
    };
    send(std::string(50, 'a'));
    // RR acknowledging all (the station's own greeting included): the link is under way.
    const std::size_t acked_before = i_frames();
    // An RR is 0x01 with N(R), the next frame number expected, in the top three bits. Two frames
    // so far would give 0x01 | 2 << 5 = 0x41, acknowledging numbers 0 and 1.
    from_peer(static_cast<std::uint16_t>(0x01 | (acked_before % 8) << 5), false);
    ASSERT_EQ(table.slots[0]->queued, 0u);
    send(std::string(512, 'b'));      // four frames of 128 out, the window full
    const std::string queued(2048, 'c');
    send(queued);
    // The queued figure includes bytes sent but not yet acknowledged as well as bytes waiting: 512
    // + 2048 = 2560. The frame count rises by only four, since the full window holds back the
    // second text.
    ASSERT_EQ(table.slots[0]->queued, 512u + 2048u);
    ASSERT_EQ(i_frames(), acked_before + 4);

    // Marks where the new link's frames begin, so that the lost 'b' frames before it are not
    // collected as received text.
    const std::size_t before = queued_frames(link).size();
    from_peer(0x3F, true);  // SABM
    EXPECT_TRUE(history_has(station_->session_histories[0], "Link restored after reset: SP5XYZ"));
    EXPECT_TRUE(history_has(station_->session_histories[0], "Link reset: 512 bytes sent may not have arrived"));
    // The 512 bytes that were out are given up and only reported, as sending them again could
    // deliver them twice. The unsent 2048 stay queued, and count as queued until acknowledged even
    // though some go out at once.
    EXPECT_EQ(table.slots[0]->queued, 2048u);

    // Acknowledge frame by frame; the queued text arrives whole, in order.
    std::string got;
    std::size_t seen = before;
    // The text fills 2048 / 128 = 16 frames, or four rounds with a window of four. The limit of
    // 40, together with the break on a round without new frames, makes a stalled link fail the
    // comparison below instead of looping.
    for (int round = 0; round < 40 && got.size() < queued.size(); ++round) {
        const auto frames = queued_frames(link);
        int taken = 0;
        for (; seen < frames.size(); ++seen) {
            if ((frames[seen].control & 0x01) != 0) continue;
            got.append(frames[seen].information.begin(), frames[seen].information.end());
            ++taken;
        }
        if (taken == 0) break;
        // Frame numbers restart at 0 after the reset, so N(R) follows from the text received since
        // then: 512 bytes give 4, and 1024 give 8 % 8 = 0. This holds because each frame of the
        // text is a full 128 bytes.
        const std::uint16_t nr = static_cast<std::uint16_t>((got.size() / 128) % 8);
        from_peer(0x01 | nr << 5, false);
    }
    EXPECT_EQ(got, queued);
    EXPECT_EQ(table.slots[0]->queued, 0u);
    // The count of acknowledged frames runs on across the reset: 16 frames are added for the
    // queued text, and none for the four that were lost.
    EXPECT_EQ(table.slots[0]->tx_acked, acked_before + 16u);
}

TEST(StationEventsLanguage, UnconfirmedBytesLineIsInTheStationsLanguage) {
    for (const auto& [language, line] :
         {std::pair<std::string, std::string>{"en", "Link reset: 300 bytes sent may not have arrived"},
          {"pl", "Reset \u0142\u0105cza: 300 wys\u0142anych bajt\u00f3w mog\u0142o nie dotrze\u0107"}}) {
        TempDir dir;
        auto station = build(dir, "callsign=SP5ABC\nlanguage=" + language +
                                      "\nax25_autonegotiation=false\nwelcome_enabled=false\ninterface_main=127.0.0.1:1,0\n");
        ASSERT_TRUE(station);
        auto wire = std::make_shared<FakeWire>();
        station->interfaces[0].connection = fake_link(wire);
        auto events = link_receive_frame(station->terminal_sessions, encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x3F)), 0,
                                         now_ms(*station));
        station_on_session_event(*station, std::move(events), 0, SessionSide::Terminal);
        // The event is handed in directly, without a real reset, so only the wording and the byte
        // count are tested.
        station_on_session_event(*station, {link_event_unconfirmed(300, 0)}, 0, SessionSide::Terminal);
        EXPECT_TRUE(history_has(station->session_histories[0], line)) << language;
        // No slot, no line.
        const std::size_t lines = station->session_histories[1].entries.size();
        // Slot 1 has no session, so its history must stay as it was.
        station_on_session_event(*station, {link_event_unconfirmed(300, 1)}, 0, SessionSide::Terminal);
        EXPECT_EQ(station->session_histories[1].entries.size(), lines);
    }
}

}  // namespace
}  // namespace xrn

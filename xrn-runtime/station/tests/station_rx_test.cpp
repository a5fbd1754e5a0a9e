// The receive path against a KISS TNC stand-in on 127.0.0.1: the station
// connects to it through its connector, and every frame the stand-in sends
// goes through the steps of the receive path; what the station sends back
// (digipeated frames, session answers) arrives at the stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// A KISS-over-TCP TNC played by the test.
class KissStandIn {
public:
    KissStandIn() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~KissStandIn() {
        close_client();
        close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Changes only through pump() and close_client(); a hang-up by the station is not noticed
    // here.
    bool connected() const { return client_ >= 0; }

    // Accepts a waiting connection and reads what the station sent.
    void pump() {
        // One client at a time: a further connection waits in the listener's backlog until
        // close_client() has cleared client_. When nobody is waiting, accept4 returns -1 and
        // client_ stays unset.
        if (client_ < 0) client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client_ < 0) return;
        std::uint8_t buffer[4096];
        for (;;) {
            // Zero or less covers both "nothing waiting" on the non-blocking socket and a closed
            // peer; either one just ends this round of reading.
            const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received_.insert(received_.end(), buffer, buffer + n);
        }
    }
    // Needs an accepted client, so start() waits for connected() first. MSG_NOSIGNAL turns a
    // closed peer into a failed assertion instead of a SIGPIPE that would end the test process.
    // The assertion returns only from this helper, not from the test that called it.
    void send_kiss(std::span<const std::uint8_t> frame, std::uint8_t port = 0) {
        const auto bytes = kiss_of(frame, port);
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send_raw(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<Ax25Frame> frames() const { return frames_in_kiss(received_); }
    void close_client() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::uint8_t> received_;
};

// Polls the station (and the stand-in) until the condition holds; a generous
// deadline keeps the test robust under load and sanitizers.
template <class Condition>
bool poll_until(Station& station, KissStandIn& tnc, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        station_on_tnc_rx(station);
        tnc.pump();
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Kind and text must match in the same entry; a hit on each in two different entries does not
// count.
bool has_notification(const Station& station, NotificationKind kind, const std::string& body_part = "") {
    for (const auto& entry : station.notifications) {
        if (entry.kind == kind && entry.body.find(body_part) != std::string::npos) return true;
    }
    return false;
}

// Gives the first match, or SIZE_MAX when there is none. SIZE_MAX is larger than any real index,
// so callers rule it out before they compare positions.
std::size_t monitor_index(const Station& station, const std::string& part) {
    for (std::size_t i = 0; i < station.monitor.entries.size(); ++i) {
        if (station.monitor.entries[i].text.find(part) != std::string::npos) return i;
    }
    return SIZE_MAX;
}

class StationRx : public ::testing::Test {
protected:
    // `extra` is pasted in front of the interface line, so each line in it must end with a
    // newline. Tests call this before until(), which dereferences station_.
    void start(const std::string& extra = "") {
        station_ = build(dir_, "callsign=SP5ABC\ndigipeat_enabled=true\nnotification_mheard_new_station_in_app=true\n" +
                                   extra + "interface_main=127.0.0.1:" + std::to_string(tnc_.port()) + ",0\n");
        ASSERT_TRUE(station_);
        ASSERT_TRUE(poll_until(*station_, tnc_, [&] { return station_->interfaces[0].connection && tnc_.connected(); }));
    }
    bool until(const std::function<bool()>& condition) { return poll_until(*station_, tnc_, condition); }

    TempDir dir_;
    KissStandIn tnc_;
    std::unique_ptr<Station> station_;
};

TEST_F(StationRx, ConnectsMonitorsAndRecordsInMHeard) {
    start();
    EXPECT_TRUE(monitor_has(*station_, "info", "TNC main connected"));
    EXPECT_TRUE(has_notification(*station_, NotificationKind::tnc_connected, "Interfejs main"));

    // Sent ahead of the good frame on the same stream, so by the time "hello" has been counted
    // this one has been passed over, and the check for SP5QQQ below is not merely too early.
    tnc_.send_kiss(ui_bytes("SP5QQQ", "CQ", "wrong port"), 1);
    tnc_.send_kiss(ui_bytes("SP5XYZ", "CQ", "hello\r"));
    ASSERT_TRUE(until([&] { return station_->rx_frames == 1; }));
    EXPECT_TRUE(monitor_has(*station_, "rx", "[main] SP5XYZ > CQ [UI C P/F=0] 6 bytes hello<CR>"));
    EXPECT_EQ(monitor_count(*station_, "SP5QQQ"), 0u) << "a frame of another KISS port is dropped";
    ASSERT_EQ(station_->mheard.size(), 1u);
    EXPECT_EQ(station_->mheard[0].call, call("SP5XYZ"));
    EXPECT_TRUE(station_->mheard_dirty);
    EXPECT_TRUE(has_notification(*station_, NotificationKind::mheard_new_station, "Odebrano now\u0105 stacje: SP5XYZ"));

    // Heard again: no second "new station"; our own frame heard back through
    // a digipeater changes nothing.
    tnc_.send_kiss(ui_bytes("SP5XYZ", "CQ", "again"));
    // The third frame to be counted: rx_frames goes to 3, yet MHeard keeps its single entry, whose
    // own count is 2 from "hello" and "again".
    tnc_.send_kiss(ui_bytes("SP5ABC", "CQ", "echo", {{"SP5DIG", true}}));
    ASSERT_TRUE(until([&] { return station_->rx_frames == 3; }));
    EXPECT_EQ(station_->mheard.size(), 1u);
    EXPECT_EQ(station_->mheard[0].frames, 2u);
    std::size_t new_station = 0;
    for (const auto& entry : station_->notifications) new_station += entry.kind == NotificationKind::mheard_new_station;
    EXPECT_EQ(new_station, 1u);

    // Undecodable bytes become an error line and still reach the session table.
    tnc_.send_kiss(std::vector<std::uint8_t>{0x01, 0x02, 0x03});
    // Three bytes cannot hold the two 7-byte addresses an AX.25 frame starts with. The wait is on
    // the error line because rx_frames does not move for such a frame.
    ASSERT_TRUE(until([&] { return monitor_has(*station_, "error", "Invalid address length"); }));
    EXPECT_EQ(station_->rx_frames, 3u);
}

TEST_F(StationRx, DigipeatsOnlyWhenTheFirstUnrepeatedHopIsThisStation) {
    start();
    // Here the next hop is still SP5OTH, so the station must wait its turn although it is in the
    // path. The second frame has no path at all. Only in the third is SP5OTH already marked as
    // repeated, which makes SP5ABC the next hop.
    tnc_.send_kiss(ui_bytes("SP5XYZ", "CQ", "not ours", {{"SP5OTH", false}, {"SP5ABC", false}}));
    tnc_.send_kiss(ui_bytes("SP5XYZ", "CQ", "to me", {}));
    tnc_.send_kiss(ui_bytes("SP5XYZ", "CQ", "ours", {{"SP5OTH", true}, {"SP5ABC", false}}));
    // The frame to be repeated is sent last, so a wrong copy of either earlier frame would already
    // be in the stream and break the count of one below.
    ASSERT_TRUE(until([&] { return !tnc_.frames().empty(); }));
    ASSERT_TRUE(until([&] { return station_->rx_frames == 3; }));
    const auto sent = tnc_.frames();
    ASSERT_EQ(sent.size(), 1u);
    const Ax25Frame& repeated = sent[0];
    EXPECT_EQ(std::string(repeated.information.begin(), repeated.information.end()), "ours");
    ASSERT_EQ(repeated.digipeaters.size(), 2u);
    EXPECT_TRUE(repeated.digipeaters[0].repeated);
    EXPECT_TRUE(repeated.digipeaters[1].repeated);
    EXPECT_EQ(repeated.digipeaters[1].callsign, call("SP5ABC"));
    // The monitor shows the frame received before it shows it sent.
    const std::size_t rx = monitor_index(*station_, "SP5OTH* SP5ABC [UI");
    // The star follows a hop that has repeated the frame: SP5ABC has none as received and gains
    // one as sent. The star after SP5OTH also keeps the "not ours" frame from matching either
    // search.
    const std::size_t tx = monitor_index(*station_, "SP5OTH* SP5ABC* [UI");
    ASSERT_NE(rx, SIZE_MAX);
    ASSERT_NE(tx, SIZE_MAX);
    EXPECT_LT(rx, tx);
    EXPECT_EQ(station_->monitor.entries[tx].kind, "tx");
    EXPECT_EQ(station_->tx_frames, 1u);
}

TEST_F(StationRx, PeerOpensASessionAndItsEventsReachTheHistory) {
    // With the welcome off, the second frame back is expected to be the absence answer.
    start("welcome_enabled=false\n");
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x3F)));  // SABM, P
    ASSERT_TRUE(until([&] { return station_->terminal_sessions.slots[0].has_value() && tnc_.frames().size() >= 2; }));
    const auto sent = tnc_.frames();
    // The mask 0xEF clears the P/F bit (0x10), so a UA passes as 0x63 or 0x73.
    EXPECT_EQ(sent[0].control & 0xEF, 0x63) << "UA first";
    EXPECT_EQ(sent[0].destination, call("SP5XYZ"));
    // The operator is absent at start (no heartbeat yet): absence profile 2
    // answers with the list of commands.
    const Ax25Frame& absence = sent[1];
    EXPECT_EQ(absence.control & 0x01, 0) << "an I frame";
    EXPECT_EQ(std::string(absence.information.begin(), absence.information.end()),
              "Operator jest nieobecny. Dost\u0119pne komendy: /mh, /info, /ports.\r");
    EXPECT_TRUE(history_has(station_->session_histories[0], "Connected to SP5XYZ"));
    EXPECT_TRUE(has_notification(*station_, NotificationKind::incoming_connection, "SP5XYZ przez main"));

    // I frame N(S)=0 N(R)=1 with a line of text.
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x20, {}, "hi there\r")));
    ASSERT_TRUE(until([&] { return history_has(station_->session_histories[0], "hi there"); }));
    EXPECT_TRUE(has_notification(*station_, NotificationKind::terminal_message, "SP5XYZ przez main: hi there"));

    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x53)));  // DISC, P
    ASSERT_TRUE(until([&] { return !station_->terminal_sessions.slots[0].has_value(); }));
    // The history outlives the session: slot 0 is already empty, but its lines can still be read.
    EXPECT_TRUE(history_has(station_->session_histories[0], "Disconnected from SP5XYZ"));
    EXPECT_TRUE(has_notification(*station_, NotificationKind::disconnection));
    // Holds with statistics on or off: one session is expected when they are enabled, none
    // otherwise. An empty list of days reads as 0 so that back() is not called on it.
    EXPECT_EQ(station_->statistics.days.empty() ? 0u : station_->statistics.days.back().sessions,
              station_->statistics.enabled ? 1u : 0u);
}

TEST_F(StationRx, FramesForTheMailboxCallsignGoToTheMailboxTable) {
    start("mailbox_callsign=SP5ABC-2\nmailbox_enabled=true\n");
    // The mailbox table is dereferenced in every wait below, so its absence has to end the test
    // here.
    ASSERT_TRUE(station_->mailbox_sessions);
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC-2", 0x3F)));
    ASSERT_TRUE(until([&] { return station_->mailbox_sessions->slots[0].has_value(); }));
    // The two callsigns differ only in the SSID, so this shows that the table is chosen by the
    // full callsign.
    EXPECT_FALSE(station_->terminal_sessions.slots[0].has_value());
    EXPECT_TRUE(monitor_has(*station_, "info", "MailBox 1: Connected to SP5XYZ"));
    ASSERT_TRUE(until([&] { return !tnc_.frames().empty(); }));
    EXPECT_EQ(tnc_.frames()[0].source, call("SP5ABC-2"));

    // The mailbox's own frames are not recorded in MHeard.
    tnc_.send_kiss(ui_bytes("SP5ABC-2", "MAIL", "list"));
    // Acts as a marker: it follows the mailbox's UI frame on the same stream, so once the terminal
    // session exists that frame has been processed and the MHeard check means something.
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x3F)));
    ASSERT_TRUE(until([&] { return station_->terminal_sessions.slots[0].has_value(); }));
    for (const auto& entry : station_->mheard) EXPECT_NE(entry.call, call("SP5ABC-2"));
}

TEST_F(StationRx, ACallerLeavesAMessageInTheMailbox) {
    start("mailbox_callsign=SP5ABC-2\nmailbox_enabled=true\n");
    // Everything the mailbox has said on the session so far.
    const auto mailbox_said = [&](const std::string& part) {
        std::string text;
        for (const auto& frame : tnc_.frames()) {
            if (frame.source != call("SP5ABC-2") || (frame.control & 0x01) != 0) continue;
            text.append(frame.information.begin(), frame.information.end());
        }
        return text.find(part) != std::string::npos;
    };
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC-2", 0x3F)));  // SABM, P
    ASSERT_TRUE(until([&] { return mailbox_said("Corvanth MailBox SP5ABC-2\r\nH Help  L List your mail"); }));

    // One I frame (N(S)=0, N(R)=1): send, recipient, subject, one body line, end.
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC-2", 0x20, {}, "S\rsp5qrp\rTest\rHello there\r/EX\r")));
    // The single frame holds five lines ended by CR, which the mailbox has to take one by one. The
    // recipient typed as "sp5qrp" is stored as SP5QRP, the body line gets CR LF, and "/EX" ends
    // the message without becoming part of it.
    ASSERT_TRUE(until([&] { return station_->mailbox.messages.size() == 1; }));
    const MailboxMessage& stored = station_->mailbox.messages[0];
    EXPECT_EQ(stored.id, 1u);
    EXPECT_EQ(stored.from, call("SP5XYZ"));
    EXPECT_EQ(stored.to, call("SP5QRP"));
    EXPECT_EQ(stored.subject, "Test");
    EXPECT_EQ(stored.body, "Hello there\r\n");
    // The file name is the message id padded to eight digits.
    std::ifstream file(dir_.file("mailbox/00000001.msg"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only the start and the end of the file are compared; what stands between the recipient line
    // and "false" is left open.
    EXPECT_TRUE(on_disk.starts_with("XRNMAIL2\n1\nSP5XYZ\nSP5QRP\n")) << on_disk;
    EXPECT_TRUE(on_disk.ends_with("\nfalse\nP\nTest\n\nHello there\r\n")) << on_disk;
    ASSERT_TRUE(until([&] { return mailbox_said("Recipient callsign-SSID:\r\n> "); }));
    EXPECT_FALSE(station_->terminal_sessions.slots[0].has_value());

    // Q (N(S)=1, N(R)=1): the mailbox hangs up.
    tnc_.send_kiss(encode_frame(frame_of("SP5XYZ", "SP5ABC-2", 0x22, {}, "Q\r")));
    // The control byte 0x22 is N(R)=1 in the top three bits plus N(S)=1 shifted left by one. The
    // hang-up is a DISC, 0x43 once the poll bit is masked off.
    ASSERT_TRUE(until([&] {
        // Kept in a local because each call to frames() returns a new vector, and begin and end
        // must come from the same one.
        const auto frames = tnc_.frames();
        return std::any_of(frames.begin(), frames.end(), [](const Ax25Frame& f) { return (f.control & 0xEF) == 0x43; });
    }));
}

TEST_F(StationRx, LossOfTheTncIsReportedAndTheStationReconnects) {
    start();
    // Only the accepted socket is closed. The listener stays open, so the station's next attempt
    // finds the same port and waits for pump() to accept it.
    tnc_.close_client();
    ASSERT_TRUE(until([&] { return !station_->interfaces[0].connection.has_value(); }));
    EXPECT_TRUE(monitor_has(*station_, "error", "TNC main: unexpected end of file"));
    EXPECT_EQ(station_->interfaces[0].last_error, "unexpected end of file");
    EXPECT_TRUE(has_notification(*station_, NotificationKind::tnc_disconnected, "Interfejs main \u00b7 unexpected end of file"));
    ASSERT_FALSE(station_->ax25_diagnostics.empty());
    EXPECT_NE(station_->ax25_diagnostics.back().title.find("main \u00b7 Tcp \u00b7 KISS \u00b7 UnexpectedEof"), std::string::npos)
        << station_->ax25_diagnostics.back().title;
    EXPECT_EQ(station_->interfaces[0].connector.generation, 1u);

    // This station runs without a test clock, so the delay before the retry passes in real time
    // within the limit of poll_until. close_client() reset client_, so connected() can be true
    // again only after a second accept.
    ASSERT_TRUE(until([&] { return station_->interfaces[0].connection && tnc_.connected(); }));
    // One line from start() and one from the reconnect.
    EXPECT_EQ(monitor_count(*station_, "TNC main connected"), 2u);
}

}  // namespace
}  // namespace xrn

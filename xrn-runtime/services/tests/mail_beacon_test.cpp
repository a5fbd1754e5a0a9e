// The mail beacon: its lines, the list of heard announcements with its JSON
// form, and when a station on a test clock sends the lines.
#include "xrn-runtime/services/mail_beacon.h"

#include <gtest/gtest.h>

#include "xrn-runtime/api/mail_beacon_json.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/station_test_util.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using station_test::call;
using station_test::frames_in_kiss;
using Lines = std::vector<std::string>;

// Sets the recipient, the read flag and the kind, which is all these beacon text cases vary; the
// defaults give unread private mail.
MailboxMessage message(const std::string& to, bool read = false, MailboxMessageKind kind = MailboxMessageKind::P) {
    MailboxMessage m;
    m.to = call(to);
    m.read = read;
    m.kind = kind;
    return m;
}

TEST(MailBeaconText, ListsEachRecipientOfUnreadNonBulletinMailOnce) {
    struct Case {
        std::string name;
        std::vector<MailboxMessage> messages;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}},
        {"private mail in byte order, bulletins left out",
         {message("N0CALL-1"), message("N0CALL"), message("ALL", false, MailboxMessageKind::B)},
         {"Mail For: N0CALL N0CALL-1"}},
        {"one recipient twice", {message("SP5AAA"), message("SP5AAA")}, {"Mail For: SP5AAA"}},
        {"traffic counts, read mail does not",
         {message("SP5AAA", true), message("SP5BBB", false, MailboxMessageKind::T)},
         {"Mail For: SP5BBB"}},
        {"only read mail", {message("SP5AAA", true)}, {}},
    };
    // The label is passed without its colon. When there is no mail to announce the result is an
    // empty list, not one line holding a bare label.
    for (const auto& c : cases) EXPECT_EQ(mail_beacon_text("Mail For", c.messages), c.lines) << c.name;
    EXPECT_EQ(mail_beacon_text("Post", {message("A1")}), Lines{"Post: A1"});
}

TEST(MailBeaconText, LongListsSpreadOverLinesOfAtMost240Bytes) {
    std::vector<MailboxMessage> messages;
    // Each recipient is 9 bytes long, so it takes 10 bytes of a line with the space before it.
    for (int i = 0; i < 30; ++i) messages.push_back(message("SPX" + std::to_string(100 + i) + "-10"));
    const Lines lines = mail_beacon_text("Mail For", messages);
    ASSERT_EQ(lines.size(), 2u);
    // "Mail For:" is 9 bytes and 23 recipients add 230, which makes 239. A 24th would make 249,
    // over the limit of 240, so it opens a second line and the label is repeated there.
    EXPECT_EQ(lines[0].size(), 239u);
    EXPECT_TRUE(lines[0].starts_with("Mail For: SPX100-10 SPX101-10 "));
    EXPECT_TRUE(lines[0].ends_with(" SPX122-10")) << "23 recipients on the first line";
    EXPECT_EQ(lines[1], "Mail For: SPX123-10 SPX124-10 SPX125-10 SPX126-10 SPX127-10 SPX128-10 SPX129-10");
}

// The list keeps the newest entry in front and one entry for each call with its SSID, while the
// set remembers which calls have been notified. The result of mail_beacon_record_heard tells
// whether the call has just been added to that set.
TEST(MailAnnouncements, KeepsTheNewestOfEachStationForHalfAnHour) {
    std::deque<MailAnnouncement> heard;
    std::set<std::string> notified;
    EXPECT_TRUE(mail_beacon_record_heard(heard, notified, call("BBS-1"), "vhf", {call("RELAY")}, 1000));
    // The second hearing replaces the first entry whole: interface, time and path. The RELAY path
    // is gone from the JSON below.
    EXPECT_FALSE(mail_beacon_record_heard(heard, notified, call("BBS-1"), "hf", {}, 2000)) << "notified once";
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].interface, "hf");
    EXPECT_EQ(heard[0].heard, 2000u);
    EXPECT_TRUE(mail_beacon_record_heard(heard, notified, call("BBS"), "vhf", {}, 3000)) << "another SSID";
    EXPECT_EQ(heard.front().call, call("BBS"));

    // 1799999 ms old is still listed; 1800000 ms is not, and goes at the next recording.
    EXPECT_EQ(mail_announcements_json(heard, 2000 + 1799999),
              "[{\"call\":\"BBS\",\"interface\":\"vhf\",\"via\":\"\"},{\"call\":\"BBS-1\",\"interface\":\"hf\",\"via\":\"\"}]");
    // At 1802000 BBS-1 is 1800000 ms old and is left out, while BBS, heard at 3000, is 1799000 ms
    // old and stays. The lookup only filters, so the next line still finds both entries.
    EXPECT_EQ(mail_announcement_find_recent(heard, 2000 + 1800000).size(), 1u);
    EXPECT_EQ(mail_announcement_find_recent(heard, 0).size(), 2u) << "heard in the future counts as new";
    // This recording drops BBS-1 and puts OTHER in front, so the size stays at two.
    mail_beacon_record_heard(heard, notified, call("OTHER"), "vhf", {call("R1"), call("R2-3")}, 2000 + 1800000);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].call, call("BBS"));
    EXPECT_EQ(mail_announcements_json(heard, 2000 + 1800000),
              "[{\"call\":\"OTHER\",\"interface\":\"vhf\",\"via\":\"R1 R2-3\"},"
              "{\"call\":\"BBS\",\"interface\":\"vhf\",\"via\":\"\"}]");
}

TEST(MailAnnouncements, BoundedListAndNotificationMemory) {
    std::deque<MailAnnouncement> heard;
    std::set<std::string> notified;
    // B0 to B64 are heard at 10 to 74 ms, so the 65th entry pushes B0 out of the list. The set has
    // a larger limit of its own and still holds B0.
    for (int i = 0; i < 65; ++i) {
        EXPECT_TRUE(mail_beacon_record_heard(heard, notified, call("B" + std::to_string(i)), "vhf", {}, 10 + i));
    }
    ASSERT_EQ(heard.size(), 64u);
    EXPECT_EQ(heard.front().call, call("B64"));
    EXPECT_EQ(heard.back().call, call("B1")) << "the oldest went";

    for (int i = 65; i < 256; ++i) mail_beacon_record_heard(heard, notified, call("B" + std::to_string(i)), "vhf", {}, 100);
    EXPECT_EQ(notified.size(), 256u);
    // With 256 calls remembered, a new one is neither added nor notified, although it was not
    // heard before.
    EXPECT_FALSE(mail_beacon_record_heard(heard, notified, call("LATE"), "vhf", {}, 200)) << "memory full";
    EXPECT_EQ(heard.front().call, call("LATE")) << "still listed";
    EXPECT_EQ(notified.size(), 256u);
}

// A station on a test clock with one beacon interface on a fake TNC; the
// mail-beacon frames it writes are collected with the time they went out.
class MailBeaconSchedule : public ::testing::Test {
protected:
    // Must run first in each test, because station(), mail_to() and run_to() dereference what it
    // sets. The ASSERT ends this method only, not the calling test.
    void start(bool on_new) {
        test_ = testing::make_test_station(
            std::string("callsign=SP5ABC\nmailbox_enabled=true\nmailbox_callsign=SP5ABC-2\nmail_beacon=true\n") +
            "mail_beacon_on_new=" + (on_new ? "true" : "false") +
            "\nbeacon_seconds=600\nbeacon_path=RELAY\ninterface_vhf=127.0.0.1:8001,0\n");
        ASSERT_TRUE(test_);
        wire_ = testing::attach_fake_tnc(*test_, 0);
    }
    Station& station() { return *test_->station; }
    // Stores straight into the station's mailbox without a dialogue, so the mail is found at the
    // next mail check.
    void mail_to(const std::string& to, MailboxMessageKind kind = MailboxMessageKind::P) {
        ASSERT_TRUE(mailbox_store_message(station().mailbox, call("SP5OTH"), call(to), kind, "s", "b"));
    }
    // Runs the poll in 1 s steps until `until_ms`, with the mail check in each step.
    void run_to(std::uint64_t until_ms) {
        // The limit is an absolute clock reading, so a later call goes on from where the last one
        // stopped. A send is stamped with the end of its 1 s step.
        while (now_ms(station()) < until_ms) {
            test_->advance(std::chrono::milliseconds(1000));
            station_mail_check(station());
            station_on_tnc_rx(station());
            for (auto& frame : frames_in_kiss(wire_->written)) {
                if (frame.destination != call("MAIL")) continue;
                ASSERT_EQ(frame.source, call("SP5ABC-2"));
                // In AX.25 these two bytes mark an unnumbered information frame that carries no
                // layer 3 protocol.
                ASSERT_EQ(frame.control, 0x03);
                ASSERT_EQ(frame.pid, 0xF0);
                ASSERT_EQ(frame.digipeaters.size(), 1u);
                EXPECT_EQ(frame.digipeaters[0].callsign, call("RELAY"));
                sent_.push_back({now_ms(station()), std::string(frame.information.begin(), frame.information.end())});
            }
            // Without clearing, the next step would decode the same frames again and record them
            // twice.
            wire_->written.clear();
        }
    }

    std::unique_ptr<testing::TestStation> test_;
    std::shared_ptr<testing::FakeTncWire> wire_;
    // The clock reading in ms and the text of each line, in sending order; it grows across calls
    // of run_to.
    std::vector<std::pair<std::uint64_t, std::string>> sent_;
};

TEST_F(MailBeaconSchedule, LinesGoOutEachIntervalFiveSecondsApart) {
    start(false);
    for (int i = 0; i < 30; ++i) mail_to("SPX" + std::to_string(100 + i) + "-10");
    const Lines lines = mail_beacon_text("Mail For", station().mailbox.messages);
    ASSERT_EQ(lines.size(), 2u);
    // Long enough for two rounds: the first starts at half of 600 s, the second 600000 ms after
    // it, and in each the second line follows 5000 ms after the first.
    run_to(910000);
    using Sent = std::vector<std::pair<std::uint64_t, std::string>>;
    EXPECT_EQ(sent_, (Sent{{300000, lines[0]}, {305000, lines[1]}, {900000, lines[0]}, {905000, lines[1]}}))
        << "half an interval after the start, then every interval";
}

TEST_F(MailBeaconSchedule, NewUnreadMailBringsTheBeaconForward) {
    start(true);
    run_to(10000);
    mail_to("ALL", MailboxMessageKind::B);
    run_to(20000);
    EXPECT_TRUE(sent_.empty()) << "a bulletin is not announced";
    EXPECT_EQ(station().next_mail_beacon_ms, 300000u);

    // The clock stands at 20000, so the check at 21000 is the first to see this mail, and it moves
    // the beacon to 26000.
    mail_to("SP5XYZ");
    run_to(30000);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].first, 26000u) << "within 5 s of the check that saw it";
    EXPECT_EQ(sent_[0].second, "Mail For: SP5XYZ");
    EXPECT_EQ(station().next_mail_beacon_ms, 26000u + 600000u);

    // Never later than it already was.
    station().next_mail_beacon_ms = 32000;
    // The check at 31000 would ask for 36000. That is later than the 32000 already set, so 32000
    // stays.
    mail_to("SP5QQQ");
    run_to(31000);
    EXPECT_EQ(station().next_mail_beacon_ms, 32000u);
    // The last line holds the next one back for 60 s.
    run_to(90000);
    // The beacon is due at 32000 but waits until 26000 + 60000 = 86000. The earlier mail is still
    // unread, so it is listed again beside the new one.
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].first, 86000u);
    EXPECT_EQ(sent_[1].second, "Mail For: SP5QQQ SP5XYZ");
}

}  // namespace
}  // namespace xrn

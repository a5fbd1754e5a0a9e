// The mail commands on an in-process station: refusals as a table, then a
// message written, read, marked and deleted, each step checked against the
// store on disk as a fresh load sees it.
#include "xrn-runtime/api/api_mail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/services/mailbox.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::make_test_station;
using testing::run_command;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kOk = "{\"ok\":true}";

// Loads the store again through the station's config path, so a change made in memory but not
// saved shows up. A failed load is recorded as a test failure and gives an empty store.
MailboxStore reload(const Station& station) {
    auto store = mailbox_load_store(station.config_path);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(*store) : MailboxStore{};
}

// `error` is the bare text; the loop adds the "error: " prefix that answer_of shows.
struct Case {
    const char* what;
    const char* command;
    Fields fields;
    std::string error;
};

TEST(ApiMail, Refusals) {
    auto test = make_test_station("callsign=N0CALL\n");
    auto nocall = make_test_station(std::string(kStationConfigDefaultText));
    ASSERT_TRUE(test && nocall);
    Station& station = *test->station;
    // One real message exists before the table runs, so the mark rows with a bad word name a valid
    // id, and a refused command has something it could have spoiled.
    ASSERT_TRUE(run_command(station, "mail/create", {{"to", "SP1ABC"}, {"subject", "s"}, {"body", "b"}}));
    ASSERT_EQ(station.mailbox.messages.size(), 1u);
    const std::string id = std::to_string(station.mailbox.messages[0].id);

    // An id must be a whole number with nothing after it: a trailing blank, "1.0" and a path are
    // bad ids, while 99 is a good id that names no message. The row with id "x" and the word "yes"
    // has two faults and shows that the id is checked first. A missing field is refused like a bad
    // one.
    const std::vector<Case> cases = {
        {"create: no addressee", "mail/create", {{"subject", "s"}}, std::string(kInvalidCallsign)},
        {"create: bad SSID", "mail/create", {{"to", "SP1ABC-x"}}, std::string(kInvalidSsid)},
        {"create: subject", "mail/create", {{"to", "SP1ABC"}, {"subject", std::string(81, 's')}},
         std::string(kMailboxSubjectInvalid)},
        {"create: body", "mail/create", {{"to", "SP1ABC"}, {"body", std::string(8193, 'b')}},
         std::string(kMailboxBodyTooLong)},
        {"read: missing id", "mail/read", {}, "Invalid message ID"},
        {"read: negative id", "mail/read", {{"id", "-1"}}, "Invalid message ID"},
        {"read: blank after id", "mail/read", {{"id", id + " "}}, "Invalid message ID"},
        {"read: a path is no id", "mail/read", {{"id", "../" + id}}, "Invalid message ID"},
        {"read: none with that id", "mail/read", {{"id", "99"}}, "Message not found"},
        {"mark: id first", "mail/mark", {{"id", "x"}, {"read", "yes"}}, "Invalid message ID"},
        {"mark: yes is no word", "mail/mark", {{"id", id}, {"read", "yes"}}, "read must be true or false"},
        {"mark: words are lower case", "mail/mark", {{"id", id}, {"read", "True"}}, "read must be true or false"},
        {"mark: empty word", "mail/mark", {{"id", id}}, "read must be true or false"},
        {"mark: none with that id", "mail/mark", {{"id", "99"}, {"read", "true"}}, "Message not found"},
        {"delete: id", "mail/delete", {{"id", "1.0"}}, "Invalid message ID"},
        {"delete: none with that id", "mail/delete", {{"id", "99"}}, "Message not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(run_command(station, c.command, c.fields)), "error: " + c.error) << c.what;
    }
    // Nothing refused reached the store: one unread message, as on disk.
    ASSERT_EQ(station.mailbox.messages.size(), 1u);
    // Several mark rows named this message, so its flag would have changed if a bad word had been
    // taken as true.
    EXPECT_FALSE(station.mailbox.messages[0].read);
    EXPECT_FALSE(reload(station).messages[0].read);

    // The address is bad too, but the missing station callsign is reported first.
    EXPECT_EQ(answer_of(run_command(*nocall->station, "mail/create", {{"to", "!!"}})),
              "error: Configure your callsign first");
}

TEST(ApiMail, KindsAreTheExactLetters) {
    auto test = make_test_station("callsign=N0CALL-2\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // Only the exact letters "B" and "T" select those kinds. Lower case, an empty field or extra
    // letters are not refused but fall back to P, so "BT" is stored as a P message.
    const std::vector<std::pair<std::string, MailboxMessageKind>> kinds = {
        {"B", MailboxMessageKind::B}, {"T", MailboxMessageKind::T}, {"b", MailboxMessageKind::P},
        {"", MailboxMessageKind::P},  {"P", MailboxMessageKind::P}, {"BT", MailboxMessageKind::P},
    };
    for (const auto& [letter, kind] : kinds) {
        // Subject and body are left out, which the command accepts. The address is typed in lower
        // case and must be stored as SP1ABC with SSID 3.
        ASSERT_EQ(answer_of(run_command(station, "mail/create", {{"kind", letter}, {"to", "sp1abc-3"}})), kOk);
        // New messages go to the end of the list, so the last one belongs to this pass. Its sender
        // is the station's own callsign, SSID included.
        const MailboxMessage& stored = station.mailbox.messages.back();
        EXPECT_EQ(stored.kind, kind) << "kind " << letter;
        EXPECT_EQ(stored.from, (Callsign{"N0CALL", 2}));
        EXPECT_EQ(stored.to, (Callsign{"SP1ABC", 3}));
    }
}

TEST(ApiMail, CreateReadMarkDeleteRoundTrip) {
    auto test = make_test_station("callsign=N0CALL\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // Quotes, a CR LF pair and a letter outside ASCII are the characters that the store's file
    // format or the JSON escaping could damage.
    const std::string body = "Line \"one\"\r\nline two \u00e9";
    ASSERT_EQ(answer_of(run_command(station, "mail/create",
                                    {{"kind", "P"}, {"to", "SP1ABC"}, {"subject", "Hello <there>"}, {"body", body}})),
              kOk);
    ASSERT_EQ(station.mailbox.messages.size(), 1u);
    const std::uint64_t id = station.mailbox.messages[0].id;
    {
        const MailboxStore disk = reload(station);
        ASSERT_EQ(disk.messages.size(), 1u);
        EXPECT_EQ(disk.messages[0].subject, "Hello <there>");
        EXPECT_EQ(disk.messages[0].body, body);
        EXPECT_FALSE(disk.messages[0].read);
    }

    // Reading answers the text and leaves the message read; a second read
    // answers the same. "+N" and leading zeros name the same message.
    const json expected = {{"from", "N0CALL"}, {"subject", "Hello <there>"}, {"body", body}};
    // With id 1 the second form is "+001". Both passes must give the same answer and find the read
    // flag set in memory and on disk.
    for (const std::string& form : {std::to_string(id), "+00" + std::to_string(id)}) {
        const auto read = run_command(station, "mail/read", {{"id", form}});
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->content_type, "application/json; charset=utf-8");
        EXPECT_EQ(json::parse(read->body), expected);
        EXPECT_TRUE(station.mailbox.messages[0].read);
        EXPECT_TRUE(reload(station).messages[0].read);
    }
    // The parsed comparison hides how the text was escaped. This one shows quotes and line ends
    // escaped, while the angle brackets and the accented letter go out as they are.
    EXPECT_EQ(answer_of(run_command(station, "mail/read", {{"id", std::to_string(id)}})),
              "{\"from\":\"N0CALL\",\"subject\":\"Hello <there>\",\"body\":\"Line \\\"one\\\"\\r\\nline two \u00e9\"}");

    // The message is read by now, so marking it unread is a real change; marking it read again
    // afterwards checks the other direction.
    ASSERT_EQ(answer_of(run_command(station, "mail/mark", {{"id", std::to_string(id)}, {"read", "false"}})), kOk);
    EXPECT_FALSE(station.mailbox.messages[0].read);
    EXPECT_FALSE(reload(station).messages[0].read);
    ASSERT_EQ(answer_of(run_command(station, "mail/mark", {{"id", std::to_string(id)}, {"read", "true"}})), kOk);
    EXPECT_TRUE(reload(station).messages[0].read);

    ASSERT_EQ(answer_of(run_command(station, "mail/delete", {{"id", std::to_string(id)}})), kOk);
    EXPECT_TRUE(station.mailbox.messages.empty());
    EXPECT_TRUE(reload(station).messages.empty());
    // The id is still a well-formed number, so the answer is "not found" and not "invalid".
    for (const char* command : {"mail/read", "mail/delete"}) {
        EXPECT_EQ(answer_of(run_command(station, command, {{"id", std::to_string(id)}})), "error: Message not found")
            << command;
    }
}

}  // namespace
}  // namespace xrn

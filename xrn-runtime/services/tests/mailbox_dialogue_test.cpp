// The mailbox dialogue as a caller sees it: for each input, the exact reply
// bytes, against a store in a temporary folder and a slot opened as the
// station opens it.
#include "xrn-runtime/services/mailbox_dialogue.h"

#include <gtest/gtest.h>

#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using station_test::call;
using station_test::TempDir;
using Replies = std::vector<std::string>;

// Must stay the first of these constants: strings at namespace scope are built in the order they
// are defined, and the ones below append this one.
const std::string kPrompt = "\r\n> ";
const std::string kHelp = "H Help\r\nL List your mail\r\nR <ID> Read a message\r\nS Send a message\r\nQ Disconnect" + kPrompt;
// Newest id first. The time column is the time of day: 86399 s gives 23:59:59 and 3661 s gives
// 01:01:01.
const std::string kListBoth =
    "READ 3 SP5DDD SP5AAA-1 23:59:59 Second\r\nNEW 1 SP5BBB SP5AAA-1 01:01:01 Hello" + kPrompt;
// Here the date is the raw number of seconds. The body brings its own line end and the prompt
// starts with another, which leaves a blank line between them.
const std::string kReadOne = "From: SP5BBB  To: SP5AAA-1\r\nDate: 3661\r\nSubject: Hello\r\n\r\nBody one\r\n" + kPrompt;
const std::string kUsage = "Usage: R <ID>" + kPrompt;
const std::string kNotFound = "Message not found." + kPrompt;
const std::string kUnknown = "Unknown command. Enter H for help." + kPrompt;
const std::string kTooLong = "Line too long; discarded.\r\n> ";
const std::string kAskRecipient = "Recipient callsign-SSID:" + kPrompt;
const std::string kBadRecipient = "Invalid callsign. Recipient callsign-SSID:" + kPrompt;
const std::string kAskSubject = "Subject (up to 80 characters):" + kPrompt;
const std::string kBadSubject = "Subject too long. Enter subject (max 80 characters):" + kPrompt;
const std::string kAskBody = "Enter message lines; finish with /EX on a line by itself. Max 8192 bytes." + kPrompt;
const std::string kBodyFull = "Message limit reached; last line discarded. Enter /EX to save existing text." + kPrompt;

// Each test gets a fresh folder, a store with three messages and one open session in slot 5. Tests
// feed bytes through say() and compare the replies, then look into the session or the store for
// what the replies don't show.
class BbsDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = mailbox_load_store(dir_.file("station.conf"));
        ASSERT_TRUE(opened) << opened.error();
        store_ = std::move(*opened);
        // 1 and 3 are for the caller, 2 for the same call with another SSID.
        add("SP5BBB", "SP5AAA-1", 3661, "Hello", "Body one\r\n");
        add("SP5CCC", "SP5AAA", 10, "Other", "not yours");
        add("SP5DDD", "SP5AAA-1", 86399, "Second", "two");
        // Gives the caller one read and one unread message, so a listing shows both READ and NEW.
        ASSERT_TRUE(mailbox_set_read(store_, 3, true).value());
        ASSERT_EQ(mailbox_bbs_open_session(slots_, kSlot, call("SP5AAA-5")),
                  "Corvanth MailBox SP5AAA-5\r\nH Help  L List your mail  R <ID> Read  S Send  Q Disconnect\r\n> ");
    }
    void add(const std::string& from, const std::string& to, std::uint64_t time, const std::string& subject,
             const std::string& body) {
        ASSERT_TRUE(mailbox_store_message(store_, call(from), call(to), MailboxMessageKind::P, subject, body, time));
    }
    // The bytes need not be a whole line: the session keeps an unfinished line until a later call
    // ends it. The peer goes in with each call, so a test can list another station's mail over the
    // same session.
    Replies say(std::string_view bytes, const std::string& peer = "SP5AAA-1") {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return mailbox_bbs_interpreter(slots_, kSlot, call(peer), std::span(data, bytes.size()), store_);
    }
    // Valid only while the slot is open, since it dereferences the optional without a check.
    BbsSession& session() { return *slots_[kSlot]; }

    // Any index below 8 would do, except that one test relies on slot 0 never having been opened.
    static constexpr std::size_t kSlot = 5;
    TempDir dir_;
    MailboxStore store_;
    BbsSlots slots_;
};

TEST_F(BbsDialogue, AnswersEachCommandByteForByte) {
    struct Case {
        std::string name;
        std::string input;
        Replies replies;
    };
    // The cases run in order over one session and one store. Those that expect kListBoth must stay
    // before the first "R 1", which marks message 1 read and would turn its NEW into READ.
    const std::vector<Case> cases = {
        {"help", "H\r", {kHelp}},
        {"help word, CR LF ends one line", "help\r\n", {kHelp}},
        {"lower-case list", "l\r\n", {kListBoth}},
        {"only the first word counts", "list all\r", {kListBoth}},
        {"text ended by a lone LF", "L\n", {kListBoth}},
        {"read", "R 1\r", {kReadOne}},
        {"read with a plus and a third word", "r +1 x\r", {kReadOne}},
        {"read word", "READ 1\r", {kReadOne}},
        {"read without id", "R\r", {kUsage}},
        {"read with letters", "R abc\r", {kUsage}},
        {"read with a minus", "R -1\r", {kUsage}},
        {"read past 64 bits", "R 18446744073709551616\r", {kUsage}},
        {"read another SSID's message", "R 2\r", {kNotFound}},
        {"read a missing id", "R 99\r", {kNotFound}},
        {"blank line", "   \r", {"> "}},
        {"lone CR", "\r", {"> "}},
        {"two empty CR LF lines", "\r\n\r\n", {"> ", "> "}},
        {"lone LF", "\n", {}},
        {"unknown word", "DIR\r", {kUnknown}},
        {"several lines in one block", "H\rZZ\r", {kHelp, kUnknown}},
        {"line of exactly 512 bytes", std::string(512, 'x') + "\r", {kUnknown}},
        {"line of 513 bytes", std::string(513, 'x') + "\r", {kTooLong}},
        {"overflow ended by LF", std::string(600, 'x') + "\nH\r", {kTooLong, kHelp}},
        {"overflow on the last byte, then LF", std::string(513, 'x') + "\nH\r", {kTooLong, kHelp}},
        {"quit", "Q\r", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(say(c.input), c.replies) << c.name;
        // Each case has to leave command mode and an empty line behind, or the next case would
        // start in the middle of something.
        EXPECT_EQ(session().mode.kind, BbsModeKind::Command) << c.name;
        EXPECT_TRUE(session().line.empty()) << c.name;
    }
    EXPECT_TRUE(store_.messages[0].read) << "reading marks the message read";
}

TEST_F(BbsDialogue, ListsOnlyTheCallersMailNewestFirstAndAtMostTwenty) {
    EXPECT_EQ(say("L\r", "SP5ZZZ"), Replies{"No messages for you." + kPrompt});
    // Matching includes the SSID: SP5AAA sees message 2 but not the two sent to SP5AAA-1.
    EXPECT_EQ(say("L\r", "SP5AAA"), Replies{"NEW 2 SP5CCC SP5AAA 00:00:10 Other" + kPrompt});
    // These get ids 4 to 28 with subjects n0 to n24, so a subject's number is its id less 4.
    for (int i = 0; i < 25; ++i) add("SP5EEE", "SP5ZZZ", 0, "n" + std::to_string(i), "");
    const Replies replies = say("L\r", "SP5ZZZ");
    ASSERT_EQ(replies.size(), 1u);
    std::string expected;
    // Twenty entries, 28 down to 9; ids 4 to 8 are left out. The line end stands between entries,
    // since the prompt brings the last one.
    for (int id = 28; id > 8; --id) {
        expected += (id == 28 ? "" : "\r\n") + std::string("NEW ") + std::to_string(id) + " SP5EEE SP5ZZZ 00:00:00 n" +
                    std::to_string(id - 4);
    }
    EXPECT_EQ(replies[0], expected + kPrompt);
    EXPECT_FALSE(store_.messages.back().read) << "listing changes no read state";
}

TEST_F(BbsDialogue, LinesMaySpanBlocksAndQuitAsksForADisconnect) {
    EXPECT_EQ(say("LI"), Replies{});
    EXPECT_EQ(say("ST"), Replies{});
    EXPECT_EQ(say("\r"), Replies{kListBoth});
    // Two blocks of 300 bytes pass the 512 byte limit, but the complaint waits for the end of the
    // line.
    EXPECT_EQ(say(std::string(300, 'y')), Replies{});
    EXPECT_EQ(say(std::string(300, 'y')), Replies{});
    // The CR ends the overlong line and the LF after it belongs to that same line end, so it gives
    // no extra reply.
    EXPECT_EQ(say("\r\nH\r"), (Replies{kTooLong, kHelp}));

    EXPECT_FALSE(session().quit_requested);
    EXPECT_EQ(say("bye\r"), Replies{});
    EXPECT_TRUE(session().quit_requested);
    // Quitting raises the flag but leaves the session usable. It is lowered here to show that "B"
    // raises it again by itself.
    session().quit_requested = false;
    EXPECT_EQ(say("B\r"), Replies{});
    EXPECT_TRUE(session().quit_requested);
}

TEST_F(BbsDialogue, SendsAMessageStepByStep) {
    const std::string subject81(81, 's');
    // Refused input leaves the dialogue at the same question. The recipient is trimmed and put in
    // upper case. "/EX " with a trailing space counts as text, while "/ex" ends the body.
    const std::vector<std::pair<std::string, Replies>> steps = {
        {"S\r", {kAskRecipient}},
        {"bad call!\r", {kBadRecipient}},
        {"\r", {kBadRecipient}},
        {"  sp5bbb-2 \r", {kAskSubject}},
        {subject81 + "\r", {kBadSubject}},
        {"Tab\there\r", {kBadSubject}},
        {"Greetings\r", {kAskBody}},
        {"line one\r\n", {"> "}},
        {"\r", {"> "}},
        {"/EX \r", {"> "}},
        {"/ex\r", {"Message stored as #4." + kPrompt}},
        {"H\r", {kHelp}},
    };
    for (const auto& [input, replies] : steps) EXPECT_EQ(say(input), replies) << input;
    const MailboxMessage* stored = mailbox_find(store_, 4);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->from, call("SP5AAA-1")) << "the sender is the session's peer";
    EXPECT_EQ(stored->to, call("SP5BBB-2"));
    EXPECT_EQ(stored->kind, MailboxMessageKind::P);
    EXPECT_EQ(stored->subject, "Greetings");
    // Each body line is stored with CR LF, the empty one included.
    EXPECT_EQ(stored->body, "line one\r\n\r\n/EX \r\n");
    EXPECT_FALSE(stored->read);

    // An empty subject and an empty body are stored as they are.
    for (const char* line : {"S\r", "SP5BBB\r", "\r"}) say(line);
    EXPECT_EQ(say("/EX\r"), Replies{"Message stored as #5." + kPrompt});
    EXPECT_EQ(mailbox_find(store_, 5)->body, "");
}

TEST_F(BbsDialogue, TheBodyStopsAt8192Bytes) {
    for (const char* line : {"S\r", "SP5BBB\r", "Long\r"}) say(line);
    // Each line counts with its CR LF: 15 lines of 512 bytes make 7680, and the line of 498 adds
    // 500, which gives 8180.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(say(std::string(510, 'a') + "\r"), Replies{"> "});
    ASSERT_EQ(say(std::string(498, 'b') + "\r"), Replies{"> "});
    ASSERT_EQ(session().mode.body.size(), 8180u);
    // 11 bytes and the line end would make 8193, one too many.
    EXPECT_EQ(say(std::string(11, 'c') + "\r"), Replies{kBodyFull});
    EXPECT_EQ(session().mode.body.size(), 8180u) << "the refused line is dropped";
    // After the refusal the body is still open, and 10 + 2 bytes fill it to exactly 8192.
    EXPECT_EQ(say(std::string(10, 'd') + "\r"), Replies{"> "});
    EXPECT_EQ(say("/EX\r"), Replies{"Message stored as #4." + kPrompt});
    EXPECT_EQ(mailbox_find(store_, 4)->body.size(), 8192u);
}

TEST_F(BbsDialogue, StoreErrorsReachTheCallerAndTheDialogueGoesOn) {
    // A full store refuses the message and the draft is dropped.
    MailboxMessage filler;
    // Fills the list in memory only; no files are written. Ids from 100 up keep clear of messages
    // 1 to 3.
    for (std::uint64_t id = 100; store_.messages.size() < kMailboxMaxMessages; ++id) {
        filler.id = id;
        store_.messages.push_back(filler);
    }
    for (const char* line : {"S\r", "SP5BBB\r", "Subj\r", "text\r"}) say(line);
    EXPECT_EQ(say("/EX\r"), Replies{"Message not stored: MailBox message limit reached (1000)" + kPrompt});
    EXPECT_EQ(session().mode.kind, BbsModeKind::Command);
    EXPECT_EQ(say("H\r"), Replies{kHelp});

    // A read marker that cannot be written: the message is not shown.
    store_.dir = dir_.file("gone");
    EXPECT_EQ(say("R 1\r"),
              Replies{"Storage error: Cannot mark MailBox message read: No such file or directory" + kPrompt});
    // The marker is written before the flag changes and before the text is sent, so a failure
    // leaves the message unread and unseen.
    EXPECT_FALSE(store_.messages[0].read);
}

TEST_F(BbsDialogue, SlotsOutsideTheTableOrEmptyAnswerNothing) {
    // Slot 8 is the first index past the table; it gets an empty greeting instead of a session.
    EXPECT_EQ(mailbox_bbs_open_session(slots_, 8, call("SP5AAA-5")), "");
    EXPECT_EQ(mailbox_bbs_interpreter(slots_, 8, call("SP5AAA-1"), std::span<const std::uint8_t>(), store_), Replies{});
    const std::uint8_t help[] = {'H', '\r'};
    EXPECT_EQ(mailbox_bbs_interpreter(slots_, 0, call("SP5AAA-1"), help, store_), Replies{}) << "never opened";

    // Opening again drops whatever the slot held.
    say("S\rSP5BBB\rhalf a line");
    mailbox_bbs_open_session(slots_, kSlot, call("SP5AAA-5"));
    EXPECT_EQ(say("H\r"), Replies{kHelp});

    mailbox_bbs_reset(slots_, kSlot);
    EXPECT_FALSE(slots_[kSlot].has_value());
    EXPECT_EQ(say("H\r"), Replies{});
    // Resetting a slot outside the table does nothing.
    mailbox_bbs_reset(slots_, 99);
}

}  // namespace
}  // namespace xrn

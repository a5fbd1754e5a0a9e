// The mailbox store on a real folder: what opening loads and reports, how
// ids are chosen, the read markers, deleting, and the limits of a message.
#include "xrn-runtime/services/mailbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using station_test::call;
using station_test::TempDir;
namespace fs = std::filesystem;

// The highest id a message can have.
constexpr std::uint64_t kMax = UINT64_MAX;

// Each test works on its own temporary folder. Files are put there by hand to stand for what an
// earlier run left behind, then open() loads them and the test compares the store in memory with
// the files on disk, since the two must agree after each success and each refusal.
class MailboxStoreTest : public ::testing::Test {
protected:
    // The store is found through this path: its folder is "mailbox" beside the configuration file.
    // The tests here don't write the configuration file itself.
    std::string config() const { return dir_.file("station.conf"); }
    std::string box(const std::string& name = "") const { return dir_.file("mailbox/" + name); }
    void put(const std::string& name, const std::string& text) const { dir_.write("mailbox/" + name, text); }
    // Reads in binary mode so that CR LF and lone LF compare as they are on disk. A file that
    // can't be opened gives an empty string.
    std::string slurp(const std::string& name) const {
        std::ifstream in(box(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A failed open is reported and gives an empty store, so the caller never dereferences an
    // error.
    MailboxStore open() const {
        auto store = mailbox_load_store(config());
        EXPECT_TRUE(store) << (store ? "" : store.error());
        return store ? std::move(*store) : MailboxStore{};
    }
    // Sender, kind and time are fixed. A failure is reported and gives 0, which no expected id in
    // these tests equals.
    std::uint64_t store(MailboxStore& s, const std::string& to = "SP5BBB", const std::string& subject = "Hi",
                        const std::string& body = "text") const {
        auto id = mailbox_store_message(s, call("SP5AAA"), call(to), MailboxMessageKind::P, subject, body, 1000);
        EXPECT_TRUE(id) << (id ? "" : id.error());
        return id.value_or(0);
    }

    TempDir dir_;
};

// Builds a version 2 file: version, id, sender, recipient, time, read state, kind and subject on a
// line each, then a blank line and the body. The defaults are valid, so a test need name only the
// field it changes.
std::string v2_file(const std::string& id, const std::string& read = "false", const std::string& kind = "P",
                    const std::string& subject = "Subject", const std::string& body = "Body\r\n") {
    return "XRNMAIL2\n" + id + "\nSP5AAA\nSP5BBB-1\n1700000000\n" + read + "\n" + kind + "\n" + subject + "\n\n" +
           body;
}

TEST_F(MailboxStoreTest, AMissingFolderIsCreatedAndOpensEmpty) {
    const MailboxStore store = open();
    // box() ends in a slash, which the store's own path does not have.
    EXPECT_EQ(store.dir, box().substr(0, box().size() - 1));
    EXPECT_TRUE(fs::is_directory(store.dir));
    EXPECT_TRUE(store.messages.empty());
    EXPECT_TRUE(store.warnings.empty());
    EXPECT_EQ(store.next_id, 1u);
}

TEST_F(MailboxStoreTest, AFolderThatCannotBeMadeFailsTheOpen) {
    // A plain file stands where the parent folder should be, so the mailbox folder can't be
    // created under it.
    dir_.write("plain", "a file, not a folder");
    const auto store = mailbox_load_store(dir_.file("plain/station.conf"));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), dir_.file("plain/mailbox") + ": Not a directory");
}

TEST_F(MailboxStoreTest, ParsesBothVersionsAndReportsEachBadFile) {
    struct Case {
        std::string text;
        std::string problem;  // empty: loads
    };
    // Entries 0 to 3 and 9 are used again by index below, so new cases belong at the end. Version
    // 1 has no kind line, so in entry 4 the "P" is taken as the subject and the line after it is
    // one too many. One CR before a line feed is dropped in the header; a second one remains and
    // counts as a control character, which is reported even where the id would be invalid because
    // of it.
    const std::vector<Case> cases = {
        {v2_file("1"), ""},
        {"XRNMAIL1\n2\nSP5AAA\nSP5BBB-1\n5\nfalse\nOld subject\n\nold body", ""},
        {"XRNMAIL2\r\n3\r\nsp5aaa\r\nSP5BBB-1\r\n5\r\ntrue\r\nT\r\nCRLF\r\n\nkeeps\r\nits CR", ""},
        {v2_file("+4"), ""},
        {"XRNMAIL1\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\nSubject\n\nbody", "unexpected message metadata"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\nSubject\nbody", "missing message body"},
        {"XRNMAIL2\n\nbody", "missing ID"},
        {"\n\nbody", "missing message version"},
        {"XRNMAIL3\n9\n\nbody", "unsupported MailBox file version"},
        {v2_file("12 "), "invalid ID"},
        {v2_file("-12"), "invalid ID"},
        {v2_file("+"), "invalid ID"},
        {v2_file("18446744073709551616"), "invalid ID"},
        {"XRNMAIL2\n9\n\nbody", "missing sender"},
        {"XRNMAIL2\n9\nTOOLONGCALL\nSP5BBB\n5\nfalse\nP\nS\n\nb", "invalid sender"},
        {"XRNMAIL2\n9\nSP5AAA\n\nb", "missing recipient"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB-16\n5\nfalse\nP\nS\n\nb", "invalid recipient"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n\nb", "missing timestamp"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\nnow\nfalse\nP\nS\n\nb", "invalid timestamp"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\n\nb", "missing read state"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nTrue\nP\nS\n\nb", "invalid read state"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\n\nb", "missing message type"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\np\nS\n\nb", "invalid message type"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\n\nb", "missing subject"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\nS\nextra\n\nb", "unexpected message metadata"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nT\nSut\r\r\n\nb", "control character in message metadata"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nT\nSut" + std::string(116, '\r') + "\n\n%",
         "control character in message metadata"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\na\tb\n\nb", "control character in message metadata"},
        {"XRNMAIL2\n9\nSP5AAA\nSP5BBB\n5\nfalse\nP\nS \u0085\n\nb", "control character in message metadata"},
        {"XRNMAIL2\n9\r\r\nSP5AAA\nSP5BBB\n5\nfalse\nP\nS\n\nb", "control character in message metadata"},
    };
    for (const auto& c : cases) {
        const auto parsed = mailbox_parse_message(c.text);
        if (c.problem.empty()) {
            EXPECT_TRUE(parsed) << c.text << " -> " << (parsed ? "" : parsed.error());
        } else {
            // ASSERT, because error() may be read only when parsing has failed.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.problem) << c.text;
        }
    }

    // The same through the folder: good files load in id order, each bad
    // one leaves one warning naming it, other names are ignored.
    put("00000003.msg", cases[2].text);
    put("00000001.msg", cases[0].text);
    put("00000002.msg", cases[1].text);
    put("00000004.msg", cases[3].text);
    put("00000009.msg", cases[9].text);
    // Text that is not UTF-8 has a problem of its own, tested here through the folder and not in
    // the table above.
    put("00000010.msg", std::string("XRNMAIL2\n10\nSP5AAA\nSP5BBB\n5\nfalse\nP\nbad \xff\n\nb"));
    put("00000013.msg", "XRNMAIL2\n13\nSP5AAA\nSP5BBB\n5\nfalse\nT\nSut" + std::string(116, '\r') + "\n\n%");
    // The extension is matched with its case, so this file is passed over without a warning, as
    // are the two after it.
    put("00000011.MSG", cases[0].text);
    put("00000012.tmp", cases[0].text);
    put("notes.txt", "hello");
    const MailboxStore store = open();
    ASSERT_EQ(store.messages.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(store.messages[i].id, i + 1);
    // One past the highest id that loaded; the bad files named 9, 10 and 13 do not count.
    EXPECT_EQ(store.next_id, 5u);
    const MailboxMessage& v2 = store.messages[0];
    EXPECT_EQ(v2.from, call("SP5AAA"));
    EXPECT_EQ(v2.to, call("SP5BBB-1"));
    EXPECT_EQ(v2.time, 1700000000u);
    EXPECT_FALSE(v2.read);
    EXPECT_EQ(v2.subject, "Subject");
    EXPECT_EQ(v2.body, "Body\r\n");
    EXPECT_EQ(store.messages[1].kind, MailboxMessageKind::P) << "version 1 is private";
    EXPECT_EQ(store.messages[1].body, "old body");
    EXPECT_EQ(store.messages[2].kind, MailboxMessageKind::T);
    EXPECT_TRUE(store.messages[2].read);
    EXPECT_EQ(store.messages[2].subject, "CRLF");
    EXPECT_EQ(store.messages[2].body, "keeps\r\nits CR");
    // The warnings come in the order of the file names, each with the full path in front.
    EXPECT_EQ(store.warnings, (std::vector<std::string>{box("00000009.msg") + ": invalid ID",
                                                        box("00000010.msg") + ": invalid UTF-8",
                                                        box("00000013.msg") + ": control character in message metadata"}));
    EXPECT_TRUE(fs::exists(box("00000009.msg"))) << "a bad file stays on disk";
}

TEST_F(MailboxStoreTest, AStoredMessageIsWrittenWholeAndLoadsBackTheSame) {
    MailboxStore s = open();
    auto id = mailbox_store_message(s, call("SP5AAA-3"), call("SP5BBB"), MailboxMessageKind::T, "Zażółć",
                                    "line\r\n\r\nend", 1234);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);
    // A new message has "false" as its read state, and the body follows the blank line byte for
    // byte, with nothing added at its end.
    EXPECT_EQ(slurp("00000001.msg"), "XRNMAIL2\n1\nSP5AAA-3\nSP5BBB\n1234\nfalse\nT\nZażółć\n\nline\r\n\r\nend");
    EXPECT_EQ(s.next_id, 2u);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_FALSE(s.messages[0].read);

    // An empty subject is allowed when storing and survives the next open.
    EXPECT_EQ(store(s, "SP5BBB", "", "\nbody after a blank line"), 2u);
    const MailboxStore again = open();
    // The message after << is evaluated only when the check fails, so the first warning is not
    // read from an empty list.
    EXPECT_TRUE(again.warnings.empty()) << again.warnings[0];
    ASSERT_EQ(again.messages.size(), 2u);
    const MailboxMessage& first = again.messages[0];
    EXPECT_EQ(first.from, call("SP5AAA-3"));
    EXPECT_EQ(first.kind, MailboxMessageKind::T);
    EXPECT_EQ(first.time, 1234u);
    EXPECT_EQ(first.subject, "Zażółć");
    EXPECT_EQ(first.body, "line\r\n\r\nend");
    EXPECT_EQ(again.messages[1].subject, "");
    EXPECT_EQ(again.messages[1].body, "\nbody after a blank line");
    // A leftover temporary file would be passed over when loading, so it has to be looked for in
    // the folder itself.
    for (const auto& entry : fs::directory_iterator(again.dir)) {
        EXPECT_EQ(entry.path().extension(), ".msg") << "no temporary file is left: " << entry.path();
    }
}

TEST_F(MailboxStoreTest, NewIdsNeverReuseAFileOnDisk) {
    put("00000004.msg", v2_file("4"));
    put("00000005.msg", "not a message");
    MailboxStore s = open();
    // Only message 4 loaded, so the next id is 5 although a file of that name exists. The clash is
    // settled when a message is stored.
    EXPECT_EQ(s.next_id, 5u);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(store(s), 6u) << "5 is taken by the file that failed to load";
    EXPECT_EQ(slurp("00000005.msg"), "not a message");
    EXPECT_EQ(s.next_id, 7u);

    // Ids of deleted messages are not given out again while the store lives.
    ASSERT_TRUE(mailbox_delete_message(s, 6).value());
    EXPECT_EQ(store(s), 7u);

    // Ids past 8 digits are written in full; the last id is handed out once.
    EXPECT_EQ(mailbox_file_stem(7), "00000007");
    EXPECT_EQ(mailbox_file_stem(123456789), "123456789");
    // The id is two below 2^64, so the next one is the highest there is.
    put("18446744073709551614.msg", v2_file("18446744073709551614"));
    s = open();
    EXPECT_EQ(s.next_id, kMax);
    EXPECT_EQ(store(s), kMax);
    // The next id can't go past the maximum, so it stays there, and the following store is refused
    // because that id is taken.
    EXPECT_EQ(s.next_id, kMax);
    const auto exhausted = mailbox_store_message(s, call("SP5AAA"), call("SP5BBB"), MailboxMessageKind::P, "s", "b");
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), "MailBox message ID space exhausted");
    // One past the highest id would wrap to 0; it stays at the maximum instead.
    EXPECT_EQ(open().next_id, kMax) << "the highest id saturates";
}

TEST_F(MailboxStoreTest, IdsStayUniqueWhateverTheFileNames) {
    // The id inside the file counts; a copy under another name, or a file
    // whose id's own file holds another message, is reported and skipped.
    put("00000003.msg", v2_file("3", "false", "P", "own file"));
    put("copy of 3.msg", v2_file("3", "false", "P", "copy"));
    // Holds id 7, but 00000007.msg exists and holds id 8, so this file is the one skipped. The
    // message with id 8 loads, as there is no 00000008.msg.
    put("00000020.msg", v2_file("7", "false", "P", "stray"));
    put("00000007.msg", v2_file("8", "false", "P", "shifted"));
    put("legacy.msg", v2_file("30", "false", "P", "legacy"));
    // Neither file with id 30 has the name that belongs to it, so the first by name wins: "also
    // legacy.msg" sorts before "legacy.msg".
    put("also legacy.msg", v2_file("30", "false", "P", "legacy twin"));
    MailboxStore s = open();
    std::vector<std::string> subjects;
    for (const auto& m : s.messages) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"own file", "shifted", "legacy twin"}));
    // One each for the copy of 3, the stray 7 and the second 30.
    EXPECT_EQ(s.warnings.size(), 3u);
    for (const auto& w : s.warnings) EXPECT_TRUE(w.starts_with(s.dir + "/")) << w;

    // Id 8 lives in 00000007.msg: deleting it goes by its own name and so
    // fails, and the files of the others stay.
    const auto refused = mailbox_delete_message(s, 8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(s.messages.size(), 3u);
    EXPECT_TRUE(fs::exists(box("00000007.msg")));
    EXPECT_TRUE(fs::exists(box("00000020.msg")));
}

TEST_F(MailboxStoreTest, ReadMarkersCarryTheReadState) {
    // The file itself says "false"; the marker beside it overrides that when loading.
    put("00000012.msg", v2_file("12"));
    put("00000012.read", "");
    put("00000013.msg", v2_file("13"));
    MailboxStore s = open();
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_TRUE(s.messages[0].read) << "the marker beside it";
    EXPECT_FALSE(s.messages[1].read);

    ASSERT_TRUE(mailbox_set_read(s, 13, true).value());
    EXPECT_TRUE(s.messages[1].read);
    EXPECT_TRUE(fs::exists(box("00000013.read")));
    // It still says "false" for a message that is now read, so the marker alone carries the change
    // to the next open.
    EXPECT_EQ(slurp("00000013.msg"), v2_file("13")) << "the message file is never rewritten";

    // Already read: no file is touched, so a vanished marker is not remade.
    fs::remove(box("00000013.read"));
    ASSERT_TRUE(mailbox_set_read(s, 13, true).value());
    EXPECT_FALSE(fs::exists(box("00000013.read")));

    // Marking read when the marker exists already succeeds.
    ASSERT_TRUE(mailbox_set_read(s, 12, false).value());
    EXPECT_FALSE(fs::exists(box("00000012.read")));
    put("00000012.read", "");
    ASSERT_TRUE(mailbox_set_read(s, 12, true).value());
    EXPECT_TRUE(s.messages[0].read);

    // An unknown id is not an error: the call succeeds with the value false. An error is kept for
    // a failure on disk.
    EXPECT_FALSE(mailbox_set_read(s, 99, true).value());

    // A marker that cannot be removed leaves the message read.
    fs::remove(box("00000012.read"));
    // A folder with something in it stands in the marker's place, and removing it as a single file
    // fails.
    fs::create_directories(box("00000012.read/inside"));
    const auto failed = mailbox_set_read(s, 12, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Cannot mark MailBox message unread: ")) << failed.error();
    // The flag in memory changes only after the disk step has worked, so both sides still say
    // read.
    EXPECT_TRUE(s.messages[0].read);

    // A marker that cannot be created leaves the message unread.
    ASSERT_TRUE(mailbox_set_read(s, 13, false).value());
    // Points the store at a folder that does not exist, so the marker can't be created.
    s.dir = dir_.file("gone");
    const auto unmade = mailbox_set_read(s, 13, true);
    ASSERT_FALSE(unmade);
    EXPECT_EQ(unmade.error(), "Cannot mark MailBox message read: No such file or directory");
    EXPECT_FALSE(s.messages[1].read);
}

TEST_F(MailboxStoreTest, DeletingRemovesTheFilesOrKeepsTheMessage) {
    MailboxStore s = open();
    // Three messages with ids 1, 2 and 3.
    store(s);
    store(s);
    store(s);
    // Gives message 2 a marker, so that deleting it has two files to remove.
    ASSERT_TRUE(mailbox_set_read(s, 2, true).value());
    ASSERT_TRUE(mailbox_delete_message(s, 2).value());
    EXPECT_FALSE(fs::exists(box("00000002.msg")));
    EXPECT_FALSE(fs::exists(box("00000002.read")));
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0].id, 1u);
    EXPECT_EQ(s.messages[1].id, 3u);
    // As with marking, an unknown id gives the value false and no error.
    EXPECT_FALSE(mailbox_delete_message(s, 2).value()) << "gone";

    // A file removed behind the program's back: refused, still listed.
    fs::remove(box("00000001.msg"));
    const auto refused = mailbox_delete_message(s, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot delete MailBox message: No such file or directory");
    // Messages 1 and 3: a delete that fails on the message file takes nothing from the list.
    EXPECT_EQ(s.messages.size(), 2u);

    // A marker that cannot be removed only adds a warning.
    fs::create_directories(box("00000003.read/inside"));
    ASSERT_TRUE(mailbox_delete_message(s, 3).value());
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_TRUE(s.warnings[0].starts_with("Cannot remove MailBox read marker: ")) << s.warnings[0];
    EXPECT_EQ(s.messages.size(), 1u);
}

TEST_F(MailboxStoreTest, RefusesWhatBreaksTheLimitsAndWritesNothing) {
    MailboxStore s = open();
    std::string ascii80(80, 's');
    std::string wide80;
    // 80 characters in 160 bytes, to show that the subject limit counts characters. The body limit
    // below counts bytes.
    for (int i = 0; i < 80; ++i) wide80 += "ż";
    struct Case {
        std::string name;
        std::string subject;
        std::string body;
        std::string error;  // empty: stored
    };
    // A control character in the subject gives the same error as one that is too long. The lone
    // \xc3 is the first half of a two-byte character, so that subject fails as UTF-8.
    const std::vector<Case> cases = {
        {"80 ascii characters", ascii80, "b", ""},
        {"80 two-byte characters", wide80, "b", ""},
        {"81 characters", ascii80 + "s", "b", "Subject must be at most 80 characters"},
        {"81 two-byte characters", wide80 + "ż", "b", "Subject must be at most 80 characters"},
        {"tab in subject", "a\tb", "b", "Subject must be at most 80 characters"},
        {"DEL in subject", "a\x7f", "b", "Subject must be at most 80 characters"},
        {"C1 control in subject", "a\u0085", "b", "Subject must be at most 80 characters"},
        {"line feed in subject", "a\nb", "b", "Subject must be at most 80 characters"},
        {"subject not UTF-8", "a\xc3", "b", "Message text must be valid UTF-8"},
        {"body of 8192 bytes", "s", std::string(8192, 'x'), ""},
        {"body of 8193 bytes", "s", std::string(8193, 'x'), "Message body exceeds 8192 bytes"},
        {"body not UTF-8", "s", "\xff", "Message text must be valid UTF-8"},
    };
    for (const auto& c : cases) {
        // The good cases add to the same store, so a refusal is measured against the size just
        // before it.
        const std::size_t before = s.messages.size();
        const auto id = mailbox_store_message(s, call("SP5AAA"), call("SP5BBB"), MailboxMessageKind::P, c.subject,
                                              c.body, 1);
        if (c.error.empty()) {
            EXPECT_TRUE(id) << c.name << ": " << (id ? "" : id.error());
        } else {
            ASSERT_FALSE(id) << c.name;
            EXPECT_EQ(id.error(), c.error) << c.name;
            EXPECT_EQ(s.messages.size(), before) << c.name;
        }
    }
    // The three cases without an error left one file each; the refused ones left neither a message
    // nor a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 3);
}

TEST_F(MailboxStoreTest, HoldsAtMostAThousandMessages) {
    // Writes the files directly, because storing would stop at the limit of 1000.
    for (int id = 1; id <= 1001; ++id) put(mailbox_file_stem(id) + ".msg", v2_file(std::to_string(id)));
    MailboxStore s = open();
    EXPECT_EQ(s.messages.size(), 1001u) << "every file loads";
    const auto refused = mailbox_store_message(s, call("SP5AAA"), call("SP5BBB"), MailboxMessageKind::P, "s", "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "MailBox message limit reached (1000)");
    // Leaves exactly 1000, which is still full: a store is accepted only while there are fewer
    // than that.
    ASSERT_TRUE(mailbox_delete_message(s, 1).value());
    EXPECT_FALSE(mailbox_store_message(s, call("SP5AAA"), call("SP5BBB"), MailboxMessageKind::P, "s", "b"));
    ASSERT_TRUE(mailbox_delete_message(s, 2).value());
    // With 999 left there is room for one. It gets one past the highest id, 1001, and not the
    // freed 1 or 2.
    EXPECT_EQ(store(s), 1002u);
    EXPECT_EQ(s.messages.size(), 1000u);
    EXPECT_EQ(mailbox_highest_id(s), 1002u);
    EXPECT_EQ(mailbox_find(s, 1002)->subject, "Hi");
    // A deleted id is answered with a null pointer, so a caller has to test the result before
    // using it.
    EXPECT_EQ(mailbox_find(s, 1), nullptr);
}

}  // namespace
}  // namespace xrn

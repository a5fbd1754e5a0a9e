// Histories: numbering and the cap, and the assembly of received bytes into
// lines across pieces.
#include "xrn-runtime/stores/history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace xrn {
namespace {

// Feeds a fresh History in each test through the push, byte, line and export functions, then
// compares stored entries, unfinished text and output. Received bytes gather in pending until a
// line end or the length limit turns them into an entry, so the byte tests look at both places.
// The two helpers flatten the entries into vectors, so one comparison covers order, count and
// content.
std::vector<std::string> texts(const History& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries) out.push_back(e.text);
    return out;
}

std::vector<std::string> kinds(const History& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries) out.push_back(e.kind);
    return out;
}

// The cap is 500 entries. After 501 pushes the entry with id 1 is gone and the front is id 2; one
// more push gives id 502 and moves the front to 3. Ids keep counting and do not follow the
// position in the list.
TEST(HistoryTest, CapKeepsNewestAndIdsNeverGoBack) {
    History h;
    for (int i = 1; i <= 501; ++i) history_push(h, "info", std::to_string(i));
    ASSERT_EQ(h.entries.size(), 500u);
    EXPECT_EQ(h.entries.front().id, 2u);
    EXPECT_EQ(h.entries.front().text, "2");
    EXPECT_EQ(h.entries.back().id, 501u);
    history_push(h, "tx", "x");
    EXPECT_EQ(h.entries.back().id, 502u);
    EXPECT_EQ(h.entries.front().id, 3u);
}

struct RxCase {
    const char* name;
    std::string pending_before;
    std::vector<std::string> pieces;
    std::vector<std::string> entries;
    std::string pending_after;
};

class HistoryRxTest : public ::testing::TestWithParam<RxCase> {};

TEST_P(HistoryRxTest, AssemblesLines) {
    const RxCase& c = GetParam();
    History h;
    if (!c.pending_before.empty()) history_append_rx_bytes(h, c.pending_before);
    for (const auto& piece : c.pieces) history_append_rx_bytes(h, piece);
    EXPECT_EQ(texts(h), c.entries);
    EXPECT_EQ(h.pending, c.pending_after);
    for (const auto& k : kinds(h)) EXPECT_EQ(k, "rx");
}

// A CR ends the line at once, and an LF right after it is swallowed even when it opens the next
// piece. Bytes e2 82 can be completed by ac from the next piece; followed by x they become one
// replacement character. The C1 literal is split in two because b is a hex digit and would be read
// as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryRxTest,
    ::testing::Values(
        RxCase{"CrThenLfInNextPiece", "", {"ab", "\r", "\ncd"}, {"ab"}, "cd"},
        RxCase{"CrCrGivesEmptyLine", "ab", {"\r\r"}, {"ab", ""}, ""},
        RxCase{"CrLfLfGivesOneEndThenEmpty", "ab", {"\r\n\n"}, {"ab", ""}, ""},
        RxCase{"LoneLfEndsLine", "", {"x\ny\n"}, {"x", "y"}, ""},
        RxCase{"SplitThreeByteChar", "", {"\xe2\x82", "\xac"}, {}, "\xe2\x82\xac"},
        RxCase{"SplitFourByteCharOverThree", "", {"\xf0", "\x9f\x93", "\xa1!"}, {}, "\xf0\x9f\x93\xa1!"},
        RxCase{"LoneFfIsReplacement", "", {"\xff"}, {}, "\xef\xbf\xbd"},
        RxCase{"BrokenSequenceThenAscii", "", {"\xe2\x82x"}, {}, "\xef\xbf\xbdx"},
        RxCase{"BelDroppedTabKept", "", {"a\x07\tb"}, {}, "a\tb"},
        RxCase{"C1ControlDropped", "", {"a\xc2\x85" "b\x7f"}, {}, "ab"},
        RxCase{"EmptyLinesBetweenEnds", "", {"\n\n"}, {"", ""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A line without an end is cut at the limit, and the rest stays pending: 3000 - 2048 = 952 bytes.
TEST(HistoryTest, LongReceivedLineIsFlushedAt2048Bytes) {
    History h;
    history_append_rx_bytes(h, std::string(3000, 'q'));
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_EQ(h.entries[0].text.size(), 2048u);
    EXPECT_EQ(h.pending.size(), 952u);
}

TEST(HistoryTest, FlushOnMultiByteCharNeverSplitsIt) {
    History h;
    // 2047 ASCII bytes and then a two-byte letter: the flush happens after the
    // whole letter, giving a 2049-byte entry of valid UTF-8.
    history_append_rx_bytes(h, std::string(2047, 'a') + "\xc5\x82" + "z");
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_EQ(h.entries[0].text.size(), 2049u);
    EXPECT_EQ(h.pending, "z");
}

// Sent text must not join a half-received line, so pending becomes an rx entry first. Inner empty
// lines are kept, but the final LF of the second call adds no empty entry: 4 + 2 = 6.
TEST(HistoryTest, AppendLinesFlushesPendingFirst) {
    History h;
    history_append_rx_bytes(h, "partial");
    history_append_lines(h, "tx", "a\n\nb");
    EXPECT_EQ(texts(h), (std::vector<std::string>{"partial", "a", "", "b"}));
    EXPECT_EQ(kinds(h), (std::vector<std::string>{"rx", "tx", "tx", "tx"}));
    history_append_lines(h, "info", "c\r\nd\n");
    EXPECT_EQ(texts(h).back(), "d");
    EXPECT_EQ(h.entries.size(), 6u);
}

// The unfinished line is listed under the next free id, here 2, but stays in pending, so bytes
// that arrive later still extend it.
TEST(HistoryTest, JsonShowsPendingWithoutConsumingIt) {
    History h;
    history_append_rx_bytes(h, "ab\r");
    history_append_rx_bytes(h, "\ncd\"");
    const std::string json = history_json(h);
    EXPECT_EQ(json, "[{\"id\":1,\"kind\":\"rx\",\"text\":\"ab\"},{\"id\":2,\"kind\":\"rx\",\"text\":\"cd\\\"\"}]");
    EXPECT_EQ(h.pending, "cd\"");
    const auto parsed = nlohmann::ordered_json::parse(json);
    ASSERT_EQ(parsed.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : parsed[1].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "text"}));
    EXPECT_EQ(history_json(History{}), "[]");
}

// history_push leaves pending alone, unlike history_append_lines, so the partial text stays last.
// With no entries the joining LF is still written in front of it.
TEST(HistoryTest, TextExportJoinsByLf) {
    History h;
    EXPECT_EQ(history_text(h), "");
    history_append_rx_bytes(h, "only pending");
    EXPECT_EQ(history_text(h), "\nonly pending");
    history_push(h, "info", "a");
    history_push(h, "tx", "b");
    EXPECT_EQ(history_text(h), "a\nb\nonly pending");
}

}  // namespace
}  // namespace xrn

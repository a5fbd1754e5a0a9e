// The API's shared field readers, the revision stamps behind the cached
// snapshot sections, and the small text tests shared by other modules.
#include "xrn-runtime/api/api_fields.h"

#include <gtest/gtest.h>

#include "xrn-runtime/base/text_parse.h"
#include "xrn-runtime/stores/history.h"

namespace xrn {
namespace {

// Turns either outcome into text, so one EXPECT_EQ can check a refusal. An unexpected success
// reads as "<ok>", which shows up as a plain mismatch; calling error() on a result that holds a
// value would be undefined.
template <class T>
std::string err(const std::expected<T, std::string>& result) {
    return result ? std::string("<ok>") : result.error();
}

TEST(ApiFields, SessionSlot) {
    // "+3" and "007" are accepted forms, while "8" is one past the last slot and " 1" shows that
    // blanks are not trimmed. The long number is 2^64: a 64-bit parser that wrapped would read it
    // as 0 and pick slot 0.
    const std::pair<std::optional<std::string>, std::optional<std::size_t>> cases[] = {
        {"0", 0}, {"7", 7}, {"+3", 3}, {"007", 7}, {"8", std::nullopt}, {"-1", std::nullopt},
        {"", std::nullopt}, {std::nullopt, std::nullopt}, {" 1", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        FormFields fields;
        // nullopt leaves the key out of the form, a separate case from a key with empty text.
        if (text) fields["session"] = *text;
        const auto got = api_session_slot(fields);
        if (want) {
            EXPECT_EQ(got, *want) << text.value_or("<missing>");
        } else {
            EXPECT_EQ(err(got), "Invalid session") << text.value_or("<missing>");
        }
    }
}

TEST(ApiFields, InterfaceNumberIsAnyDecimal) {
    // 31 lies past the last session slot and still passes, so this reader does not apply the slot
    // range. "-0" is refused for its sign, although its value would be 0.
    EXPECT_EQ(api_interface_number({{"interface", "31"}}), 31u);
    EXPECT_EQ(api_interface_number({{"interface", "+0"}}), 0u);
    for (const char* bad : {"", "x", "1.0", "-0"}) {
        EXPECT_EQ(err(api_interface_number({{"interface", bad}})), "Invalid interface") << bad;
    }
    EXPECT_EQ(err(api_interface_number({})), "Invalid interface");
}

TEST(ApiFields, ViaPathSplitsAtUnicodeWhiteSpace) {
    // NBSP, ideographic space, tab and a run of blanks each separate words.
    const auto path = api_via_path("  wide1-1\xc2\xa0relay\xe3\x80\x80n0call-15\t \t");
    ASSERT_TRUE(path.has_value());
    ASSERT_EQ(path->size(), 3u);
    // Letters are raised to upper case, and a word without an SSID gets 0.
    EXPECT_EQ((*path)[0], (Callsign{"WIDE1", 1}));
    EXPECT_EQ((*path)[1], (Callsign{"RELAY", 0}));
    EXPECT_EQ((*path)[2], (Callsign{"N0CALL", 15}));
    // No words is a valid, empty path rather than an error.
    EXPECT_TRUE(api_via_path("")->empty());
    EXPECT_TRUE(api_via_path(" \n ")->empty());
    // The first bad word answers with its own callsign error.
    EXPECT_EQ(err(api_via_path("RELAY N0CALL-x TOOLONGCALL")), "Invalid SSID");
    // A comma separates nothing, so the whole text is judged as one callsign.
    EXPECT_EQ(err(api_via_path("RELAY,WIDE1")),
              "Call must be 1-6 letters/digits with optional SSID 0-15");
}

TEST(HistoryRevision, EveryChangeRenewsTheStampAndCopiesKeepIt) {
    History h;
    // Keeps each stamp seen so far, so changed() also fails when a stamp returns to an older
    // value.
    std::vector<std::uint64_t> seen{h.revision.value};
    auto changed = [&] {
        const auto now = h.revision.value;
        for (auto old : seen) {
            if (old == now) return false;
        }
        seen.push_back(now);
        return true;
    };
    history_push(h, "info", "a");
    EXPECT_TRUE(changed());
    history_append_rx_bytes(h, "pending");
    EXPECT_TRUE(changed());
    history_append_lines(h, "tx", "x\ny");
    EXPECT_TRUE(changed());
    history_clear(h);
    EXPECT_TRUE(changed());
    EXPECT_TRUE(h.entries.empty());
    // Entry ids start over after a clear, so an id alone cannot tell new content from old; the
    // stamp can.
    EXPECT_EQ(h.last_id, 0u);

    const History copy = h;
    EXPECT_EQ(copy.revision.value, h.revision.value);
    History moved = std::move(h);
    EXPECT_EQ(moved.revision.value, copy.revision.value);
    EXPECT_NE(h.revision.value, moved.revision.value);  // its content went with the move
    // Equal content is not enough for equal stamps: two histories built separately differ even
    // when both are empty.
    EXPECT_NE(History{}.revision.value, History{}.revision.value);
}

TEST(TextForms, PlaceholderAndNamePrefix) {
    EXPECT_TRUE(text_has_placeholder("Hello {0}!"));
    EXPECT_FALSE(text_has_placeholder("Hello {1} {"));
    EXPECT_TRUE(text_equals_prefix("ABCDEFGHIJ", "ABCDEFGHIJKLM", 10));
    EXPECT_FALSE(text_equals_prefix("ABCDEFGHI", "ABCDEFGHIJKLM", 10));
    EXPECT_TRUE(text_equals_prefix("short", "short", 10));
    // Ten characters, not ten bytes: each "ł" is two bytes.
    const std::string l10 = "\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82\xc5\x82";
    EXPECT_TRUE(text_equals_prefix(l10, l10 + "xyz", 10));
    // Ten bytes hold five of the letters. A comparison of the first ten bytes would find both
    // sides equal and wrongly pass.
    EXPECT_FALSE(text_equals_prefix(l10.substr(0, 10), l10 + "xyz", 10));
}

}  // namespace
}  // namespace xrn

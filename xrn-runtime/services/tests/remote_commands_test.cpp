// Remote commands as the caller sees them, byte for byte, over a real pair
// of link engines; then the rules of who is answered: line assembly, the
// 256-byte limit, one answer per 2 s, and sessions that are not served.
#include "xrn-runtime/services/remote_commands.h"

#include <gtest/gtest.h>

#include "xrn-runtime/services/tests/automation_test_util.h"

namespace xrn {
namespace {

using namespace automation_test;

// Drives the remote command handler in two ways and compares its answers with fixed strings. The
// table tests send text from a connected caller through a `Wire` and read back what reaches that
// caller; the tests about time, length and refusal mostly hand a Data event for slot 0 straight to
// `automation_on_session_events`, with a clock value of their choice. The expected rows are worked
// out from the constants here, so `kStart`, `kUnixNow`, `kDay` and the row strings must change
// together.
constexpr std::uint64_t kUnixNow = 1700000000;  // 22:13:20 UTC
constexpr std::uint64_t kDay = 1699920000;      // 00:00:00 UTC of that day
constexpr std::uint64_t kStart = 100000;

// `last_heard` is wall-clock time in seconds and gives the printed time of day, while
// `heard_at_ms` is on the millisecond clock of `kStart` and gives the age of a station heard live.
MHeardEntry heard(const char* call, std::uint64_t interface, std::uint8_t port, std::uint64_t frames,
                  std::uint64_t last_heard, std::uint64_t heard_at_ms, bool restored = false) {
    MHeardEntry entry;
    entry.call = cs(call);
    entry.interface = interface;
    entry.port = port;
    entry.frames = frames;
    entry.last_heard = last_heard;
    entry.heard_at_ms = heard_at_ms;
    entry.restored = restored;
    return entry;
}

// Three heard stations: one on each interface and one restored from the
// file on an interface that no longer exists.
MHeardList three_heard() {
    // The first station was heard 5500 ms before `kStart` and prints 5s, as part seconds are
    // dropped; 45296 s into the day is 12:34:56. For the restored one, counting from a
    // `heard_at_ms` of 0 would give 100s, but 120s is expected: the distance of `last_heard` from
    // `kUnixNow`.
    return {
        heard("SP5QQQ-1", 0, 0, 3, kDay + 45296, kStart - 5500),
        heard("SQ7AB", 1, 2, 1, kDay + 3723, kStart - 7500),
        heard("SP9ZZZ", 5, 0, 9, kUnixNow - 120, 0, true),
    };
}

// Ids start at 0 but callers count from 1, so `/mh 2` means the entry with id 1. That entry has a
// name longer than ten characters and no description, which brings out the shortened name and the
// `/ports` line without a dash.
const std::vector<AutomationInterface> kTwoInterfaces = {{0, "vhf", "2 m", true}, {1, "longinterfacename", "", false}};

constexpr std::string_view kHelp =
    "Commands: /help /h - help; /info /i - station info; /mh [PORT|NUMBER] - latest 10 heard stations; "
    "/ports (/port) - list interfaces\r";
constexpr std::string_view kInfo =
    "Station: SP5ABC\rOperator: Jan\r"
    "Packet radio terminal. Remote commands (send one as a complete line):\r"
    "/help or /h - show command help\r"
    "/info or /i - show station information\r"
    "/ports - list all interface numbers, names, descriptions and status (/port also works)\r"
    "/mh - latest 10 stations heard on all interfaces\r"
    "/mh NAME or /mh NUMBER - latest 10 stations heard on that interface\r"
    "Use /ports to find an interface name or number.\r";
// One text answers a number out of range, a name not found and a name that fits two interfaces.
constexpr std::string_view kUnknown = "Unknown or ambiguous TNC interface; use /ports\r";
constexpr std::string_view kRowVhf = "SP5QQQ-1 vhf P:0 12:34:56 UTC 5s frames:3\r";
constexpr std::string_view kRowLong = "SQ7AB longinterf P:2 01:02:03 UTC 7s frames:1\r";
// Interface 5 is not in the list, so a question mark stands in for its name.
constexpr std::string_view kRowGone = "SP9ZZZ ? P:0 22:11:20 UTC 120s frames:9\r";

Wire connected_wire(std::vector<AutomationInterface> interfaces, MHeardList mheard) {
    Wire w;
    w.now = kStart;
    w.unix_now = kUnixNow;
    // Set before the caller connects, since a welcome text would come ahead of the answers and
    // upset the byte comparison.
    w.state.welcome_enabled = false;
    w.state.myname = "Jan";
    w.interfaces = std::move(interfaces);
    w.mheard = std::move(mheard);
    w.caller_connects();
    return w;
}

// Two string views cannot be joined with `+`, so the tables copy them into strings first.
std::string s(std::string_view text) { return std::string(text); }

TEST(RemoteCommands, AnswersAsTheCallerSeesThem) {
    // Letter case and surrounding blanks do not matter, and either CR or LF ends a line. Surplus
    // words get silence, whereas a bad interface gets `kUnknown`. A number may carry one plus
    // sign, and one too large for 64 bits is unknown rather than wrapped round. `longinter` fails
    // because the short name must match in full, not as a prefix.
    const struct {
        // With two entries the line arrives in pieces: `/he` stays unanswered until `lp` and the
        // CR complete it.
        std::vector<std::string> sends;
        std::string seen;
    } cases[] = {
        {{"/help\r"}, s(kHelp)},
        {{"/HELP\r"}, s(kHelp)},
        {{"/h\n"}, s(kHelp)},
        {{"/he", "lp\r"}, s(kHelp)},
        {{"/help me\r"}, ""},
        {{"  /Info \t\r"}, s(kInfo)},
        {{"/i\r"}, s(kInfo)},
        {{"/info x\r"}, ""},
        {{"/ports\r"}, "TNC interfaces for SP5ABC\r1 vhf - 2 m connected\r2 longinterf reconnecting\r"},
        {{"/PORT\r"}, "TNC interfaces for SP5ABC\r1 vhf - 2 m connected\r2 longinterf reconnecting\r"},
        {{"/ports 1\r"}, ""},
        {{"/mh\r"}, "MHeard SP5ABC (latest 10)\r" + s(kRowVhf) + s(kRowLong) + s(kRowGone)},
        {{"/mh 2\r"}, "MHeard SP5ABC on longinterf (latest 10)\r" + s(kRowLong)},
        {{"/mh +2\r"}, "MHeard SP5ABC on longinterf (latest 10)\r" + s(kRowLong)},
        {{"/mh 0\r"}, s(kUnknown)},
        {{"/mh 3\r"}, s(kUnknown)},
        {{"/mh ++1\r"}, s(kUnknown)},
        {{"/mh 99999999999999999999999\r"}, s(kUnknown)},
        {{"/mh VHF\r"}, "MHeard SP5ABC on vhf (latest 10)\r" + s(kRowVhf)},
        {{"/mh longinterf\r"}, "MHeard SP5ABC on longinterf (latest 10)\r" + s(kRowLong)},
        {{"/mh longinter\r"}, s(kUnknown)},
        {{"/mh vhf uhf\r"}, ""},
        {{"/unknown\r"}, ""},
        {{"help\r"}, ""},
        {{"\r\n\r\n"}, ""},
        {{"/help"}, ""},  // no line end yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sends.front());
        // A new connection per row keeps the 2 s gap and half-finished lines of one case out of
        // the next.
        Wire w = connected_wire(kTwoInterfaces, three_heard());
        for (const auto& text : c.sends) w.caller_sends(text);
        EXPECT_EQ(w.take_caller_sees(), c.seen);
    }
}

TEST(RemoteCommands, EmptyListsAndAmbiguousNames) {
    // A name has to select exactly one interface. `HamRadioNorth` and `hamradionoon` shorten to
    // the same ten letters once case is ignored, so neither is chosen. Without interfaces `/ports`
    // stays silent, but `/mh` still lists stations.
    const struct {
        const char* name;
        std::vector<AutomationInterface> interfaces;
        MHeardList mheard;
        std::string line;
        std::string seen;
    } cases[] = {
        {"nothing heard", kTwoInterfaces, {}, "/mh\r", "MHeard SP5ABC (latest 10)\rNo stations heard\r"},
        {"nothing heard there", kTwoInterfaces, {heard("SP5QQQ-1", 0, 0, 3, kDay + 45296, kStart - 5500)}, "/mh 2\r",
         "MHeard SP5ABC on longinterf (latest 10)\rNo stations heard\r"},
        {"no interfaces: no ports", {}, three_heard(), "/ports\r", ""},
        {"no interfaces: every name unknown", {}, three_heard(), "/mh\r",
         "MHeard SP5ABC (latest 10)\rSP5QQQ-1 ? P:0 12:34:56 UTC 5s frames:3\r"
         "SQ7AB ? P:2 01:02:03 UTC 7s frames:1\r" + s(kRowGone)},
        {"same name in two cases", {{0, "Port-A", "", true}, {1, "port-a", "", true}}, {}, "/mh PORT-A\r", s(kUnknown)},
        {"other letter case selects", {{0, "Vhf", "", true}}, {}, "/mh vHF\r",
         "MHeard SP5ABC on Vhf (latest 10)\rNo stations heard\r"},
        {"short name with capitals", {{0, "HamRadioNorthPort", "", true}}, {}, "/mh HamRadioNo\r",
         "MHeard SP5ABC on HamRadioNo (latest 10)\rNo stations heard\r"},
        {"short name in another case", {{0, "HamRadioNorthPort", "", true}}, {}, "/mh hamradiono\r",
         "MHeard SP5ABC on HamRadioNo (latest 10)\rNo stations heard\r"},
        {"short names alike but for case", {{0, "HamRadioNorth", "", true}, {1, "hamradionoon", "", true}}, {},
         "/mh HAMRADIONO\r", s(kUnknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w = connected_wire(c.interfaces, c.mheard);
        w.caller_sends(c.line);
        EXPECT_EQ(w.take_caller_sees(), c.seen);
    }
}

TEST(RemoteCommands, AtMostTenRowsInListOrder) {
    MHeardList mheard;
    // Two entries over the limit: `SP0AA` to `SP9AA` must appear, `SP10AA` and `SP11AA` must not.
    for (int i = 0; i < 12; ++i) {
        mheard.push_back(heard(("SP" + std::to_string(i) + "AA").c_str(), 0, 0, 1, kDay, kStart));
    }
    Wire w = connected_wire(kTwoInterfaces, mheard);
    w.caller_sends("/mh 1\r");
    std::string expected = "MHeard SP5ABC on vhf (latest 10)\r";
    for (int i = 0; i < 10; ++i) expected += "SP" + std::to_string(i) + "AA vhf P:0 00:00:00 UTC 0s frames:1\r";
    EXPECT_EQ(w.take_caller_sees(), expected);
}

// The answer events of one Data event given straight to the automation.
LinkEvents feed(Wire& w, std::string_view bytes, std::uint64_t now) {
    // Skips the link, so `now` can be picked freely; the returned events have not been sent to the
    // caller yet.
    return automation_on_session_events(w.state, w.station, w.interfaces, w.mheard, {link_event_data(bytes_of(bytes), 0)},
                                        now, w.unix_now);
}

// Whether the bytes, arriving at `now`, got an answer to the caller.
bool answered(Wire& w, std::string_view bytes, std::uint64_t now) {
    // The wire's clock moves with the event, then `pump` carries the answer across to the caller's
    // end. Reading it there also empties the buffer, so the next call judges its own answer alone.
    w.now = now;
    w.pump(feed(w, bytes, now), {});
    return !w.take_caller_sees().empty();
}

TEST(RemoteCommands, OneAnswerPerTwoSeconds) {
    Wire w = connected_wire(kTwoInterfaces, {});
    const std::uint64_t t = w.now + 1000;
    // Two lines in one block: the second falls inside the gap.
    w.now = t;
    w.pump(feed(w, "/info\r/info\r", t), {});
    EXPECT_EQ(w.take_caller_sees(), kInfo);
    // The gap ends at exactly 2000 ms; 1999 is too soon. The refused line does not restart the
    // gap, or the next check would fail.
    EXPECT_FALSE(answered(w, "/h\r", t + 1999));
    EXPECT_TRUE(answered(w, "/h\r", t + 2000));
    EXPECT_FALSE(answered(w, "/h\r", t + 2500));
    EXPECT_TRUE(answered(w, "/h\r", t + 4500));
    // Lines that get no answer do not start a gap.
    EXPECT_FALSE(answered(w, "/nothing\r", t + 7000));
    // The last answer went out at t + 4500, so a gap started by `/nothing` 1 ms ago is all that
    // could silence this one.
    EXPECT_TRUE(answered(w, "/h\r", t + 7001));
}

TEST(RemoteCommands, LinesLongerThan256BytesAreDroppedWhole) {
    Wire w = connected_wire(kTwoInterfaces, {});
    const std::uint64_t t = w.now;
    // The CR is not counted: `/h` and 254 blanks make 256. Steps lie 3000 ms apart so that silence
    // comes from the length and not from the 2 s gap.
    EXPECT_TRUE(answered(w, "/h" + std::string(254, ' ') + "\r", t)) << "256 bytes still fit";
    EXPECT_FALSE(answered(w, "/h" + std::string(255, ' ') + "\r", t + 3000));
    EXPECT_FALSE(answered(w, std::string(300, 'x') + "/h\r", t + 6000)) << "the rest of an overlong line";
    EXPECT_TRUE(answered(w, "/h\r", t + 9000)) << "the next line is handled normally";
    // Overlong across two blocks, the end of the line in the second.
    EXPECT_FALSE(answered(w, std::string(200, 'x'), t + 12000));
    // 200 and 100 bytes make 300, so the count has to carry over between blocks. The `/h` at the
    // same instant shows that a dropped line leaves neither text nor a gap behind.
    EXPECT_FALSE(answered(w, std::string(100, 'x') + "\r", t + 12000));
    EXPECT_TRUE(answered(w, "/h\r", t + 12000));
}

TEST(RemoteCommands, SessionsThatAreNotServed) {
    {
        Wire w = connected_wire(kTwoInterfaces, {});
        w.state.remote_commands = false;
        w.caller_sends("/help\r");
        EXPECT_EQ(w.take_caller_sees(), "") << "remote commands off";
    }
    {
        Wire w = connected_wire(kTwoInterfaces, {});
        // Holding back delivery keeps the goodbye on its way, so the session is still pending when
        // the command arrives.
        w.deliver_to_caller = false;
        ASSERT_TRUE(automation_disconnect_with_goodbye(w.state, w.station, 0, w.now).has_value());
        ASSERT_TRUE(w.state.sessions[0].goodbye_pending);
        EXPECT_TRUE(feed(w, "/help\r", w.now + 5000).empty()) << "goodbye pending";
    }
    {
        // Without `caller_connects` slot 0 is empty, and the event must be ignored.
        Wire w;
        EXPECT_TRUE(feed(w, "/help\r", w.now).empty()) << "no session in the slot";
    }
}

TEST(RemoteCommands, AnAnswerThatCannotBeQueuedIsReported) {
    Wire w = connected_wire(kTwoInterfaces, {});
    // Leaves no room for the answer. The failure then comes back as a single error event for slot
    // 0 instead of vanishing.
    w.station.slots[0]->queued = kSessionSendLimit;
    EXPECT_EQ(feed(w, "/help\r", w.now), (LinkEvents{link_event_error("Automatic message not queued: TX queue full", 0)}));
}

}  // namespace
}  // namespace xrn

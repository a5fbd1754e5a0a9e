// The file and YAPP commands on in-process stations: the listing and the
// deletes on a real download folder (names that try to leave it, links and
// folders inside it), the refusals as a table, and files sent with YAPP
// between two stations joined by fake TNCs: accepted, refused, cancelled.
#include "xrn-runtime/api/api_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xrn-runtime/api/api_router.h"
#include "xrn-runtime/services/yapp.h"
#include "xrn-runtime/services/yapp_transfers.h"
#include "xrn-runtime/tests/support/e2e_support.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answer_of;
using testing::attach_fake_tnc;
using testing::FakeAir;
using testing::make_test_station;
using testing::run_command;
using testing::run_until;
using testing::TestStation;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kOk = "{\"ok\":true}";
const std::string kBadName(kYappErrFileName);

// Binary mode keeps every byte as stored. A file that cannot be opened reads as "", so a missing
// file fails a content check instead of throwing.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text) { e2e::write_text_file(path.string(), text); }

// The request is built by hand because the file's bytes travel in the body, beside the slot and
// name fields. The slot is text, so tests can pass bad ones such as "-1" or "x".
StationReply upload(Station& station, const std::string& slot, const std::string& name, std::string body) {
    StationRequest request;
    request.command = "yapp/send";
    request.fields["session"] = slot;
    request.fields["name"] = name;
    request.body = std::move(body);
    return api_dispatch_command(station, request);
}

TEST(ApiFiles, ListingShowsOnlyReceivedFiles) {
    auto test = make_test_station("callsign=N0CALL\nyapp_max_files=5\nyapp_auto_cleanup=true\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    // Comparing the whole text also fixes the order of the keys and that an empty folder gives an
    // empty array.
    EXPECT_EQ(answer_of(run_command(station, "files")),
              "{\"files\":[],\"count\":0,\"usedBytes\":0,\"maxFiles\":5,\"autoCleanup\":true}");

    const fs::path folder = station.yapp_folder;
    // Created first but expected second below, so the listing does not follow the order of
    // creation.
    put(folder / "b.txt", "abc");
    put(folder / "A report (1).txt", "hello");
    // From here on come the entries the listing must leave out: a dot file, a partial transfer, a
    // folder and a link to a file that does exist.
    put(folder / ".hidden", "x");
    put(folder / ".station-1-0-0.part", "partial");
    fs::create_directory(folder / "sub");
    put(test->folder + "/outside.txt", "keep");
    fs::create_symlink(test->folder + "/outside.txt", folder / "link.txt");

    const auto listed = run_command(station, "files");
    ASSERT_TRUE(listed);
    const json answer = json::parse(listed->body);
    ASSERT_EQ(answer["files"].size(), 2u) << listed->body;
    EXPECT_EQ(answer["files"][0]["name"], "A report (1).txt");
    EXPECT_EQ(answer["files"][0]["size"], 5);
    EXPECT_GT(answer["files"][0]["modified"].get<std::int64_t>(), 1600000000);
    EXPECT_EQ(answer["files"][1]["name"], "b.txt");
    EXPECT_EQ(answer["count"], 2);
    // 5 bytes of "hello" plus 3 of "abc". The skipped entries add nothing to the sum, not even the
    // 4 bytes behind the link.
    EXPECT_EQ(answer["usedBytes"], 8);
}

TEST(ApiFiles, DeleteStaysInsideTheFolderAndNeverFollowsLinks) {
    auto test = make_test_station("callsign=N0CALL\n");
    ASSERT_TRUE(test);
    Station& station = *test->station;
    const fs::path folder = station.yapp_folder;
    put(test->folder + "/outside.txt", "keep");
    put(folder / "report.txt", "data");
    fs::create_directory(folder / "sub");
    put(folder / "sub" / "inner.txt", "inner");
    fs::create_symlink(test->folder + "/outside.txt", folder / "link.txt");
    // Gives the name "dirlink/outside.txt" a real file to reach, so its refusal below cannot come
    // from the file being absent.
    fs::create_directory_symlink(test->folder, folder / "dirlink");

    struct Case {
        std::string name;
        std::string answer;
    };
    // Names that hold a path, and the empty one, fail on the name itself. "missing.txt" is well
    // formed, so it gets as far as the lookup and draws a different error.
    const std::vector<Case> refused = {
        {"", "error: " + kBadName},
        {"../outside.txt", "error: " + kBadName},
        {"..", "error: " + kBadName},
        {"sub/inner.txt", "error: " + kBadName},
        {"dirlink/outside.txt", "error: " + kBadName},
        {test->folder + "/outside.txt", "error: " + kBadName},
        {"missing.txt", "error: File not found"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(answer_of(run_command(station, "files/delete", {{"name", c.name}})), c.answer) << c.name;
    }
    // A folder inside is not a file to delete.
    EXPECT_FALSE(run_command(station, "files/delete", {{"name", "sub"}}));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.txt"));

    // Links go, what they point at stays.
    EXPECT_EQ(answer_of(run_command(station, "files/delete", {{"name", "link.txt"}})), kOk);
    EXPECT_EQ(answer_of(run_command(station, "files/delete", {{"name", "dirlink"}})), kOk);
    // symlink_status looks at the link itself. Plain exists() follows it, and would also report
    // false for a link left behind after its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "dirlink")));
    EXPECT_EQ(slurp(test->folder + "/outside.txt"), "keep");

    EXPECT_EQ(answer_of(run_command(station, "files/delete", {{"name", "report.txt"}})), kOk);
    EXPECT_FALSE(fs::exists(folder / "report.txt"));
    // The text before the count is 12 characters long when the list is empty. A file still listed
    // would push "count" further along, and a count other than 0 would not be found at all.
    EXPECT_EQ(answer_of(run_command(station, "files"))
                  .find("\"count\":0"),
              std::string("{\"files\":[],").size());
}

// Two stations with YAPP on, joined by fake TNCs; A connects to B in slot 0.
struct YappStations : ::testing::Test {
    // The order matters: the wires must be in place before A connects, and the connect command
    // answers at once while the session itself comes up during the wait that follows.
    void SetUp() override {
        a = make_test_station("callsign=N0CALL\nt1_ms=1000\nyapp_enabled=true\n");
        b = make_test_station("callsign=SP1ABC\nt1_ms=1000\nyapp_enabled=true\n");
        ASSERT_TRUE(a && b);
        air.wires = {attach_fake_tnc(*a, 0), attach_fake_tnc(*b, 0)};
        ASSERT_EQ(answer_of(run_command(*a->station, "connect", {{"interface", "0"}, {"session", "0"}, {"call", "SP1ABC"}})),
                  "{\"session\":0}");
        // Both ends are awaited, since the next wait uses B's slot as an index and b_slot() gives
        // -1 until B is connected.
        ASSERT_TRUE(until([&] { return connected(*a->station, 0) && b_slot() >= 0; }));
        // Once a transfer runs every byte is YAPP traffic, so B's greeting
        // (welcome and absence texts) must have arrived before a file goes.
        ASSERT_TRUE(until([&] {
            // The entry on A shows that this greeting text arrived, and a zero queue on B that
            // nothing is waiting behind it.
            return history_has(*a->station, 0, "Operator jest nieobecny. Dost\u0119pne komendy: /mh, /info, /ports.") &&
                   b->station->terminal_sessions.slots[static_cast<std::size_t>(b_slot())]->queued == 0;
        }));
    }
    // Hands both stations and the air to run_until, with cycles as the limit. ASSERT_TRUE around
    // it ends the test when the condition is not met, so later lines can rely on it.
    bool until(const std::function<bool()>& done, int cycles = 3000) {
        return run_until({a.get(), b.get()}, air, done, cycles);
    }
    // An empty slot must be ruled out before its state is read.
    static bool connected(const Station& s, std::size_t slot) {
        return s.terminal_sessions.slots[slot] && s.terminal_sessions.slots[slot]->state == SessionState::Connected;
    }
    // B's connected slot, or -1.
    int b_slot() const {
        // The incoming call may land in any slot on B, so tests look it up here instead of
        // assuming A's slot 0.
        for (std::size_t i = 0; i < kSessionSlots; ++i) {
            if (connected(*b->station, i)) return static_cast<int>(i);
        }
        return -1;
    }
    // Matches a whole entry, not a part of one, and ignores the entry's kind.
    static bool history_has(const Station& s, std::size_t slot, const std::string& text) {
        for (const auto& e : s.session_histories[slot].entries) {
            if (e.text == text) return true;
        }
        return false;
    }
    // A transfer that waits for the operator's answer carries "confirm":true in its JSON. Slot -1
    // is ruled out first, because the cast would turn it into a huge index.
    bool offered_to_b() const {
        const int slot = b_slot();
        return slot >= 0 && transfer_json(b->station->transfers, static_cast<std::size_t>(slot)).find("\"confirm\":true") !=
                                std::string::npos;
    }

    std::unique_ptr<TestStation> a, b;
    // Declared after the stations, so it is destroyed before them.
    FakeAir air;
};

TEST_F(YappStations, Refusals) {
    Station& sa = *a->station;
    const std::string bs = std::to_string(b_slot());
    struct Case {
        const char* what;
        Station* station;
        const char* command;
        Fields fields;
        std::string error;
    };
    // Slot 0 is connected but has no transfer yet, so these rows must run before the upload below.
    // "8" fails on the slot number alone.
    const std::vector<Case> cases = {
        {"accept: session", &sa, "yapp/accept", {{"session", "8"}, {"accept", "true"}}, "Invalid session"},
        {"accept: nothing offered", &sa, "yapp/accept", {{"session", "0"}, {"accept", "true"}}, "No incoming transfer"},
        {"cancel: session", &sa, "yapp/cancel", {{"session", ""}}, "Invalid session"},
        {"cancel: no transfer", &sa, "yapp/cancel", {{"session", "0"}}, "No active transfer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_of(run_command(*c.station, c.command, c.fields)), "error: " + c.error) << c.what;
    }

    // Each row has a single fault. The bad names use the connected slot 0, so neither the slot nor
    // the session can be the reason for the refusal.
    const std::vector<std::tuple<const char*, std::string, std::string, std::string>> uploads = {
        {"session", "-1", "a.txt", "Invalid session"},
        {"no session in the slot", "3", "a.txt", "Connect a session first"},
        {"name leaving the folder", "0", "../a.txt", kBadName},
        {"empty name", "0", "", kBadName},
    };
    for (const auto& [what, slot, name, error] : uploads) {
        EXPECT_EQ(answer_of(upload(sa, slot, name, "x")), "error: " + error) << what;
    }
    // One byte over the limit is enough. Slot and name are valid here, which leaves the size as
    // the ground for refusal.
    EXPECT_EQ(answer_of(upload(sa, "0", "big.bin", std::string(kYappMaxUploadSize + 1, 'x'))),
              "error: Web upload limit is 16 MiB");

    // This also shows that the refused uploads left no transfer behind; otherwise it would get the
    // "already active" error that the next line expects.
    ASSERT_EQ(answer_of(upload(sa, "0", "a.txt", "x")), kOk);
    EXPECT_EQ(answer_of(upload(sa, "0", "b.txt", "x")), "error: A transfer is already active");
    ASSERT_TRUE(until([&] { return offered_to_b(); }));
    EXPECT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", bs}, {"accept", "true"}})), kOk);
    // The transfer still exists but has been answered, hence a different error from the "No
    // incoming transfer" of an idle slot.
    EXPECT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", bs}, {"accept", "true"}})),
              "error: Transfer is not waiting for confirmation");

    // YAPP switched off: sending is refused before anything else is read.
    sa.config.yapp_enabled = false;
    // Slot "x" and the empty name would each draw an error of their own, so this answer proves
    // which check comes first.
    EXPECT_EQ(answer_of(upload(sa, "x", "", "")), "error: Enable YAPP in configuration first");
}

TEST_F(YappStations, AFileSentAndAcceptedLandsInTheOtherStationsFolder) {
    std::string content;
    // 7 and 256 share no factor, so each run of 256 steps yields every byte value once, zero and
    // control bytes included. 3000 bytes make 11 full runs and 184 bytes more.
    for (int i = 0; i < 3000; ++i) content.push_back(static_cast<char>(i * 7 % 256));
    // Adds 18 bytes, for 3018 in all. The space after \x01 ends the hex escape; a hex digit there
    // would be taken into it.
    content += "\x05\x01 inside the file";
    ASSERT_EQ(answer_of(upload(*a->station, "0", "report (1).bin", content)), kOk);
    EXPECT_NE(transfer_json(a->station->transfers, 0), "null");

    ASSERT_TRUE(until([&] { return offered_to_b(); }));
    const std::size_t bs = static_cast<std::size_t>(b_slot());
    // The offer can show in the transfer's JSON slightly before the notice reaches the history, so
    // a short wait of 5 cycles is allowed.
    ASSERT_TRUE(until([&] { return history_has(*b->station, bs, "Incoming YAPP: operator approval required"); }, 5));
    ASSERT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", std::to_string(bs)}, {"accept", "true"}})),
              kOk);

    // The wait is on the sender, and B is then checked without another one. The sender may
    // therefore report success only once B has logged and stored the complete file.
    ASSERT_TRUE(until([&] { return history_has(*a->station, 0, "YAPP sent: report (1).bin"); }));
    EXPECT_TRUE(history_has(*b->station, bs, "YAPP received: report (1).bin"));
    EXPECT_EQ(slurp(fs::path(b->station->yapp_folder) / "report (1).bin"), content);

    const auto listed = run_command(*b->station, "files");
    ASSERT_TRUE(listed);
    const json answer = json::parse(listed->body);
    ASSERT_EQ(answer["count"], 1);
    EXPECT_EQ(answer["files"][0]["name"], "report (1).bin");
    EXPECT_EQ(answer["usedBytes"], content.size());
    // The sender's spooled copy is gone and was never listed.
    EXPECT_EQ(answer_of(run_command(*a->station, "files")).find("\"count\":0"), std::string("{\"files\":[],").size());
}

TEST_F(YappStations, AnyAnswerButTrueRefusesTheOfferEvenWithYappOff) {
    ASSERT_EQ(answer_of(upload(*a->station, "0", "a.txt", "first")), kOk);
    ASSERT_TRUE(until([&] { return offered_to_b(); }));
    const std::string bs = std::to_string(b_slot());
    // Switching YAPP off does not take away the operator's answer.
    b->station->config.yapp_enabled = false;
    // "yes" is a refusal, not a bad field: the command still answers ok. This keeps an unclear
    // answer from letting a file in.
    ASSERT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", bs}, {"accept", "yes"}})), kOk);
    // B drops the transfer within the command itself, whereas A learns of it over the air and
    // needs the wait below.
    EXPECT_EQ(transfer_json(b->station->transfers, std::stoul(bs)), "null");
    ASSERT_TRUE(until([&] { return history_has(*a->station, 0, "YAPP stopped: Rejected by operator"); }));
    EXPECT_EQ(transfer_json(a->station->transfers, 0), "null");

    // B needs YAPP on again for a new offer. Sending a second file over the same session shows
    // that a refusal leaves both sides ready for the next transfer.
    b->station->config.yapp_enabled = true;
    ASSERT_EQ(answer_of(upload(*a->station, "0", "b.txt", "second")), kOk);
    ASSERT_TRUE(until([&] { return offered_to_b(); }));
    ASSERT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", bs}, {"accept", "true"}})), kOk);
    ASSERT_TRUE(until([&] { return history_has(*a->station, 0, "YAPP sent: b.txt"); }));
    EXPECT_EQ(slurp(fs::path(b->station->yapp_folder) / "b.txt"), "second");
}

TEST_F(YappStations, CancelEndsTheTransferOnBothSides) {
    // Large enough that the transfer should still be under way when A cancels it; a file that was
    // already through would make the cancel fail.
    ASSERT_EQ(answer_of(upload(*a->station, "0", "a.txt", std::string(20000, 'z'))), kOk);
    ASSERT_TRUE(until([&] { return offered_to_b(); }));
    const std::size_t bs = static_cast<std::size_t>(b_slot());
    ASSERT_EQ(answer_of(run_command(*b->station, "yapp/accept", {{"session", std::to_string(bs)}, {"accept", "true"}})),
              kOk);
    // Waits until A's progress has left zero, so the cancel hits a running transfer. "null" would
    // end this wait too, but the cancel below would then answer "No active transfer" and fail the
    // test.
    ASSERT_TRUE(until([&] {
        return transfer_json(a->station->transfers, 0).find("\"done\":0,") == std::string::npos;
    }));
    ASSERT_EQ(answer_of(run_command(*a->station, "yapp/cancel", {{"session", "0"}})), kOk);
    EXPECT_EQ(transfer_json(a->station->transfers, 0), "null");
    // A's side ended with the command; B's ends when the cancel reaches it, so this check has to
    // wait.
    ASSERT_TRUE(until([&] { return transfer_json(b->station->transfers, bs) == "null"; }));
    EXPECT_TRUE(history_has(*b->station, bs, "YAPP stopped: Cancelled by operator"));
    // Neither side keeps a file, a partial one included.
    EXPECT_TRUE(fs::is_empty(b->station->yapp_folder));
    EXPECT_TRUE(fs::is_empty(a->station->yapp_folder));
    // Cancelling stops the transfer and leaves the session connected.
    EXPECT_TRUE(connected(*a->station, 0));
}

}  // namespace
}  // namespace xrn

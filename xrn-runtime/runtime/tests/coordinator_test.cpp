// The coordinator's cycle on a real station and a clock of the test's own:
// at most 8 commands a cycle, the 500 ms publication, and the end of the
// shut-down (at once without sessions, just after 12 s with a session whose
// peer never answers the DISC).
#include "xrn-runtime/runtime/coordinator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "xrn-runtime/config/station_config.h"
#include "xrn-runtime/station/station.h"

namespace xrn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// SABM with P from PEER to NOCALL: an incoming connection to the terminal.
const std::vector<std::uint8_t> kSabmFromPeer = {
    0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0xE0,  // NOCALL, command
    0xA0, 0x8A, 0x8A, 0xA4, 0x40, 0x40, 0x61,  // PEER, last address
    0x3F,                                      // SABM, P
};

// The peer's UA with F, the answer to the station's DISC.
const std::vector<std::uint8_t> kUaFromPeer = {
    0x9C, 0x9E, 0x86, 0x82, 0x98, 0x98, 0x60,  // NOCALL, response
    0xA0, 0x8A, 0x8A, 0xA4, 0x40, 0x40, 0xE1,  // PEER, last address
    0x73,                                      // UA, F
};

// A coordinator on a fresh temporary profile, stepped by hand from the test's own thread. The
// clock given to it reads `now` through `this`, so a Fixture has to stay where it was built.
struct Fixture {
    // `replace` swaps the first line of the default text that it names.
    explicit Fixture(std::pair<std::string, std::string> replace = {}) {
        std::string pattern = (fs::temp_directory_path() / "xrn-coordinator-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const fs::path conf = folder / "station.conf";
        std::string text = std::string(kStationConfigDefaultText) + "check_updates=false\n";
        // The swapped line has to exist in the default text: find would otherwise give npos and
        // replace would throw std::out_of_range, so a test cannot run on unchanged settings
        // unnoticed.
        if (!replace.first.empty()) text.replace(text.find(replace.first), replace.first.size(), replace.second);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before station_build reads it.
        std::ofstream(conf) << text;
        auto station = station_build(conf.string(), (folder / "web.conf").string());
        EXPECT_TRUE(station.has_value()) << station.error();
        auto [tx, rx] = make_channel<StationRequest>(16);  // room for more than one cycle takes
        commands = std::move(tx);
        snapshot = std::make_shared<SharedSnapshot>();
        snapshot_publish(*snapshot, "initial");
        // The stop flag and the snapshot are shared with the coordinator, which is how a test
        // orders the shut-down and sees what was published.
        coordinator = coordinator_new(std::move(*station), std::move(rx), stop, snapshot, [this] { return now; });
    }
    ~Fixture() {
        // The station is destroyed while its folder still exists; the folder is removed
        // afterwards.
        coordinator.station.reset();
        // With an error code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    Receiver<StationReply> send(std::string command) {
        // Room for one reply lets the coordinator answer before the test, on the same thread,
        // comes to read it.
        auto [reply_tx, reply_rx] = make_channel<StationReply>(1);
        EXPECT_EQ(commands.try_send(StationRequest{std::move(command), {}, {}, std::move(reply_tx)}),
                  SendStatus::sent);
        return std::move(reply_rx);
    }

    Station& station() { return *coordinator.station; }

    fs::path folder;
    // Time moves only when a test adds to it, so the 500 ms and 12 s limits are met exactly and
    // without waiting.
    CoordinatorClock::time_point now = CoordinatorClock::time_point{} + 1000s;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedSnapshot> snapshot;
    Sender<StationRequest> commands;
    StationCoordinator coordinator;
};

TEST(Coordinator, AnswersAtMostEightCommandsACycle) {
    Fixture f;
    std::vector<Receiver<StationReply>> replies;
    // Nine is one more than a cycle takes: requests 0 to 7 are answered in the first cycle and
    // request 8 in the second.
    for (int i = 0; i < 9; ++i) replies.push_back(f.send("no-such-command"));

    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    for (int i = 0; i < 8; ++i) {
        // The reply has two layers: the outer value says that an answer arrived, the inner one
        // whether the command succeeded.
        auto reply = replies[i].try_recv();
        ASSERT_TRUE(reply.has_value()) << i;
        ASSERT_FALSE(reply->has_value());
        EXPECT_EQ(reply->error(), "Unknown command");
    }
    // The ninth request is still queued, so its reply channel is open but holds nothing yet.
    EXPECT_EQ(replies[8].try_recv().error(), RecvError::empty);

    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_TRUE(replies[8].try_recv().has_value());
}

TEST(Coordinator, ReplyToAWorkerThatGaveUpIsDropped) {
    Fixture f;
    { auto gone = f.send("no-such-command"); }
    // The first receiver is already destroyed and its request is ahead in the queue. An answer
    // here shows that the undeliverable reply did not end the cycle.
    auto waiting = f.send("no-such-command");
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_TRUE(waiting.try_recv().has_value());
}

TEST(Coordinator, PublishesTheSnapshotEvery500Ms) {
    Fixture f;
    // The first period counts from the coordinator's creation: a cycle at 499 ms leaves the
    // fixture's text in place, one at 500 ms replaces it.
    f.now += 499ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_EQ(*snapshot_current(*f.snapshot), "initial");
    f.now += 1ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    // The handle is kept, not the text, so the comparisons below tell a new publication from the
    // old one even if both texts were equal.
    const auto first = snapshot_current(*f.snapshot);
    EXPECT_TRUE(first->starts_with("{")) << *first;
    // Measured from the last publication.
    f.now += 499ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_EQ(snapshot_current(*f.snapshot), first);
    f.now += 1ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_NE(snapshot_current(*f.snapshot), first);
}

TEST(Coordinator, PublishesTheStationLanguageWithTheSnapshot) {
    Fixture f({"language=en", "language=pl"});
    // The settings already say "pl", but nothing has been published since the fixture's initial
    // snapshot, so readers still see "en".
    EXPECT_EQ(snapshot_language(*f.snapshot), "en");
    f.now += 500ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_EQ(snapshot_language(*f.snapshot), "pl");
    // A saved language is published with the next snapshot.
    f.station().config.language = "en";
    f.now += 500ms;
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    EXPECT_EQ(snapshot_language(*f.snapshot), "en");
}

TEST(Coordinator, ShutdownWithoutSessionsEndsInTheSameCycle) {
    Fixture f;
    auto before = f.send("no-such-command");
    f.stop->store(true);
    // False means that the coordinator is finished; true asks for another cycle.
    EXPECT_FALSE(coordinator_cycle(f.coordinator));
    EXPECT_TRUE(f.station().stopping);
    // The shut-down begins before the cycle's commands.
    auto reply = before.try_recv();
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->has_value());
    EXPECT_EQ(reply->error(), "Station is shutting down");
}

TEST(Coordinator, ShutdownWaitsJustOver12sForAnUnansweredDisc) {
    Fixture f;
    Station& station = f.station();
    (void)link_receive_frame(station.terminal_sessions, kSabmFromPeer, 0, now_ms(station));
    // The peer's frame has opened a session in slot 0. Without one the shut-down would end in its
    // first cycle and the wait would not be reached.
    ASSERT_TRUE(station.terminal_sessions.slots[0].has_value());
    ASSERT_FALSE(station_sessions_empty(station));

    f.stop->store(true);
    ASSERT_TRUE(coordinator_cycle(f.coordinator));  // the shut-down begins
    ASSERT_TRUE(station.stopping);
    ASSERT_TRUE(station.terminal_sessions.slots[0].has_value());  // DISC sent, never answered
    EXPECT_EQ(station.terminal_sessions.slots[0]->state, SessionState::Disconnecting);
    // The limit must be passed, not just met. The shut-down begins at 1000 s on the test's clock,
    // so the cycles at 1006 s and 1012 s go on and the one at 1012.001 s ends it.
    f.now += 6s;
    EXPECT_TRUE(coordinator_cycle(f.coordinator));
    f.now += 6s;  // 12.000 s exactly still goes on
    EXPECT_TRUE(coordinator_cycle(f.coordinator));
    f.now += 1ms;
    EXPECT_FALSE(coordinator_cycle(f.coordinator));
}

TEST(Coordinator, ShutdownEndsOnceTheLastSessionIsGone) {
    Fixture f;
    Station& station = f.station();
    (void)link_receive_frame(station.terminal_sessions, kSabmFromPeer, 0, now_ms(station));
    ASSERT_TRUE(station.terminal_sessions.slots[0].has_value());
    f.stop->store(true);
    // This cycle has to come before the peer's UA: it begins the shut-down and sends the DISC
    // which that UA answers.
    ASSERT_TRUE(coordinator_cycle(f.coordinator));
    (void)link_receive_frame(station.terminal_sessions, kUaFromPeer, 0, now_ms(station));
    EXPECT_FALSE(station.terminal_sessions.slots[0].has_value());
    f.now += 10ms;
    // Only 10 ms have passed, far less than 12 s, so it is the empty session table that ends the
    // shut-down.
    EXPECT_FALSE(coordinator_cycle(f.coordinator));
}

TEST(Coordinator, MailboxCallerIsDisconnectedAndHoldsTheShutdownToo) {
    // The replacement contains a line end, so one default line becomes two: the mailbox is
    // switched on and given its own callsign.
    Fixture f({"mailbox_enabled=false", "mailbox_enabled=true\nmailbox_callsign=NOCALL-1"});
    Station& station = f.station();
    ASSERT_TRUE(station.mailbox_sessions.has_value());
    SessionTable& mailbox = *station.mailbox_sessions;
    // Copies, because the shared frames are addressed to NOCALL and the other tests need them
    // unchanged.
    std::vector<std::uint8_t> sabm = kSabmFromPeer, ua = kUaFromPeer;
    // The SSID starts at bit 1 of the address's seventh byte, so SSID 1 adds 2: 0xE0 becomes 0xE2
    // here and 0x60 becomes 0x62 in the UA.
    sabm[6] = 0xE2;  // to NOCALL-1
    ua[6] = 0x62;
    (void)link_receive_frame(mailbox, sabm, 0, now_ms(station));
    ASSERT_TRUE(mailbox.slots[0].has_value());
    ASSERT_EQ(mailbox.slots[0]->state, SessionState::Connected);

    f.stop->store(true);
    // The terminal has no session in this test, so the mailbox session alone keeps the cycle
    // returning true.
    EXPECT_TRUE(coordinator_cycle(f.coordinator));
    ASSERT_TRUE(mailbox.slots[0].has_value());
    EXPECT_EQ(mailbox.slots[0]->state, SessionState::Disconnecting);
    (void)link_receive_frame(mailbox, ua, 0, now_ms(station));
    EXPECT_FALSE(coordinator_cycle(f.coordinator));
}

TEST(Coordinator, RunSetsTheStopFlagAndDropsTheStation) {
    Fixture f;
    // coordinator_run keeps this thread until it ends, so nobody could move `now` meanwhile; the
    // real clock takes its place.
    f.coordinator.clock = [] { return CoordinatorClock::now(); };
    // Set before the run, since no other thread is there to stop it.
    f.stop->store(true);
    coordinator_run(f.coordinator);
    // The run has already destroyed the station, so the reset in the fixture's destructor finds a
    // null pointer and does nothing.
    EXPECT_EQ(f.coordinator.station, nullptr);
    EXPECT_TRUE(f.stop->load());
}

}  // namespace
}  // namespace xrn

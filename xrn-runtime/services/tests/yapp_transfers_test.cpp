// The YAPP transfer manager on fake sessions and a hand-driven clock: two
// managers wired back to back move files both ways byte for byte; the
// operator's approval, cancels from either side, time-outs, what becomes of
// partial files, the file limit, hostile file names and the API operations.
#include "xrn-runtime/services/yapp_transfers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using station_test::TempDir;

// One byte per character, without a terminating NUL.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The i >> 8 term keeps the pattern from repeating every 256 bytes, so a packet that is lost,
// doubled or swapped changes the content. With seed 0, byte 0 is 0 and byte 256 is (256 * 131 + 1)
// & 0xFF = 1.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

// A file that cannot be opened reads as empty, because the stream does not throw. A test that
// expects empty content therefore needs a second sign, such as the history line, that the file was
// stored.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is on disk when the
// function returns. An existing file is replaced, and the folder must exist already.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Every entry name of a folder.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    // With an error code the iterator of a missing folder is simply at its end. The result is then
    // an empty set instead of an exception, and "no partial file" also holds for a folder that was
    // not created.
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder, ignored)) names.insert(e.path().filename().string());
    return names;
}

bool has_partial(const std::string& folder) {
    for (const auto& name : entries(folder)) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. It is
        // wider than the manager's own clean-up, which also looks at the ending ".part".
        if (name.rfind(".station-", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> lines_of(const YappTransferManager& m, std::size_t slot) {
    std::vector<std::string> out;
    // The history is one list of slot and line pairs for all slots. Filtering keeps the order, so
    // a test can compare a whole sequence of lines.
    for (const auto& [s, line] : m.history_lines) {
        if (s == slot) out.push_back(line);
    }
    return out;
}

// Compares the whole line, not a part of it, and does not tell how often it occurs.
bool has_line(const YappTransferManager& m, std::size_t slot, const std::string& line) {
    const auto lines = lines_of(m, slot);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The manager sees its sessions through this port alone, so a test steers it by setting the public
// arrays and judges it by what lands in sent. Sending changes neither queued nor room: the pacing
// state moves only when a test moves it.
class FakeSessions final : public YappSessionPort {
public:
    // By default every slot has a connected session with an empty queue and an open window, so a
    // test sets just the one condition it is about.
    FakeSessions() {
        present.fill(true);
        connected.fill(true);
        n1.fill(256);
        room.fill(7);
    }
    // The arrays are indexed without a check, so the manager has to refuse a slot of kYappSlots or
    // more before it asks the port.
    bool has_session(std::size_t slot) const override { return present[slot]; }
    // Needs both flags, so clearing present alone also ends the connection.
    bool is_connected(std::size_t slot) const override { return present[slot] && connected[slot]; }
    std::uint64_t queued_bytes(std::size_t slot) const override { return queued[slot]; }
    std::uint64_t window_room(std::size_t slot) const override { return room[slot]; }
    std::optional<std::uint64_t> max_information(std::size_t slot) const override { return n1[slot]; }
    std::expected<LinkEvents, std::string> send(std::size_t slot, std::span<const std::uint8_t> bytes,
                                                std::uint64_t) override {
        // Tested before anything is recorded: a refused send leaves no bytes in sent, and that
        // array holds accepted bytes only.
        if (refuse) return std::unexpected(*refuse);
        sent[slot].insert(sent[slot].end(), bytes.begin(), bytes.end());
        // Exactly one event per accepted send, so the tests can read the number of events a call
        // returns as the number of sends it made.
        return LinkEvents{link_event_info("sent " + std::to_string(bytes.size()), slot)};
    }
    // Nothing is removed from sent. Noting its length shows the order of calls: a length equal to
    // the one before a Cancel proves that the withdrawal came first.
    void withdraw_unsent(std::size_t slot) override { withdrawn_at[slot].push_back(sent[slot].size()); }

    std::array<bool, kYappSlots> present{};
    std::array<bool, kYappSlots> connected{};
    std::array<std::uint64_t, kYappSlots> queued{};
    std::array<std::uint64_t, kYappSlots> room{};
    std::array<std::optional<std::uint64_t>, kYappSlots> n1{};
    std::array<Bytes, kYappSlots> sent{};
    std::array<std::vector<std::size_t>, kYappSlots> withdrawn_at{};  // bytes sent when each withdraw came
    std::optional<std::string> refuse;
};

// The packets a fake session has sent on a slot, in order.
std::vector<YappPacket> packets_sent(const FakeSessions& port, std::size_t slot) {
    // Each call decodes the whole stream again from its start, so the result does not depend on
    // earlier calls.
    YappDecoder decoder;
    std::vector<YappPacket> all;
    const Bytes& sent = port.sent[slot];
    // Slices of 256 bytes keep the decoder far below its 16 KiB limit even after a long transfer.
    // A packet cut by a slice waits in the decoder for the next one.
    for (std::size_t at = 0; at < sent.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, sent.size() - at);
        auto packets = yapp_decode_packet(decoder, std::span<const std::uint8_t>(sent.data() + at, n));
        EXPECT_TRUE(packets) << packets.error();
        if (!packets) break;
        all.insert(all.end(), packets->begin(), packets->end());
    }
    return all;
}

YappPacket last_sent(const FakeSessions& port, std::size_t slot) {
    auto packets = packets_sent(port, slot);
    // The fatal assertions of GoogleTest work only in functions that return void. This one
    // therefore records the failure and goes on, and the next line returns a default packet
    // instead of reading the back of an empty list.
    EXPECT_FALSE(packets.empty());
    return packets.empty() ? YappPacket{} : packets.back();
}

bool sent_cancel(const FakeSessions& port, std::size_t slot, const std::string& reason) {
    for (const auto& p : packets_sent(port, slot)) {
        // Compares the raw reason bytes in full, so a cut or extended reason does not match.
        if (p.kind == YappPacketKind::Cancel && p.bytes == text(reason)) return true;
    }
    return false;
}

// Two managers whose sessions are joined: what one sends on its slot the
// other receives on its own, cut into blocks of `block` bytes.
struct BackToBack {
    // Must stay the first member. The folder names below are built from it, and members are
    // destroyed in reverse order, so the managers remove their partial files while this object
    // still exists.
    TempDir dir;
    std::string folder_a = dir.file("a/XRN YAPP");
    std::string folder_b = dir.file("b/XRN YAPP");
    // The number is the limit on stored files, and false turns off the automatic removal of old
    // ones; neither matters at 1000.
    YappTransferManager a = yapp_manager_create(folder_a, 1000, false);
    YappTransferManager b = yapp_manager_create(folder_b, 1000, false);
    FakeSessions port_a, port_b;
    // Two different slots, so that code which mixes up the slots of the two sides cannot pass by
    // luck.
    std::size_t slot_a = 2, slot_b = 5;
    // How far into each port's sent bytes the other side has been fed. The bytes stay in the port,
    // where the tests still decode them.
    std::size_t carried_a = 0, carried_b = 0;
    std::size_t block = 64;
    bool auto_a = true, auto_b = true;
    std::uint64_t now = 5000;
    Bytes terminal_a, terminal_b;
    std::size_t events = 0;  // events handed back by the managers

    // Feeds the bytes not yet carried to the other manager, block by block. The replies of that
    // manager go to its own port and not into from, so the sequence walked here does not grow
    // during the loop.
    void deliver(const Bytes& from, std::size_t& carried, YappTransferManager& to, FakeSessions& port,
                 std::size_t slot, bool auto_receive, Bytes& terminal) {
        while (carried < from.size()) {
            // The last block is shorter when the bytes do not divide evenly. Blocks ignore packet
            // borders, so most packets reach the other side in pieces when block is small.
            const std::size_t n = std::min(block, from.size() - carried);
            const Bytes chunk(from.begin() + static_cast<std::ptrdiff_t>(carried),
                              from.begin() + static_cast<std::ptrdiff_t>(carried + n));
            carried += n;
            auto result = yapp_on_packets(to, slot, chunk, true, auto_receive, port, now);
            terminal.insert(terminal.end(), result.terminal_bytes.begin(), result.terminal_bytes.end());
            events += result.events.size();
        }
    }
    // The order matters: b hears a first, so its answers reach a within the same call. What a
    // replies to those answers waits for the next call.
    void carry() {
        deliver(port_a.sent[slot_a], carried_a, b, port_b, slot_b, auto_b, terminal_b);
        deliver(port_b.sent[slot_b], carried_b, a, port_a, slot_a, auto_a, terminal_a);
    }
    // One timer step of both managers at the same time, then the exchange, then 10 ms on the
    // clock.
    void cycle() {
        events += yapp_tick(a, port_a, now).size();
        events += yapp_tick(b, port_b, now).size();
        carry();
        now += 10;
    }
    // The condition is tested before each cycle, so a state is caught at the first cycle border
    // where it holds. The default of 5000 cycles covers 50 s, less than the idle time-out of 120
    // s, so a transfer stuck from the start makes this return false instead of ending by time-out.
    bool run_until(const std::function<bool()>& done, int cycles = 5000) {
        for (int i = 0; i < cycles; ++i) {
            if (done()) return true;
            cycle();
        }
        return done();
    }
    // Says that both slots are free, which is also true after a failure. Tests must therefore
    // check the file or the history as well.
    bool idle() const { return !yapp_has_transfer(a, slot_a) && !yapp_has_transfer(b, slot_b); }
};

// The file size, the session's information size that limits a data packet, and the size of the
// blocks in which bytes are delivered.
struct SizeCase {
    std::size_t size;
    std::uint64_t n1;
    std::size_t block;
};

TEST(YappTransfers, FilesOfSeveralSizesArriveByteIdenticalBothWays) {
    // The sizes sit on packet borders. With 256 a packet carries 256 - 2 = 254 bytes, so 254 fills
    // one packet and 257 needs 254 + 3. With 300 the packet limit of 256 applies, so 256 bytes go
    // out with the length byte 0. With 3 a packet carries a single byte. Size 0 has no data at
    // all.
    const SizeCase cases[] = {{0, 256, 64}, {1, 256, 1}, {253, 128, 7}, {254, 256, 64}, {256, 300, 300},
                              {257, 256, 64}, {5000, 3, 256}, {70001, 256, 100}};
    for (const auto& c : cases) {
        for (bool a_to_b : {true, false}) {
            SCOPED_TRACE("size " + std::to_string(c.size) + (a_to_b ? " a->b" : " b->a"));
            BackToBack link;
            link.block = c.block;
            link.port_a.n1.fill(c.n1);
            link.port_b.n1.fill(c.n1);
            // The references pick the roles, so the same checks run in both directions.
            YappTransferManager& sender = a_to_b ? link.a : link.b;
            YappTransferManager& receiver = a_to_b ? link.b : link.a;
            FakeSessions& sender_port = a_to_b ? link.port_a : link.port_b;
            const std::size_t sender_slot = a_to_b ? link.slot_a : link.slot_b;
            const std::size_t receiver_slot = a_to_b ? link.slot_b : link.slot_a;
            const std::string receiver_folder = a_to_b ? link.folder_b : link.folder_a;
            const std::string sender_folder = a_to_b ? link.folder_a : link.folder_b;

            const Bytes content = pattern(c.size, static_cast<unsigned>(c.size));
            auto started = yapp_web_upload(sender, sender_slot, "data file.bin", content, sender_port, link.now);
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(started->size(), 1u) << "the SendInit's events are handed back";
            EXPECT_TRUE(has_partial(sender_folder)) << "the upload is spooled";
            // The row with information size 3 needs 5000 data packets at one per cycle, plus the
            // handshake, which is more than the default number of cycles.
            ASSERT_TRUE(link.run_until([&] { return link.idle(); }, 20000));

            EXPECT_EQ(read_all(receiver_folder + "/data file.bin"), content);
            EXPECT_TRUE(has_line(sender, sender_slot, "YAPP sent: data file.bin"));
            EXPECT_TRUE(has_line(receiver, receiver_slot, "YAPP received: data file.bin"));
            // The counter belongs to the receiving side; the sender's stays at 0 although a file
            // passed through its folder.
            EXPECT_EQ(receiver.received_files, 1u);
            EXPECT_EQ(sender.received_files, 0u);
            EXPECT_FALSE(has_partial(receiver_folder));
            EXPECT_FALSE(has_partial(sender_folder));
            EXPECT_TRUE(link.terminal_a.empty() && link.terminal_b.empty()) << "no YAPP byte reaches a terminal";
            // Keeps the unsigned subtraction below from wrapping round for a size under 2.
            if (c.n1 > 2) {
                for (const auto& p : packets_sent(sender_port, sender_slot)) {
                    if (p.kind == YappPacketKind::Data) {
                        // Type and length take two bytes of the information field, so 128 allows
                        // 126 data bytes, while 300 is capped at 256.
                        EXPECT_LE(p.bytes.size(), std::min<std::uint64_t>(c.n1 - 2, 256));
                    }
                }
            }
        }
    }
}

TEST(YappTransfers, TheSameNameTwiceIsStoredUnderANewName) {
    BackToBack link;
    fs::create_directories(link.folder_b);
    for (const char* content : {"first", "second", "third"}) {
        // Each upload has to finish before the next one, because a slot with an active transfer
        // refuses another.
        ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "report.txt", text(content), link.port_a, link.now));
        ASSERT_TRUE(link.run_until([&] { return link.idle(); }));
    }
    EXPECT_EQ(read_all(link.folder_b + "/report.txt"), text("first"));
    EXPECT_EQ(read_all(link.folder_b + "/1-report.txt"), text("second"));
    // The prefix is counted up until a free name is found, and the history shows the name under
    // which the file was stored, not the one offered.
    EXPECT_EQ(read_all(link.folder_b + "/2-report.txt"), text("third"));
    EXPECT_TRUE(has_line(link.b, link.slot_b, "YAPP received: 1-report.txt"));
    EXPECT_EQ(link.b.received_files, 3u);
}

TEST(YappTransfers, SendingIsPacedByTheSessionQueue) {
    BackToBack link;
    link.port_a.n1.fill(256);
    // 2000 bytes need eight packets of up to 254, so the transfer is still running through all the
    // steps below.
    ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "big.bin", pattern(2000, 1), link.port_a, link.now));
    ASSERT_TRUE(link.run_until(
        [&] { return link.a.transfers[link.slot_a]->state == YappTransferState::SendingData; }));
    // From here on yapp_tick is called directly and not through cycle: the other side gets
    // nothing, and any growth of sent comes from one timer step of a.
    const std::size_t before = link.port_a.sent[link.slot_a].size();
    link.port_a.queued[link.slot_a] = 4096;
    yapp_tick(link.a, link.port_a, link.now);
    EXPECT_EQ(link.port_a.sent[link.slot_a].size(), before) << "a full queue holds data back";
    // One byte below the limit that held data back above, so the queue no longer stops the sender
    // and only the closed window can.
    link.port_a.queued[link.slot_a] = 4095;
    link.port_a.room[link.slot_a] = 0;
    yapp_tick(link.a, link.port_a, link.now);
    EXPECT_EQ(link.port_a.sent[link.slot_a].size(), before) << "a block the window cannot carry at once waits";
    link.port_a.room[link.slot_a] = 1;
    yapp_tick(link.a, link.port_a, link.now);
    EXPECT_EQ(link.port_a.sent[link.slot_a].size(), before + 256) << "one packet per step";
    // 254 data bytes made a packet of 256. done counts file bytes without the packet head, and the
    // value also shows that nothing had been sent before this step.
    EXPECT_EQ(link.a.transfers[link.slot_a]->done, 254u);
}

TEST(YappTransfers, OperatorApprovalAcceptAndReject) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "reject");
        BackToBack link;
        link.auto_b = false;
        ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "offer.txt", text("payload"), link.port_a, link.now));
        // Carries the SendInit without a timer step, so the time stands still and only the offer
        // has arrived.
        link.carry();
        ASSERT_TRUE(yapp_has_transfer(link.b, link.slot_b));
        EXPECT_EQ(link.b.transfers[link.slot_b]->state, YappTransferState::AwaitOperator);
        EXPECT_TRUE(has_line(link.b, link.slot_b, "Incoming YAPP: operator approval required"));
        EXPECT_TRUE(link.port_b.sent[link.slot_b].empty()) << "no ReceiveReady before the operator answers";
        // The name is empty and the size 0 because a SendInit carries neither. The operator
        // answers before the header comes.
        EXPECT_EQ(transfer_json(link.b, link.slot_b),
                  "{\"name\":\"\",\"sending\":false,\"done\":0,\"size\":0,\"confirm\":true}");
        EXPECT_EQ(transfer_json(link.a, link.slot_a),
                  "{\"name\":\"offer.txt\",\"sending\":true,\"done\":0,\"size\":7,\"confirm\":false}");

        // A failed send leaves the offer waiting.
        link.port_b.refuse = "TX queue full";
        auto refused = yapp_confirm_incoming(link.b, link.slot_b, accept, link.port_b, link.now);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "TX queue full");
        EXPECT_EQ(link.b.transfers[link.slot_b]->state, YappTransferState::AwaitOperator);
        // With the refusal lifted, the same call on the same offer must now succeed.
        link.port_b.refuse.reset();

        auto answered = yapp_confirm_incoming(link.b, link.slot_b, accept, link.port_b, link.now);
        ASSERT_TRUE(answered) << answered.error();
        EXPECT_EQ(answered->size(), 1u);
        if (accept) {
            // After an accepted offer the transfer still exists but has left the waiting state,
            // which gives a different error from a slot without a transfer.
            auto again = yapp_confirm_incoming(link.b, link.slot_b, true, link.port_b, link.now);
            EXPECT_EQ(again.error(), "Transfer is not waiting for confirmation");
        }
        ASSERT_TRUE(link.run_until([&] { return link.idle(); }));
        if (accept) {
            EXPECT_EQ(read_all(link.folder_b + "/offer.txt"), text("payload"));
            EXPECT_TRUE(has_line(link.a, link.slot_a, "YAPP sent: offer.txt"));
        } else {
            // A rejection travels as a Nak with its reason, which the sender writes to its history
            // and answers with an AckCancel.
            EXPECT_EQ(last_sent(link.port_b, link.slot_b).kind, YappPacketKind::Nak);
            EXPECT_TRUE(has_line(link.a, link.slot_a, "YAPP stopped: Rejected by operator"));
            EXPECT_EQ(last_sent(link.port_a, link.slot_a).kind, YappPacketKind::AckCancel);
            EXPECT_FALSE(fs::exists(link.folder_b + "/offer.txt"));
            EXPECT_FALSE(has_partial(link.folder_a)) << "the spooled upload is gone";
            // One more round is needed, since a got the Nak in the second half of a carry and its
            // reply was not yet delivered.
            link.carry();  // a's AckCancel
            EXPECT_TRUE(link.terminal_b.empty()) << "the answer to the refusal is no text";
            EXPECT_FALSE(link.b.cancel_waits[link.slot_b]) << "and it ended the wait for it";
        }
    }
    YappTransferManager none = yapp_manager_create(TempDir().file("x"), 10, false);
    FakeSessions port;
    // No offer has arrived on this slot, so there is nothing to confirm.
    EXPECT_EQ(yapp_confirm_incoming(none, 0, true, port, 0).error(), "No incoming transfer");
}

TEST(YappTransfers, CancelFromEitherSideRemovesBothPartialFiles) {
    for (bool sender_cancels : {true, false}) {
        SCOPED_TRACE(sender_cancels ? "sender cancels" : "receiver cancels");
        BackToBack link;
        ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "long.bin", pattern(10000, 3), link.port_a, link.now));
        // The first test keeps the access to done from touching an empty slot, which is the case
        // until the SendInit arrives. Waiting for more than 1000 of the 10000 bytes makes sure
        // that a partial file with content exists.
        ASSERT_TRUE(link.run_until([&] { return link.b.transfers[link.slot_b] && link.b.transfers[link.slot_b]->done > 1000; }));
        EXPECT_TRUE(has_partial(link.folder_b));
        YappTransferManager& canceller = sender_cancels ? link.a : link.b;
        FakeSessions& port = sender_cancels ? link.port_a : link.port_b;
        const std::size_t slot = sender_cancels ? link.slot_a : link.slot_b;
        // The canceller frees its slot at once, without waiting for an answer. The other side
        // stops when the Cancel is carried over, and its history shows the reason from the packet.
        auto cancelled = yapp_cancel(canceller, slot, port, link.now);
        ASSERT_TRUE(cancelled) << cancelled.error();
        EXPECT_FALSE(yapp_has_transfer(canceller, slot));
        EXPECT_TRUE(sent_cancel(port, slot, "Cancelled by operator"));
        ASSERT_TRUE(link.run_until([&] { return link.idle(); }));
        YappTransferManager& other = sender_cancels ? link.b : link.a;
        EXPECT_TRUE(has_line(other, sender_cancels ? link.slot_b : link.slot_a, "YAPP stopped: Cancelled by operator"));
        EXPECT_FALSE(has_partial(link.folder_a));
        EXPECT_FALSE(has_partial(link.folder_b));
        EXPECT_FALSE(fs::exists(link.folder_b + "/long.bin"));
    }
}

// The slot and the spool file go even when the Cancel cannot be sent. An error from yapp_cancel
// therefore does not mean that the transfer is still running, and a second call finds nothing to
// cancel.
TEST(YappTransfers, CancelClearsTheSlotEvenWhenTheSendFails) {
    BackToBack link;
    ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "x.txt", text("x"), link.port_a, link.now));
    link.port_a.refuse = "No session";
    auto cancelled = yapp_cancel(link.a, link.slot_a, link.port_a, link.now);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "No session");
    EXPECT_FALSE(yapp_has_transfer(link.a, link.slot_a));
    EXPECT_FALSE(has_partial(link.folder_a));
    EXPECT_EQ(yapp_cancel(link.a, link.slot_a, link.port_a, link.now).error(), "No active transfer");
}

TEST(YappTransfers, IdleTransfersTimeOutAfterMoreThanTwoMinutes) {
    for (bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "sending side" : "receiving side");
        TempDir dir;
        YappTransferManager m = yapp_manager_create(dir.file("files"), 100, false);
        FakeSessions port;
        const std::uint64_t start = 10000;
        if (sending) {
            ASSERT_TRUE(yapp_web_upload(m, 1, "a.txt", text("abc"), port, start));
        } else {
            // A SendInit and a header bring the receiver to the point where its partial file is
            // open and it waits for data that does not come.
            yapp_on_packets(m, 1, Bytes{0x05, 0x01}, true, true, port, start);
            auto header = *yapp_encode_header("a.txt", 10);
            yapp_on_packets(m, 1, header, true, true, port, start);
            ASSERT_TRUE(has_partial(dir.file("files")));
        }
        ASSERT_TRUE(yapp_has_transfer(m, 1));
        // The limit is exceeded only past 120000 ms. This step must not count as activity either:
        // if it did, the one a millisecond later would find the transfer fresh.
        yapp_tick(m, port, start + 120000);
        EXPECT_TRUE(yapp_has_transfer(m, 1)) << "120 s exactly is kept";
        auto events = yapp_tick(m, port, start + 120001);
        EXPECT_FALSE(yapp_has_transfer(m, 1));
        // The one event comes from sending the Cancel.
        EXPECT_EQ(events.size(), 1u);
        EXPECT_TRUE(has_line(m, 1, "YAPP timeout"));
        EXPECT_TRUE(sent_cancel(port, 1, "Timeout"));
        EXPECT_FALSE(has_partial(dir.file("files")));
    }
}

TEST(YappTransfers, AStoredFileIsKeptWhenTheEndOfTransmissionNeverComes) {
    TempDir dir;
    const std::string folder = dir.file("files");
    YappTransferManager m = yapp_manager_create(folder, 100, false);
    FakeSessions port;
    // The name is taken in advance, so the received file must go to "1-a.txt" and the old content
    // must survive.
    write_file(folder + "/a.txt", "older");
    yapp_on_packets(m, 0, Bytes{0x05, 0x01}, true, true, port, 0);
    yapp_on_packets(m, 0, *yapp_encode_header("a.txt", 2), true, true, port, 0);
    Bytes rest = *yapp_encode_data(text("ab"));
    rest.insert(rest.end(), {0x03, 0x01});
    // Data and end of file arrive in one block and are handled in one call, which also
    // acknowledges the file.
    yapp_on_packets(m, 0, rest, true, true, port, 0);
    // The file has its final name and is counted at this point, before the end of transmission.
    // What follows can end the transfer but no longer takes the file away.
    ASSERT_EQ(m.transfers[0]->state, YappTransferState::FileReceived);
    EXPECT_EQ(last_sent(port, 0).kind, YappPacketKind::AckEndOfFile);
    EXPECT_TRUE(has_line(m, 0, "YAPP received: 1-a.txt"));
    EXPECT_EQ(m.received_files, 1u);
    // The transfer still occupies the slot, so its file is protected from deletion under the name
    // it was stored as.
    EXPECT_EQ(delete_received_file(m, "1-a.txt").error(), "Cannot delete a file during an active transfer");
    // The last packet came at time 0, so 120001 is the first millisecond past the limit.
    yapp_tick(m, port, 120001);
    EXPECT_FALSE(yapp_has_transfer(m, 0));
    EXPECT_TRUE(has_line(m, 0, "YAPP timeout"));
    EXPECT_EQ(read_all(folder + "/1-a.txt"), text("ab"));
    EXPECT_EQ(read_all(folder + "/a.txt"), text("older"));
    EXPECT_FALSE(has_partial(folder));
}

TEST(YappTransfers, ReceivedDataKeepsATransferAlive) {
    TempDir dir;
    YappTransferManager m = yapp_manager_create(dir.file("files"), 100, false);
    FakeSessions port;
    yapp_on_packets(m, 0, Bytes{0x05, 0x01}, true, true, port, 0);
    yapp_on_packets(m, 0, *yapp_encode_header("a.txt", 1000), true, true, port, 0);
    // Restarts the idle time. At 200000 only 100000 ms have passed since this packet; counted from
    // the header, the limit of 120000 would be exceeded.
    yapp_on_packets(m, 0, *yapp_encode_data(Bytes(10, 1)), true, true, port, 100000);
    yapp_tick(m, port, 200000);
    EXPECT_TRUE(yapp_has_transfer(m, 0));
}

TEST(YappTransfers, TransfersEndQuietlyWithTheirSession) {
    TempDir dir;
    YappTransferManager m = yapp_manager_create(dir.file("files"), 100, false);
    FakeSessions port;
    yapp_on_packets(m, 3, Bytes{0x05, 0x01}, true, true, port, 0);
    yapp_on_packets(m, 3, *yapp_encode_header("a.txt", 1000), true, true, port, 0);
    ASSERT_TRUE(yapp_web_upload(m, 4, "b.txt", text("b"), port, 0));
    // The session disappears without telling the manager, which notices it at the next timer step.
    // It sends nothing, since there is no one left to send to.
    port.present[3] = false;
    const std::size_t lines = m.history_lines.size();
    // The upload on slot 4 adds no event either, because it is still waiting for the peer's
    // ReceiveReady.
    EXPECT_TRUE(yapp_tick(m, port, 10).empty());
    EXPECT_FALSE(yapp_has_transfer(m, 3));
    EXPECT_EQ(m.history_lines.size(), lines) << "no event";
    // The session table's end-of-session path clears the other one.
    yapp_clear_slot(m, 4);
    EXPECT_FALSE(yapp_has_transfer(m, 4));
    EXPECT_FALSE(has_partial(dir.file("files")));
}

TEST(YappTransfers, DroppingTheManagerRemovesItsPartialFiles) {
    TempDir dir;
    {
        // The inner block exists so that the managers are destroyed before the last check.
        YappTransferManager m = yapp_manager_create(dir.file("files"), 100, false);
        FakeSessions port;
        ASSERT_TRUE(yapp_web_upload(m, 0, "b.txt", text("b"), port, 0));
        yapp_on_packets(m, 1, Bytes{0x05, 0x01}, true, true, port, 0);
        yapp_on_packets(m, 1, *yapp_encode_header("a.txt", 1000), true, true, port, 0);
        ASSERT_TRUE(has_partial(dir.file("files")));
        // Ownership of the partial files passes to the new object. Both objects are destroyed at
        // the end of the block, and the files must go with the new one and not already with the
        // move.
        YappTransferManager moved = std::move(m);
        EXPECT_TRUE(has_partial(dir.file("files"))) << "a move keeps them";
    }
    EXPECT_FALSE(has_partial(dir.file("files")));
}

TEST(YappTransfers, LeftoverPartialFilesAreRemovedAtCreation) {
    TempDir dir;
    const std::string folder = dir.file("files");
    // A folder, a link and a file with another ending share the prefix. The clean-up takes regular
    // files that start with ".station-" and end with ".part", whichever process left them, and
    // nothing else.
    fs::create_directories(folder + "/.station-dir.part");
    write_file(folder + "/.station-999-0-0.part", "stale");
    write_file(folder + "/.station-x.part", "stale");
    write_file(folder + "/.station-keep.txt", "other");
    write_file(dir.file("outside.part"), "target");
    fs::create_symlink(dir.file("outside.part"), folder + "/.station-link.part");
    write_file(folder + "/.hidden", "h");
    write_file(folder + "/kept.txt", "k");
    YappTransferManager m = yapp_manager_create(folder, 100, false);
    EXPECT_EQ(entries(folder), (std::set<std::string>{".station-dir.part", ".station-keep.txt", ".station-link.part",
                                                      ".hidden", "kept.txt"}));
    // Neither the link nor the file behind it was touched.
    EXPECT_EQ(read_all(dir.file("outside.part")), text("target"));
    const auto listed = list_received_files(m);
    // The list leaves out names that start with a dot, so the leftovers do not show as received
    // files.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "kept.txt");
}

// The events of one received stream on a fresh manager with auto reception.
struct Received {
    TempDir dir;
    std::string folder = dir.file("files");
    YappTransferManager m = yapp_manager_create(folder, 100, false);
    FakeSessions port;
    // The clock stands at 0 for each block fed this way. Tests about time call yapp_on_packets
    // themselves.
    YappPacketsResult feed(const Bytes& bytes, bool enabled = true, bool auto_receive = true) {
        return yapp_on_packets(m, 0, bytes, enabled, auto_receive, port, 0);
    }
    // Built by hand because yapp_encode_header refuses names that are empty or not ASCII, while a
    // peer can send them. The body must stay within 255 bytes to fit the length byte: a name of
    // 129 with a one-digit size makes 129 + 1 + 1 + 1 = 132.
    Bytes header(const std::string& name, std::uint64_t size) {
        Bytes body(name.begin(), name.end());
        body.push_back(0);
        const std::string digits = std::to_string(size);
        body.insert(body.end(), digits.begin(), digits.end());
        body.push_back(0);
        Bytes out{0x01, static_cast<std::uint8_t>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // With automatic reception the manager answers the SendInit with ReceiveReady and an
    // acceptable header with ReceiveFile, after which it expects data.
    void start(const std::string& name, std::uint64_t size) {
        feed(Bytes{0x05, 0x01});
        feed(header(name, size));
    }
};

TEST(YappTransfers, SendInitInsideTerminalText) {
    {
        Received r;
        Bytes stream = text("hello");
        stream.insert(stream.end(), {0x05, 0x01});
        const Bytes world = text("world");
        stream.insert(stream.end(), world.begin(), world.end());
        // The text before 05 01 goes to the terminal. All that follows belongs to the new
        // transfer, so "world" is read as a packet, and its "w" is the unknown type 0x77.
        auto result = r.feed(stream, true, false);
        EXPECT_EQ(result.terminal_bytes, text("hello"));
        EXPECT_EQ(lines_of(r.m, 0), (std::vector<std::string>{"Incoming YAPP: operator approval required",
                                                                "YAPP: Unexpected YAPP packet type 0x77"}));
        const auto sent = packets_sent(r.port, 0);
        ASSERT_EQ(sent.size(), 1u) << "no ReceiveReady, only the Cancel";
        EXPECT_TRUE(sent_cancel(r.port, 0, "Transfer error"));
        EXPECT_FALSE(yapp_has_transfer(r.m, 0));
    }
    {
        Received r;
        // A 05 at the end of a block may be the first half of a SendInit, so it is held back
        // instead of being shown.
        EXPECT_EQ(r.feed(text("abc\x05")).terminal_bytes, text("abc"));
        // While that byte is held, the next block must be claimed whatever it contains, since only
        // the manager can join the two.
        EXPECT_TRUE(yapp_should_take_data(r.m, 0, text("anything")));
        // The 01 completes the SendInit and the transfer starts as if both bytes had come
        // together.
        EXPECT_EQ(r.feed(Bytes{0x01}).terminal_bytes, Bytes{});
        EXPECT_TRUE(yapp_has_transfer(r.m, 0));
        EXPECT_EQ(r.m.transfers[0]->state, YappTransferState::ReadySent);
        EXPECT_EQ(last_sent(r.port, 0).kind, YappPacketKind::ReceiveReady);
    }
    {
        Received r;
        EXPECT_EQ(r.feed(text("abc\x05")).terminal_bytes, text("abc"));
        EXPECT_EQ(r.feed(text("x")).terminal_bytes, text("\x05x")) << "the held 05 comes back first";
        // Nothing is held any more, so ordinary text is left alone again.
        EXPECT_FALSE(yapp_should_take_data(r.m, 0, text("y")));
    }
    {
        Received r;
        Bytes stream = text("hi");
        stream.insert(stream.end(), {0x05, 0x01, 0x01, 0x02});
        // With reception switched off the offer is answered with a Nak, whatever the automatic
        // setting says. The bytes after the SendInit are dropped and not shown as text.
        auto result = r.feed(stream, false, true);
        EXPECT_EQ(result.terminal_bytes, text("hi"));
        EXPECT_FALSE(yapp_has_transfer(r.m, 0));
        const auto sent = packets_sent(r.port, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].kind, YappPacketKind::Nak);
        EXPECT_EQ(sent[0].bytes, text("YAPP disabled"));
    }
}

TEST(YappTransfers, ClaimTest) {
    Received r;
    struct Case {
        Bytes block;
        bool claimed;
    };
    // On a session without YAPP a block is claimed when it holds 05 01 anywhere or ends with 05. A
    // 05 followed by another byte is plain text.
    const Case cases[] = {{text("plain"), false}, {text("x\x05"), true},  {text("\x05\x01rest"), true},
                          {text("a\x05\x01"), true}, {text("\x05x"), false}, {Bytes{}, false}};
    for (const auto& c : cases) EXPECT_EQ(yapp_should_take_data(r.m, 0, c.block), c.claimed);
    EXPECT_FALSE(yapp_should_take_data(r.m, 0, Bytes{0x04, 0x01})) << "no YAPP on the session yet";
    r.feed(Bytes{0x05, 0x01});
    EXPECT_TRUE(yapp_should_take_data(r.m, 0, text("plain"))) << "a running transfer takes everything";
    // The claim is made per slot: the transfer on slot 0 does not touch slot 1.
    EXPECT_FALSE(yapp_should_take_data(r.m, 1, text("plain")));
    // A slot outside the table gives false instead of an access past its end.
    EXPECT_FALSE(yapp_should_take_data(r.m, 8, text("\x05\x01")));
    r.feed(Bytes{0x06, 0x05});
    ASSERT_FALSE(yapp_has_transfer(r.m, 0));
    // After a transfer the session remembers that YAPP was used, so the 04 01 that was text above
    // is now taken as a packet. Plain text stays unclaimed.
    EXPECT_TRUE(yapp_should_take_data(r.m, 0, Bytes{0x04, 0x01, 'x'})) << "a late end packet";
    EXPECT_FALSE(yapp_should_take_data(r.m, 0, text("plain")));
}

TEST(YappTransfers, ControlPacketsAfterATransferAreNoText) {
    Received r;
    r.start("a.txt", 2);
    Bytes rest = *yapp_encode_data(text("ab"));
    // Data, end of file and end of transmission in one block finish the transfer, so the cases
    // below meet an idle session that has used YAPP.
    rest.insert(rest.end(), {0x03, 0x01, 0x04, 0x01});
    r.feed(rest);
    ASSERT_FALSE(yapp_has_transfer(r.m, 0));
    ASSERT_TRUE(has_line(r.m, 0, "YAPP received: a.txt"));
    const std::size_t sent = r.port.sent[0].size();
    const struct {
        Bytes block;
        Bytes terminal;
    } cases[] = {
        {{0x06, 0x05}, {}},
        {{0x04, 0x01, 0x03, 0x01}, {}},
        {{0x18, 0x04, 'l', 'a', 't', 'e', 'h', 'i'}, text("hi")},
        {{0x15, 0x00}, {}},
        {text("hello"), text("hello")},
        {{0x06, 0x09}, {0x06, 0x09}},  // no YAPP packet
        {{0x02, 0x01, 'z'}, {0x02, 0x01, 'z'}},  // data is not a control packet
    };
    // The rows run in order on the same session. The Cancel with length 4 swallows "late" and lets
    // "hi" through, and the text row does not stop later rows from being checked for packets. A
    // wrong code and a data packet pass unchanged.
    for (const auto& c : cases) EXPECT_EQ(r.feed(c.block).terminal_bytes, c.terminal);
    EXPECT_EQ(r.port.sent[0].size(), sent) << "nothing answers them";

    // Clearing the slot also forgets that YAPP was used, so the same two bytes are text again.
    yapp_clear_slot(r.m, 0);  // the session ended; the next one starts afresh
    EXPECT_EQ(r.feed(Bytes{0x04, 0x01}).terminal_bytes, (Bytes{0x04, 0x01}));
}

// The stream is a function because some rows need the header builder of the Received object that
// is created for the row.
struct FaultCase {
    const char* what;
    std::function<Bytes(Received&)> stream;
    std::string line;
};

TEST(YappTransfers, ProtocolFaultsCancelWithTransferError) {
    // The declared sizes are just past a border: 1073741825 is one byte over 1 GiB, four data
    // bytes exceed a declared 3, and an end of file after two bytes falls short of it.
    const FaultCase cases[] = {
        {"header above 1 GiB", [](Received& r) { return r.header("big.bin", 1073741825); }, "YAPP: File exceeds 1 GiB"},
        {"data beyond the declared size",
         [](Received& r) {
             Bytes s = r.header("a.txt", 3);
             auto d = *yapp_encode_data(text("abcd"));
             s.insert(s.end(), d.begin(), d.end());
             return s;
         },
         "YAPP: Data exceeds declared size"},
        {"end of file too early",
         [](Received& r) {
             Bytes s = r.header("a.txt", 3);
             auto d = *yapp_encode_data(text("ab"));
             s.insert(s.end(), d.begin(), d.end());
             s.insert(s.end(), {0x03, 0x01});
             return s;
         },
         "YAPP: File size mismatch"},
        {"data before the header", [](Received&) { return *yapp_encode_data(text("ab")); },
         "YAPP: Unexpected YAPP packet"},
        {"a second header", [](Received& r) {
             Bytes s = r.header("a.txt", 3);
             Bytes again = r.header("b.txt", 3);
             s.insert(s.end(), again.begin(), again.end());
             return s;
         },
         "YAPP: Unexpected YAPP packet"},
        {"a sender's packet on the receive side", [](Received&) { return Bytes{0x06, 0x02}; },
         "YAPP: Unexpected YAPP packet"},
        {"decoder error", [](Received&) { return Bytes{0x06, 0x09}; }, "YAPP: Invalid fixed-size YAPP packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Received r;
        // Fed apart from the faulty stream, so the transfer is already running when the fault
        // arrives.
        r.feed(Bytes{0x05, 0x01});
        r.feed(c.stream(r));
        EXPECT_FALSE(yapp_has_transfer(r.m, 0));
        // The exact cause stays in the local history. The peer just gets "Transfer error", whether
        // the decoder or the manager found the fault.
        EXPECT_TRUE(has_line(r.m, 0, c.line)) << (r.m.history_lines.empty() ? "" : r.m.history_lines.back().second);
        EXPECT_TRUE(sent_cancel(r.port, 0, "Transfer error"));
        EXPECT_FALSE(has_partial(r.folder));
        EXPECT_TRUE(entries(r.folder).empty()) << "nothing stored";
    }
}

TEST(YappTransfers, PeerRefusalIsAcknowledgedAndReported) {
    Received r;
    r.start("a.txt", 10);
    // The length 4 covers the byte FF, which is not valid UTF-8. In the history it becomes the
    // replacement character, written EF BF BD.
    Bytes nak{0x15, 0x04, 'b', 'a', 'd', 0xFF};
    r.feed(nak);
    EXPECT_FALSE(yapp_has_transfer(r.m, 0));
    EXPECT_TRUE(has_line(r.m, 0, "YAPP stopped: bad\xEF\xBF\xBD"));
    EXPECT_EQ(last_sent(r.port, 0).kind, YappPacketKind::AckCancel);
    EXPECT_EQ(r.port.withdrawn_at[0].size(), 1u) << "queued data withdrawn before the AckCancel";
    EXPECT_FALSE(has_partial(r.folder));

    // The same start, but ended by an AckCancel. It frees the slot without a reply, since it is
    // itself an answer.
    Received quiet;
    quiet.start("a.txt", 10);
    const std::size_t sent = quiet.port.sent[0].size();
    quiet.feed(Bytes{0x06, 0x05});
    EXPECT_FALSE(yapp_has_transfer(quiet.m, 0));
    EXPECT_EQ(quiet.port.sent[0].size(), sent) << "an AckCancel gets no answer";
}

TEST(YappTransfers, AfterTheOwnCancelThePeersPacketsAreTakenUntilItsAnswer) {
    const Bytes block{0x02, 0x03, 'a', 'b', 'c'};
    const struct {
        const char* what;
        Bytes answer;                       // what the peer sends after its blocks
        std::optional<YappPacketKind> reply;  // what the station answers
    } cases[] = {
        {"its AckCancel", {0x06, 0x05}, std::nullopt},
        {"a Cancel of its own", {0x18, 0x02, 'n', 'o'}, YappPacketKind::AckCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Received r;
        r.start("a.txt", 1000);
        const std::size_t before = r.port.sent[0].size();
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        // The recorded length equals what had been sent before the cancel, so the withdrawal could
        // not have taken the Cancel packet with it.
        EXPECT_EQ(r.port.withdrawn_at[0], std::vector<std::size_t>{before}) << "withdrawn before the Cancel";
        EXPECT_TRUE(sent_cancel(r.port, 0, "Cancelled by operator"));
        EXPECT_EQ(transfer_json(r.m, 0), "null");

        // The peer may have sent these blocks before it saw the Cancel. They must be swallowed, or
        // file data would appear as text on the terminal.
        Bytes stray = block;
        stray.insert(stray.end(), block.begin(), block.begin() + 3);  // a block cut across two frames
        EXPECT_TRUE(yapp_should_take_data(r.m, 0, stray));
        EXPECT_TRUE(r.feed(stray).terminal_bytes.empty());
        // "bc" looks like text, but the decoder still waits for two of the three bytes announced,
        // so the block is claimed.
        EXPECT_TRUE(yapp_should_take_data(r.m, 0, text("bc"))) << "the rest of a packet begun";
        EXPECT_TRUE(r.feed(Bytes(block.begin() + 3, block.end())).terminal_bytes.empty());
        // Stray data is thrown away and does not bring the transfer back.
        EXPECT_FALSE(yapp_has_transfer(r.m, 0));
        const std::size_t sent = r.port.sent[0].size();
        // Either answer ends the wait. A Cancel that crossed the station's own still gets its
        // AckCancel.
        EXPECT_TRUE(r.feed(c.answer).terminal_bytes.empty());
        if (c.reply) {
            EXPECT_EQ(last_sent(r.port, 0).kind, *c.reply);
        } else {
            EXPECT_EQ(r.port.sent[0].size(), sent) << "nothing answers an AckCancel";
        }
        EXPECT_EQ(r.feed(text("hello")).terminal_bytes, text("hello")) << "the wait is over";
    }
}

TEST(YappTransfers, TheWaitForACancelsAnswerEndsWithoutIt) {
    const Bytes block{0x02, 0x03, 'a', 'b', 'c'};
    // Announces a body of 253 bytes that does not follow, so the decoder would wait for it without
    // end.
    const Bytes header_only{0x02, 0xfd};
    const std::uint64_t quiet = kYappCancelQuietMs;
    {
        Received r;  // no whole packet for the quiet time
        r.start("a.txt", 1000);
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        // A whole packet restarts the quiet time, so from here it is counted from quiet and not
        // from the cancel at 0.
        EXPECT_TRUE(yapp_on_packets(r.m, 0, block, true, true, r.port, quiet).terminal_bytes.empty());
        EXPECT_TRUE(yapp_on_packets(r.m, 0, header_only, true, true, r.port, quiet + 5000).terminal_bytes.empty());
        // Arrives while the packet is incomplete, so it is swallowed as part of its body.
        EXPECT_TRUE(yapp_on_packets(r.m, 0, text("x"), true, true, r.port, quiet + 6000).terminal_bytes.empty())
            << "read as the block's body";
        yapp_tick(r.m, r.port, 2 * quiet);
        EXPECT_TRUE(r.m.cancel_waits[0]) << "the quiet time exactly is kept; the start of a packet restarts nothing";
        // One millisecond past the quiet time since the last whole packet ends the wait. The
        // unfinished packet goes with it, or the next text would be lost in its body.
        yapp_tick(r.m, r.port, 2 * quiet + 1);
        EXPECT_FALSE(yapp_should_take_data(r.m, 0, text("hi")));
        EXPECT_EQ(yapp_on_packets(r.m, 0, text("hi"), true, true, r.port, 2 * quiet + 1).terminal_bytes, text("hi"))
            << "the incomplete packet is dropped";
    }
    {
        Received r;  // the next block, before any timer step, finds the quiet time over
        r.start("a.txt", 1000);
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        EXPECT_TRUE(yapp_on_packets(r.m, 0, header_only, true, true, r.port, 1).terminal_bytes.empty());
        // No timer step has run, so yapp_on_packets has to check the elapsed time itself before it
        // reads the block. Otherwise "hi" would count as part of the 253 bytes.
        EXPECT_EQ(yapp_on_packets(r.m, 0, text("hi\r"), true, true, r.port, quiet + 1).terminal_bytes, text("hi\r"));
    }
    {
        Received r;  // a new offer
        r.start("a.txt", 1000);
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        Bytes stray = block;
        // A SendInit behind the stray data ends the wait and opens a new transfer in the same
        // call.
        stray.insert(stray.end(), {0x05, 0x01});
        EXPECT_TRUE(r.feed(stray).terminal_bytes.empty());
        EXPECT_FALSE(r.m.cancel_waits[0]);
        ASSERT_TRUE(yapp_has_transfer(r.m, 0));
        EXPECT_EQ(r.m.transfers[0]->state, YappTransferState::ReadySent);
        EXPECT_EQ(last_sent(r.port, 0).kind, YappPacketKind::ReceiveReady);
    }
    {
        Received r;  // the peer types text instead
        r.start("a.txt", 1000);
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        // The "s" does not begin a packet, so the peer is taken to be back at plain text. The
        // block is shown and the wait ends.
        EXPECT_EQ(r.feed(text("sorry")).terminal_bytes, text("sorry"));
        EXPECT_FALSE(yapp_should_take_data(r.m, 0, text("x")));
    }
    {
        Received r;  // the session ends
        r.start("a.txt", 1000);
        ASSERT_TRUE(yapp_cancel(r.m, 0, r.port, 0));
        r.port.present[0] = false;
        // The timer step finds the session gone and drops the wait, so it cannot carry over to the
        // next session on the slot.
        yapp_tick(r.m, r.port, 1);
        EXPECT_FALSE(r.m.cancel_waits[0]);
    }
}

TEST(YappTransfers, HostileFileNamesNeverLeaveTheFolder) {
    const std::string refused(kYappErrFileName);
    // An offered path is cut down to what follows its last slash or backslash, and the rest must
    // pass the name rule. "a/b\c.txt" becomes "c.txt", while "dir/" leaves nothing and is refused.
    // Names that start with a dot are refused too, although yapp_is_valid_filename accepts them.
    const struct {
        std::string offered;
        std::string stored;  // empty: refused
    } cases[] = {
        {"files/up.bin", "up.bin"},
        {"/tmp/evil.txt", "evil.txt"},
        {"../evil.txt", "evil.txt"},
        {"C:\\Users\\op\\up.bin", "up.bin"},
        {"a/b\\c.txt", "c.txt"},
        {"dir/", ""},
        {"a/..", ""},
        {"a/.bashrc", ""},
        {"x/nul.txt", ""},
        {"..", ""},
        {".", ""},
        {"nul.txt", ""},
        {"COM1", ""},
        {".station-1-0-0.part", ""},
        {".bashrc", ""},
        {"bad\x01name", ""},
        {"trailing.", ""},
        {"trailing ", ""},
        {std::string(129, 'n'), ""},
        {"caf\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        Received r;
        r.start(c.offered, 4);
        if (c.stored.empty()) {
            EXPECT_FALSE(yapp_has_transfer(r.m, 0));
            EXPECT_TRUE(has_line(r.m, 0, "YAPP: " + refused));
            // Unlike the other faults, this one sends its real reason to the peer instead of
            // "Transfer error".
            EXPECT_TRUE(sent_cancel(r.port, 0, refused)) << "the peer learns why";
            EXPECT_TRUE(entries(r.folder).empty());
        } else {
            ASSERT_TRUE(yapp_has_transfer(r.m, 0));
            EXPECT_EQ(last_sent(r.port, 0).kind, YappPacketKind::ReceiveFile);
            // The four data bytes match the size declared in start, followed by end of file and
            // end of transmission.
            r.feed(Bytes{0x02, 0x04, 'd', 'a', 't', 'a', 0x03, 0x01, 0x04, 0x01});
            EXPECT_TRUE(has_line(r.m, 0, "YAPP received: " + c.stored));
            // Comparing the whole folder also shows that no partial file is left beside the stored
            // one.
            EXPECT_EQ(entries(r.folder), (std::set<std::string>{c.stored}));
        }
        // Checks the parent folder, where a name such as "../evil.txt" would have landed.
        EXPECT_EQ(entries(r.dir.path), (std::set<std::string>{"files"}));
    }
}

TEST(YappTransfers, LinksInTheFolderAreNeverWrittenThrough) {
    BackToBack link;
    fs::create_directories(link.folder_b);
    const std::string outside = link.dir.file("outside.txt");
    write_file(outside, "precious");
    // A link under the received name and one under the first partial name.
    fs::create_symlink(outside, link.folder_b + "/report.txt");
    // This is the name the first partial file on this slot would get: process number, slot and a
    // counter that starts at 0. Opening it without care would write into the outside file.
    fs::create_symlink(outside, link.folder_b + "/.station-" + std::to_string(yapp_process_id()) + "-" +
                                    std::to_string(link.slot_b) + "-0.part");
    ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "report.txt", text("new content"), link.port_a, link.now));
    ASSERT_TRUE(link.run_until([&] { return link.idle(); }));
    EXPECT_EQ(read_all(outside), text("precious"));
    // The link counts as a taken name. It is neither followed nor replaced, and the file gets the
    // next free name.
    EXPECT_TRUE(fs::is_symlink(link.folder_b + "/report.txt"));
    EXPECT_EQ(read_all(link.folder_b + "/1-report.txt"), text("new content"));
    EXPECT_TRUE(has_line(link.b, link.slot_b, "YAPP received: 1-report.txt"));
}

TEST(YappTransfers, FileLimitWithAndWithoutCleanup) {
    for (bool cleanup : {false, true}) {
        SCOPED_TRACE(cleanup ? "auto cleanup" : "no cleanup");
        Received r;
        // Replaces the manager of the helper with one that allows two files.
        r.m = yapp_manager_create(r.folder, 2, cleanup);
        write_file(r.folder + "/old.txt", "o");
        write_file(r.folder + "/new.txt", "n");
        // If hidden files counted, the folder would already hold three against a limit of two.
        write_file(r.folder + "/.hidden", "not counted");
        const auto now = fs::file_time_type::clock::now();
        // Set by hand, because files written one right after the other may carry the same time and
        // the oldest could not be told.
        fs::last_write_time(r.folder + "/old.txt", now - std::chrono::hours(2));
        fs::last_write_time(r.folder + "/new.txt", now - std::chrono::hours(1));
        r.start("third.txt", 1);
        if (!cleanup) {
            EXPECT_TRUE(has_line(r.m, 0, "YAPP: YAPP file limit reached (2)"));
            EXPECT_TRUE(sent_cancel(r.port, 0, "Transfer error"));
            EXPECT_TRUE(fs::exists(r.folder + "/old.txt"));
        } else {
            ASSERT_TRUE(yapp_has_transfer(r.m, 0)) << r.m.history_lines.back().second;
            // Just enough is removed to make room for one file, starting with the oldest.
            EXPECT_FALSE(fs::exists(r.folder + "/old.txt"));
            EXPECT_TRUE(fs::exists(r.folder + "/new.txt"));
        }
    }
    // A file that a running transfer uses is never the one cleaned up.
    Received r;
    r.m = yapp_manager_create(r.folder, 2, true);
    write_file(r.folder + "/busy.txt", "b");
    write_file(r.folder + "/other.txt", "o");
    // By age this file would be the first to go. It is spared because the upload on slot 4 runs
    // under its name, so the newer one is removed instead.
    fs::last_write_time(r.folder + "/busy.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
    ASSERT_TRUE(yapp_web_upload(r.m, 4, "busy.txt", text("x"), r.port, 0));
    r.start("third.txt", 1);
    ASSERT_TRUE(yapp_has_transfer(r.m, 0));
    EXPECT_TRUE(fs::exists(r.folder + "/busy.txt"));
    EXPECT_FALSE(fs::exists(r.folder + "/other.txt"));
    // Every remaining file protected: nothing to remove.
    Received full;
    full.m = yapp_manager_create(full.folder, 1, true);
    write_file(full.folder + "/busy.txt", "b");
    ASSERT_TRUE(yapp_web_upload(full.m, 4, "busy.txt", text("x"), full.port, 0));
    // The only file counted against the limit of 1 is in use, so clean-up fails and the offer is
    // refused with a message of its own.
    full.start("x.txt", 1);
    EXPECT_TRUE(has_line(full.m, 0, "YAPP: YAPP file limit reached; no removable file"));
}

TEST(YappTransfers, UploadSendingErrorsCancelWithReadError) {
    // An information size of 2 leaves no room for data after the two bytes of packet head, and an
    // empty value means that no size is known. Both must stop the upload.
    for (std::optional<std::uint64_t> n1 : {std::optional<std::uint64_t>{2}, std::optional<std::uint64_t>{}}) {
        BackToBack link;
        link.port_a.n1.fill(n1);
        ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "a.bin", pattern(100, 1), link.port_a, link.now));
        // The upload itself starts without complaint. The error comes later, when the first data
        // packet is to be built.
        ASSERT_TRUE(link.run_until([&] { return !yapp_has_transfer(link.a, link.slot_a); }));
        EXPECT_TRUE(has_line(link.a, link.slot_a, "Negotiated AX.25 information size is too small for YAPP"));
        EXPECT_TRUE(sent_cancel(link.port_a, link.slot_a, "Read error"));
        EXPECT_FALSE(has_partial(link.folder_a));
    }
    // The spool file shrank under the upload.
    BackToBack link;
    ASSERT_TRUE(yapp_web_upload(link.a, link.slot_a, "a.bin", pattern(1000, 1), link.port_a, link.now));
    // The transfer still expects 1000 bytes, but the file on disk now ends at 300, so reading runs
    // dry in the middle.
    ASSERT_EQ(::truncate(link.a.transfers[link.slot_a]->partial->path().c_str(), 300), 0);
    ASSERT_TRUE(link.run_until([&] { return !yapp_has_transfer(link.a, link.slot_a); }));
    EXPECT_TRUE(has_line(link.a, link.slot_a, "Unexpected end of upload"));
    // The Cancel leaves and is delivered within one cycle, so b has already stopped when the loop
    // ends.
    EXPECT_TRUE(has_line(link.b, link.slot_b, "YAPP stopped: Read error"));
    EXPECT_FALSE(has_partial(link.folder_b));
}

TEST(YappTransfers, UploadRefusals) {
    TempDir dir;
    const std::string folder = dir.file("files");
    YappTransferManager m = yapp_manager_create(folder, 10, false);
    FakeSessions port;
    port.present[1] = false;
    port.connected[2] = false;
    EXPECT_EQ(yapp_web_upload(m, 1, "a.txt", text("a"), port, 0).error(), "Connect a session first");
    EXPECT_EQ(yapp_web_upload(m, 2, "a.txt", text("a"), port, 0).error(), "Connect a session first");
    // Slot 9 lies outside the table and gets the same answer as a slot without a session.
    EXPECT_EQ(yapp_web_upload(m, 9, "a.txt", text("a"), port, 0).error(), "Connect a session first");
    EXPECT_EQ(yapp_web_upload(m, 0, "a/b", text("a"), port, 0).error(),
              "Invalid filename (ASCII letters, digits, spaces and ._-()[] only)");
    // One byte over 16 MiB, which is 16777216. The upload of exactly that size further down is
    // accepted.
    EXPECT_EQ(yapp_web_upload(m, 0, "a.txt", Bytes(16777217, 0), port, 0).error(), "Web upload limit is 16 MiB");
    // Makes the SendInit fail after the upload has been written to its spool file, which must then
    // disappear.
    port.refuse = "TX queue full";
    EXPECT_EQ(yapp_web_upload(m, 0, "a.txt", text("a"), port, 0).error(), "TX queue full");
    EXPECT_FALSE(yapp_has_transfer(m, 0));
    EXPECT_FALSE(has_partial(folder)) << "the spool file goes with the refusal";
    port.refuse.reset();
    ASSERT_TRUE(yapp_web_upload(m, 0, "a.txt", Bytes(16777216, 0), port, 0));
    EXPECT_EQ(yapp_web_upload(m, 0, "b.txt", text("b"), port, 0).error(), "A transfer is already active");
    EXPECT_TRUE(list_received_files(m).empty()) << "the spooled upload is not a received file";
}

TEST(YappTransfers, ListingAndDeleting) {
    TempDir dir;
    const std::string folder = dir.file("files");
    YappTransferManager m = yapp_manager_create(folder, 10, false);
    write_file(folder + "/b.txt", "bb");
    write_file(folder + "/A.txt", "a");
    write_file(folder + "/ab", "abc");
    write_file(folder + "/.hidden", "x");
    write_file(folder + "/nul.txt", "x");
    write_file(folder + "/bad:name", "x");
    fs::create_directories(folder + "/sub");
    write_file(dir.file("target"), "t");
    fs::create_symlink(dir.file("target"), folder + "/link.txt");
    const auto files = list_received_files(m);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    // Missing from the list are the hidden file, the device name, the name with a colon, the
    // folder and the link.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "ab", "b.txt"}));
    // 1 + 3 + 2 bytes of the three listed files; the others add nothing.
    EXPECT_EQ(received_files_used_bytes(files), 6u);
    const std::string json = received_files_json(files);
    // Only the beginning is compared, because the modification time differs from run to run.
    EXPECT_EQ(json.rfind("[{\"name\":\"A.txt\",\"size\":1,\"modified\":", 0), 0u) << json;
    EXPECT_EQ(received_files_json({}), "[]");

    // The name rule is applied first, so a path that leads out of the folder is refused although
    // the target exists.
    EXPECT_EQ(delete_received_file(m, "../target").error(),
              "Invalid filename (ASCII letters, digits, spaces and ._-()[] only)");
    EXPECT_EQ(delete_received_file(m, "missing.txt").error(), "File not found");
    ASSERT_TRUE(delete_received_file(m, "ab"));
    EXPECT_FALSE(fs::exists(folder + "/ab"));
    // A link can be deleted by name even though the list does not show it.
    ASSERT_TRUE(delete_received_file(m, "link.txt"));
    EXPECT_EQ(read_all(dir.file("target")), text("t")) << "a link is removed, never its target";

    FakeSessions port;
    yapp_on_packets(m, 0, Bytes{0x05, 0x01}, true, true, port, 0);
    yapp_on_packets(m, 0, *yapp_encode_header("b.txt", 5), true, true, port, 0);
    // The running transfer has written nothing under this name yet, but the file that already
    // carries it is locked all the same.
    EXPECT_EQ(delete_received_file(m, "b.txt").error(), "Cannot delete a file during an active transfer");
    const std::string partial = fs::path(m.transfers[0]->partial->path()).filename().string();
    // The partial file is protected under its own name as well, which keeps it from being deleted
    // while data is still written to it.
    EXPECT_EQ(delete_received_file(m, partial).error(), "Cannot delete a file during an active transfer");
    EXPECT_EQ(transfer_json(m, 0), "{\"name\":\"b.txt\",\"sending\":false,\"done\":0,\"size\":5,\"confirm\":false}");
    EXPECT_EQ(transfer_json(m, 1), "null");
    // A slot outside the table reads like a free one.
    EXPECT_EQ(transfer_json(m, 8), "null");
}

}  // namespace
}  // namespace xrn

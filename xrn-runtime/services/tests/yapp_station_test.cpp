// YAPP between two in-process stations over their own AX.25 sessions and
// fake TNCs: an upload on one arrives whole on the other, with its history
// lines and notification, and none of the protocol bytes shows up as
// terminal text; the operator's approval works through the station; a
// session that ends takes its transfer and partial file with it; cancels
// and refusals against a peer that behaves as axcall does, and against one
// whose Cancel opens the station's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xrn-engine/kiss.h"
#include "xrn-runtime/base/ax25_frame.h"
#include "xrn-runtime/services/yapp_transfers.h"
#include "xrn-runtime/station/station_session_events.h"
#include "xrn-runtime/tests/support/station_fixture.h"

namespace xrn {
namespace {

namespace fs = std::filesystem;
using testing::attach_fake_tnc;
using testing::FakeAir;
using testing::make_test_station;
using testing::run_command;
using testing::run_until;
using testing::TestStation;
using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool history_has(const History& h, const std::string& kind, const std::string& text) {
    for (const auto& e : h.entries) {
        if (e.kind == kind && e.text == text) return true;
    }
    return false;
}

std::string rx_text(const History& h) {
    std::string all;
    for (const auto& e : h.entries) {
        if (e.kind == "rx") all += e.text;
    }
    return all;
}

bool has_partial(const std::string& folder) {
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder, ignored)) {
        if (e.path().filename().string().rfind(".station-", 0) == 0) return true;
    }
    return false;
}

struct YappStations : ::testing::Test {
    void start(bool auto_receive, bool a_auto_receive = false) {
        a = make_test_station(std::string("callsign=N0CALL\nt1_ms=1000\nyapp_enabled=true\nyapp_auto_receive=") +
                              (a_auto_receive ? "true" : "false") + "\n");
        b = make_test_station(std::string("callsign=SP1ABC\nt1_ms=1000\nyapp_enabled=true\nyapp_auto_receive=") +
                              (auto_receive ? "true" : "false") + "\n");
        ASSERT_TRUE(a && b);
        air = FakeAir{};
        air.wires = {attach_fake_tnc(*a, 0), attach_fake_tnc(*b, 0)};
        ASSERT_TRUE(run_command(*a->station, "connect",
                                {{"interface", "0"}, {"session", "1"}, {"call", "SP1ABC"}, {"via", ""}}));
        ASSERT_TRUE(until([&] { return connected(*a->station, 1) && connected(*b->station, 0); }));
        // b greets the caller and, with no operator at b, says so. Once a
        // transfer runs every byte is YAPP traffic, so the upload waits
        // until that text is through, as an operator would.
        ASSERT_TRUE(until([&] {
            return rx_text(a->station->session_histories[1]).find("Operator jest nieobecny") != std::string::npos &&
                   a->station->terminal_sessions.slots[1]->queued == 0 &&
                   b->station->terminal_sessions.slots[0]->queued == 0;
        }));
    }
    bool until(const std::function<bool()>& done, int cycles = 6000) {
        return run_until({a.get(), b.get()}, air, done, cycles);
    }
    static bool connected(const Station& s, std::size_t slot) {
        return s.terminal_sessions.slots[slot] && s.terminal_sessions.slots[slot]->state == SessionState::Connected;
    }
    void upload(const std::string& name, const Bytes& content) {
        Station& s = *a->station;
        auto events = yapp_web_upload(s.transfers, 1, name, content, s.terminal_sessions, now_ms(s));
        ASSERT_TRUE(events) << events.error();
        station_on_session_event(s, std::move(*events), 0, SessionSide::Terminal);
    }
    std::string folder_b() const { return b->folder + "/files"; }
    // An upload under way whose acknowledgements stop coming for a while, as
    // on a slow channel: a's window fills.
    void upload_with_backlog() {
        upload("big.bin", Bytes(20000, 0x55));
        ASSERT_TRUE(until([&] {
            const auto& t = b->station->transfers.transfers[0];
            return t && t->done > 500;
        }));
        FakeAir nothing;
        testing::run_cycles({a.get()}, nothing, 50);
        ASSERT_EQ(frames_in_flight(*a->station, 1), window(*a->station, 1));
    }
    static LinkSessionSnapshot snapshot(const Station& s, std::size_t slot) {
        const SessionTable& table = s.terminal_sessions;
        auto snap = engine_session_snapshot(table.engine, table.slots[slot]->session_id);
        EXPECT_TRUE(snap);
        return snap ? *snap : LinkSessionSnapshot{};
    }
    // I frames sent and not yet acknowledged.
    static unsigned frames_in_flight(const Station& s, std::size_t slot) {
        const auto snap = snapshot(s, slot);
        const unsigned modulus = snap.current.modulo_128 ? 128 : 8;
        return (snap.vs + modulus - snap.va) % modulus;
    }
    static unsigned window(const Station& s, std::size_t slot) { return snapshot(s, slot).current.window; }

    std::unique_ptr<TestStation> a, b;
    FakeAir air;
};

TEST_F(YappStations, AnUploadArrivesWholeOnTheOtherStation) {
    start(true);
    Bytes content(3000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
    upload("log (1).bin", content);
    ASSERT_TRUE(until([&] { return history_has(a->station->session_histories[1], "info", "YAPP sent: log (1).bin"); }));
    EXPECT_EQ(read_all(folder_b() + "/log (1).bin"), content);
    EXPECT_TRUE(history_has(b->station->session_histories[0], "info", "YAPP received: log (1).bin"));
    bool notified = false;
    for (const auto& n : b->station->notifications) notified |= n.kind == NotificationKind::yapp;
    EXPECT_TRUE(notified);
    EXPECT_EQ(b->station->transfers.received_files, 0u) << "the poll took the count";
    EXPECT_FALSE(has_partial(folder_b()));
    EXPECT_FALSE(has_partial(a->folder + "/files"));
    // Only the absence answer of b reaches a's terminal; no protocol byte does.
    const std::string yapp_bytes("\x01\x02\x03\x04\x05\x06\x15\x18", 8);
    EXPECT_EQ(rx_text(b->station->session_histories[0]), "");
    EXPECT_EQ(rx_text(a->station->session_histories[1]).find_first_of(yapp_bytes), std::string::npos);
    EXPECT_TRUE(connected(*a->station, 1)) << "the session stays up";
}

TEST_F(YappStations, TheOperatorAcceptsAnOffer) {
    start(false);
    upload("offer.txt", Bytes{'h', 'i'});
    Station& s = *b->station;
    ASSERT_TRUE(until([&] { return yapp_has_transfer(s.transfers, 0); }));
    ASSERT_TRUE(until([&] {
        return history_has(s.session_histories[0], "info", "Incoming YAPP: operator approval required");
    }));
    EXPECT_EQ(transfer_json(s.transfers, 0), "{\"name\":\"\",\"sending\":false,\"done\":0,\"size\":0,\"confirm\":true}");
    auto events = yapp_confirm_incoming(s.transfers, 0, true, s.terminal_sessions, now_ms(s));
    ASSERT_TRUE(events) << events.error();
    station_on_session_event(s, std::move(*events), 0, SessionSide::Terminal);
    ASSERT_TRUE(until([&] { return history_has(s.session_histories[0], "info", "YAPP received: offer.txt"); }));
    EXPECT_EQ(read_all(folder_b() + "/offer.txt"), (Bytes{'h', 'i'}));
}

TEST_F(YappStations, ADisconnectEndsTheTransferAndRemovesThePartialFile) {
    start(true);
    upload("big.bin", Bytes(20000, 0x55));
    ASSERT_TRUE(until([&] {
        const auto& t = b->station->transfers.transfers[0];
        return t && t->done > 500;
    }));
    EXPECT_TRUE(has_partial(folder_b()));
    ASSERT_TRUE(run_command(*b->station, "disconnect", {{"session", "0"}}));
    ASSERT_TRUE(until([&] {
        return !yapp_has_transfer(a->station->transfers, 1) && !yapp_has_transfer(b->station->transfers, 0);
    }));
    EXPECT_FALSE(has_partial(folder_b()));
    EXPECT_FALSE(has_partial(a->folder + "/files"));
    EXPECT_FALSE(fs::exists(folder_b() + "/big.bin"));
}

// The information fields of the I frames a station wrote from byte `from`
// of its wire on, in the order they went out.
std::vector<Bytes> i_frames_written_since(const testing::FakeTncWire& wire, std::size_t from, bool modulo_128) {
    KissDecoder decoder;
    std::vector<Bytes> infos;
    for (std::size_t i = from; i < wire.written.size(); ++i) {
        const KissItem item = kiss_decoder_push(decoder, wire.written[i]);
        if (item.kind != KissItemKind::Frame) continue;
        const auto frame = decode_frame(item.frame.data, modulo_128);
        if (!frame || (frame->control & 0x01) != 0) continue;
        infos.push_back(frame->information);
    }
    return infos;
}

// The YAPP packets in the I frames a station wrote from byte `from` of its
// wire on: 'D' for a data block, 'C' for a Cancel, 'A' for an AckCancel,
// '.' for anything else.
std::string yapp_written_since(const testing::FakeTncWire& wire, std::size_t from, bool modulo_128) {
    std::string kinds;
    for (const Bytes& info : i_frames_written_since(wire, from, modulo_128)) {
        if (info.empty()) continue;
        if (info[0] == 0x02) {
            kinds += 'D';
        } else if (info[0] == 0x18) {
            kinds += 'C';
        } else if (info.size() >= 2 && info[0] == 0x06 && info[1] == 0x05) {
            kinds += 'A';
        } else {
            kinds += '.';
        }
    }
    return kinds;
}

TEST_F(YappStations, APeersCancelIsAnsweredBeforeTheQueuedBlocks) {
    start(true);
    upload_with_backlog();
    const std::size_t a_from = a->wires[0]->written.size();
    ASSERT_TRUE(run_command(*b->station, "yapp/cancel", {{"session", "0"}}));
    ASSERT_TRUE(until([&] { return !yapp_has_transfer(a->station->transfers, 1); }));
    ASSERT_TRUE(until([&] { return !b->station->transfers.cancel_waits[0]; })) << "b heard the AckCancel";
    const std::string sent = yapp_written_since(*a->wires[0], a_from, a->station->terminal_sessions.slots[1]->modulo_128);
    // Only blocks already in frames may still go before the AckCancel.
    ASSERT_NE(sent.find('A'), std::string::npos) << sent;
    EXPECT_LE(sent.find('A'), 7u) << sent;
    EXPECT_EQ(sent.find('D', sent.find('A')), std::string::npos) << "no block after the AckCancel: " << sent;
    EXPECT_TRUE(history_has(a->station->session_histories[1], "info", "YAPP stopped: Cancelled by operator"));
    EXPECT_EQ(rx_text(b->station->session_histories[0]) + b->station->session_histories[0].pending, "")
        << "blocks on their way stay out of b's terminal";
    EXPECT_TRUE(connected(*a->station, 1));
}

TEST_F(YappStations, TheOwnCancelGoesBeforeTheQueuedBlocks) {
    start(true);
    upload_with_backlog();
    const std::size_t a_from = a->wires[0]->written.size();
    ASSERT_TRUE(run_command(*a->station, "yapp/cancel", {{"session", "1"}}));
    ASSERT_TRUE(until([&] { return !yapp_has_transfer(b->station->transfers, 0) && !a->station->transfers.cancel_waits[1]; }));
    const std::string sent = yapp_written_since(*a->wires[0], a_from, a->station->terminal_sessions.slots[1]->modulo_128);
    ASSERT_NE(sent.find('C'), std::string::npos) << sent;
    EXPECT_LE(sent.find('C'), 7u) << sent;
    EXPECT_EQ(sent.find('D', sent.find('C')), std::string::npos) << sent;
    EXPECT_TRUE(history_has(b->station->session_histories[0], "info", "YAPP stopped: Cancelled by operator"));
    EXPECT_FALSE(has_partial(folder_b()));
}

TEST_F(YappStations, BlocksOnTheirWayAfterTheOwnCancelStayOutOfTheTerminal) {
    start(true);
    upload_with_backlog();
    // b, the receiver, cancels: a's blocks already on the air keep coming
    // until a's AckCancel.
    ASSERT_TRUE(run_command(*b->station, "yapp/cancel", {{"session", "0"}}));
    ASSERT_TRUE(until([&] { return !yapp_has_transfer(a->station->transfers, 1); }));
    testing::run_cycles({a.get(), b.get()}, air, 100);
    EXPECT_FALSE(b->station->transfers.cancel_waits[0]) << "a's AckCancel ended the wait";
    EXPECT_EQ(rx_text(b->station->session_histories[0]) + b->station->session_histories[0].pending, "");
    EXPECT_FALSE(yapp_has_transfer(b->station->transfers, 0)) << "no new offer from stray bytes";
    EXPECT_FALSE(has_partial(folder_b()));
}


// The bytes the peer receives from what a station wrote since byte `from`.
Bytes info_written_since(const testing::FakeTncWire& wire, std::size_t from, bool modulo_128) {
    Bytes all;
    for (const Bytes& info : i_frames_written_since(wire, from, modulo_128)) all.insert(all.end(), info.begin(), info.end());
    return all;
}

// The received lines of a history, each with "\n", and the pending line.
std::string rx_lines(const History& h) {
    std::string all;
    for (const auto& e : h.entries) {
        if (e.kind == "rx") all += e.text + "\n";
    }
    return all + h.pending;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A station's own bytes on a slot, sent as they stand: the station plays a
// plain terminal program like axcall, whose operator types or whose YAPP
// code writes straight into the session.
void types(TestStation& from, std::size_t slot, const Bytes& bytes) {
    Station& s = *from.station;
    auto events = link_send_data(s.terminal_sessions, slot, bytes, now_ms(s));
    ASSERT_TRUE(events) << events.error();
    station_on_session_event(s, std::move(*events), 0, SessionSide::Terminal);
}

struct PeerStep {
    std::uint64_t after_ms;  // quiet time on the channel before the peer sends
    Bytes sent;
};

struct AfterCancelCase {
    const char* what;
    std::vector<PeerStep> peer;
    std::string history;  // what the station's terminal shows afterwards
    Bytes answer;         // what the peer receives afterwards
};

// b behaves as axcall does after a download that a cancelled: it never
// answers the Cancel, its blocks already on their way still come, it may
// stop after a block's header, and its operator types or offers a new file
// a while later.
TEST_F(YappStations, AfterTheOwnCancelAnAxcallLikePeerIsHeardAgain) {
    const Bytes block = *yapp_encode_data(Bytes(253, 'x'));
    const Bytes header_only{0x02, 0xfd};
    const Bytes offer = yapp_encode_send_init();
    const Bytes ready = yapp_encode_ack(kYappAckReceiveReady);
    const AfterCancelCase cases[] = {
        {"goes on sending, stops after a block header, types two lines later",
         {{0, block}, {0, block}, {0, header_only}, {66000, text("first line\r")}, {26000, text("second line\r")}},
         "first line\nsecond line\n",
         {}},
        {"starts an upload 28 s after the cancel", {{0, block}, {28000, offer}}, "", ready},
        {"offers a new file right after its last block", {{0, block}, {500, offer}}, "", ready},
        {"stops after a block header and offers a new file later", {{0, header_only}, {28000, offer}}, "", ready},
        {"types a line while its blocks still come", {{0, block}, {1000, text("sorry\r")}}, "sorry\n", {}},
        {"answers the cancel after all", {{0, block}, {0, cat({yapp_encode_ack(kYappAckCancel), text("ok\r")})}},
         "ok\n", {}},
        {"cancels as well", {{0, block}, {0, yapp_encode_cancel("bye")}}, "", yapp_encode_ack(kYappAckCancel)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(true, true);
        Station& sa = *a->station;
        types(*b, 0, offer);
        ASSERT_TRUE(until([&] { return yapp_has_transfer(sa.transfers, 1); }));
        types(*b, 0, *yapp_encode_header("up.bin", 100000));
        ASSERT_TRUE(until([&] { return sa.transfers.transfers[1]->state == YappTransferState::ReceivingData; }));
        types(*b, 0, block);
        ASSERT_TRUE(until([&] { return sa.transfers.transfers[1]->done == 253; }));
        ASSERT_TRUE(run_command(sa, "yapp/cancel", {{"session", "1"}}));
        ASSERT_TRUE(until([&] { return sa.terminal_sessions.slots[1]->queued == 0; })) << "the Cancel is through";
        const std::string shown = rx_lines(sa.session_histories[1]);
        const std::size_t a_from = a->wires[0]->written.size();

        for (const auto& step : c.peer) {
            if (step.after_ms > 0) {
                testing::run_cycles({a.get(), b.get()}, air, 20);  // nothing left in flight
                a->advance(std::chrono::milliseconds(step.after_ms));
                b->advance(std::chrono::milliseconds(step.after_ms));
            }
            types(*b, 0, step.sent);
            testing::run_cycles({a.get(), b.get()}, air, 20);
        }
        EXPECT_EQ(rx_lines(sa.session_histories[1]).substr(shown.size()), c.history);
        EXPECT_EQ(info_written_since(*a->wires[0], a_from, sa.terminal_sessions.slots[1]->modulo_128), c.answer);
        EXPECT_TRUE(connected(sa, 1));
    }
}

// Hands station a the frames b wrote since the air last carried them, but
// only its I frames: b's acknowledgements are lost on the way.
void carry_only_i_frames(FakeAir& air, const testing::FakeTncWire& from_b, testing::FakeTncWire& to_a) {
    KissDecoder decoder;
    for (std::size_t i = air.taken[1]; i < from_b.written.size(); ++i) {
        const KissItem item = kiss_decoder_push(decoder, from_b.written[i]);
        if (item.kind != KissItemKind::Frame) continue;
        const auto frame = decode_frame(item.frame.data, false);
        if (!frame || !control_is_information(frame->control)) continue;
        const auto kiss = kiss_encode_data(0, item.frame.data);
        to_a.to_station.insert(to_a.to_station.end(), kiss->begin(), kiss->end());
    }
    air.taken[1] = from_b.written.size();
}

TEST_F(YappStations, APeersCancelThatAcknowledgesAFullWindowIsAnsweredBeforeAnyBlock) {
    start(true);
    upload_with_backlog();
    // b takes in a's whole window; its acknowledgements get lost, and its
    // Cancel acknowledges the whole window.
    air.carry();
    FakeAir nothing;
    testing::run_cycles({b.get()}, nothing, 5);
    ASSERT_TRUE(run_command(*b->station, "yapp/cancel", {{"session", "0"}}));
    const std::size_t a_from = a->wires[0]->written.size();
    carry_only_i_frames(air, *b->wires[0], *a->wires[0]);
    ASSERT_TRUE(until([&] { return !b->station->transfers.cancel_waits[0]; })) << "b heard the AckCancel";
    const std::string sent = yapp_written_since(*a->wires[0], a_from, a->station->terminal_sessions.slots[1]->modulo_128);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent, "A") << "the AckCancel is the next I frame, and no block follows it";
    EXPECT_TRUE(history_has(a->station->session_histories[1], "info", "YAPP stopped: Cancelled by operator"));
}

TEST_F(YappStations, ARefusedOfferAndThePeersLateAnswersNeverReachTheTerminal) {
    start(false);
    upload("offer.txt", Bytes{'h', 'i'});
    Station& sb = *b->station;
    ASSERT_TRUE(until([&] { return yapp_has_transfer(sb.transfers, 0); }));
    ASSERT_TRUE(run_command(sb, "yapp/accept", {{"session", "0"}, {"accept", "false"}}));
    ASSERT_TRUE(until([&] { return history_has(a->station->session_histories[1], "info", "YAPP stopped: Rejected by operator"); }));
    testing::run_cycles({a.get(), b.get()}, air, 50);  // a's AckCancel arrives
    // What a confused or slow peer may still send after the transfer is over.
    for (const Bytes& late : {yapp_encode_ack(kYappAckCancel), yapp_encode_end_of_transmission(),
                              cat({yapp_encode_end_of_file(), yapp_encode_cancel("late")})}) {
        a->advance(std::chrono::seconds(30));
        b->advance(std::chrono::seconds(30));
        types(*a, 1, late);
        testing::run_cycles({a.get(), b.get()}, air, 20);
    }
    types(*a, 1, text("hello\r"));
    testing::run_cycles({a.get(), b.get()}, air, 20);

    const History& h = sb.session_histories[0];
    EXPECT_EQ(rx_lines(h), "hello\n");
    for (const auto& e : h.entries) {
        EXPECT_EQ(std::count_if(e.text.begin(), e.text.end(), [](char ch) { return ch > 0 && ch < 0x20; }), 0) << e.text;
    }
    std::vector<std::string> bodies;
    for (const auto& n : sb.notifications) {
        if (n.kind == NotificationKind::terminal_message) bodies.push_back(n.body);
    }
    EXPECT_EQ(bodies, std::vector<std::string>{"N0CALL przez default: hello"});
}

}  // namespace
}  // namespace xrn

// YAPP between two in-process stations over their own AX.25 sessions and
// fake TNCs: an upload on one arrives whole on the other, with its history
// lines and notification, and none of the protocol bytes shows up as
// terminal text; the operator's approval works through the station; a
// session that ends takes its transfer and partial file with it.
#include <gtest/gtest.h>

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
    void start(bool auto_receive) {
        a = make_test_station("callsign=N0CALL\nt1_ms=1000\nyapp_enabled=true\n");
        b = make_test_station(std::string("callsign=SP1ABC\nt1_ms=1000\nyapp_enabled=true\nyapp_auto_receive=") +
                              (auto_receive ? "true" : "false") + "\n");
        ASSERT_TRUE(a && b);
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
    // on a slow channel: a's window fills and blocks pile up in its queue.
    void upload_with_backlog() {
        upload("big.bin", Bytes(20000, 0x55));
        ASSERT_TRUE(until([&] {
            const auto& t = b->station->transfers.transfers[0];
            return t && t->done > 500;
        }));
        FakeAir nothing;
        testing::run_cycles({a.get()}, nothing, 50);
        ASSERT_GT(a->station->terminal_sessions.slots[1]->queued, 3000u);
    }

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

// The YAPP packets in the I frames a station wrote from byte `from` of its
// wire on: 'D' for a data block, 'C' for a Cancel, 'A' for an AckCancel,
// '.' for anything else.
std::string yapp_written_since(const testing::FakeTncWire& wire, std::size_t from, bool modulo_128) {
    KissDecoder decoder;
    std::string kinds;
    for (std::size_t i = from; i < wire.written.size(); ++i) {
        const KissItem item = kiss_decoder_push(decoder, wire.written[i]);
        if (item.kind != KissItemKind::Frame) continue;
        const auto frame = decode_frame(item.frame.data, modulo_128);
        if (!frame || (frame->control & 0x01) != 0 || frame->information.empty()) continue;
        const auto& info = frame->information;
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

}  // namespace
}  // namespace xrn

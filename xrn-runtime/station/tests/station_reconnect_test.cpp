// TNC loss and the restart of an interface, on a clock the test moves: what
// is reported, what is torn down, and when the next connection attempt
// comes. Connection attempts open fake TNCs and run inline.
#include <gtest/gtest.h>

#include "xrn-runtime/station/link_test.h"
#include "xrn-runtime/station/station.h"
#include "xrn-runtime/station/station_rx.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

class StationReconnect : public ::testing::Test {
protected:
    void SetUp() override {
        StationEnvironment environment;
        environment.clock = clock_.fn();
        environment.tnc_opener = [this](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
            ++attempts_;
            wires_.push_back(std::make_shared<FakeWire>());
            return fake_link(wires_.back());
        };
        environment.tnc_thread_starter = [](std::string_view, std::function<void()> body) -> std::expected<void, std::string> {
            body();
            return {};
        };
        station_ = build(dir_, "callsign=SP5ABC\nax25_autonegotiation=false\ninterface_main=127.0.0.1:1,0\n", environment);
        ASSERT_TRUE(station_);
        poll(2);  // start the attempt, then pick up its link
        ASSERT_TRUE(station_->interfaces[0].connection);
        ASSERT_EQ(attempts_, 1);
    }
    void poll(int cycles = 1) {
        for (int i = 0; i < cycles; ++i) station_on_tnc_rx(*station_);
    }
    std::size_t notifications(NotificationKind kind) const {
        std::size_t n = 0;
        for (const auto& entry : station_->notifications) n += entry.kind == kind;
        return n;
    }
    InterfaceRuntime& main() { return station_->interfaces[0]; }

    TempDir dir_;
    FakeClock clock_;
    int attempts_ = 0;
    std::vector<std::shared_ptr<FakeWire>> wires_;
    std::unique_ptr<Station> station_;
};

TEST_F(StationReconnect, LossTearsDownTheInterfaceAndRetriesOneSecondLater) {
    // A session and a link test on the interface.
    wires_[0]->to_station.push_back(kiss_of(encode_frame(frame_of("SP5XYZ", "SP5ABC", 0x3F))));  // SABM
    poll();
    ASSERT_TRUE(station_->terminal_sessions.slots[0].has_value());
    ASSERT_TRUE(station_start_link_test(*station_, 0, call("SP5XYZ"), {}));
    ASSERT_TRUE(main().link_test);

    wires_[0]->closed = true;
    poll();
    EXPECT_FALSE(main().connection);
    EXPECT_TRUE(wires_[0]->dropped) << "the transport is closed";
    EXPECT_TRUE(monitor_has(*station_, "error", "TNC main: unexpected end of file"));
    EXPECT_EQ(main().last_error, "unexpected end of file");
    EXPECT_EQ(notifications(NotificationKind::tnc_disconnected), 1u);
    EXPECT_FALSE(main().link_test);
    EXPECT_FALSE(station_->terminal_sessions.slots[0].has_value());
    EXPECT_EQ(main().connector.generation, 1u);
    EXPECT_EQ(main().connector.failures, 0u);
    EXPECT_EQ(main().connector.next_attempt_ms, now_ms(*station_) + 1000);

    // A loss reported while there is no connection: the line, no notification.
    station_on_tnc_lost(*station_, 0, "write zero");
    EXPECT_EQ(monitor_count(*station_, "TNC main: "), 2u);
    EXPECT_EQ(notifications(NotificationKind::tnc_disconnected), 1u);
    EXPECT_EQ(main().last_error, "write zero");

    clock_.advance(999ms);
    poll(2);
    EXPECT_EQ(attempts_, 1);
    clock_.advance(1ms);
    poll(2);
    EXPECT_EQ(attempts_, 2);
    ASSERT_TRUE(main().connection);
    EXPECT_TRUE(main().last_error.empty());
    EXPECT_EQ(monitor_count(*station_, "TNC main connected"), 2u);
}

TEST_F(StationReconnect, ManualRestartReconnectsAtOnceWithoutAnnouncingALoss) {
    station_reconnect_interface(*station_, 0, now_ms(*station_), "");
    EXPECT_FALSE(main().connection);
    EXPECT_TRUE(wires_[0]->dropped);
    EXPECT_TRUE(main().last_error.empty());
    EXPECT_EQ(notifications(NotificationKind::tnc_disconnected), 0u);
    EXPECT_EQ(monitor_count(*station_, "TNC main: "), 0u);
    poll(2);
    EXPECT_EQ(attempts_, 2);
    EXPECT_TRUE(main().connection);
}

TEST_F(StationReconnect, AQueueThatRefusesAFrameIsALoss) {
    // The TNC queue is full: the next transmitted frame cannot be queued.
    KissFrame filler;
    filler.data.assign(1, 1);
    while (tnc_queue_frame(*main().connection, filler)) {
    }
    station_transmit_frame(*station_, 0, frame_of("SP5ABC", "CQ", 0x03, {}, "lost"), TransmitSide::Unattached);
    EXPECT_FALSE(main().connection);
    EXPECT_TRUE(monitor_has(*station_, "error", "TNC main: out of memory"));
    EXPECT_EQ(notifications(NotificationKind::tnc_disconnected), 1u);
}

TEST_F(StationReconnect, FramesReadAfterALossInTheSameReadAreDropped) {
    // A TNC that takes nothing more: its queue is full, so the digipeated
    // copy of the first frame cannot be queued and the TNC is lost.
    wires_[0]->write_blocked = true;
    KissFrame filler;
    filler.data.assign(1, 1);
    while (tnc_queue_frame(*main().connection, filler)) {
    }
    std::vector<std::uint8_t> read = kiss_of(encode_frame(frame_of("SP5XYZ", "CQ", 0x03, {{"SP5ABC", false}}, "rpt")));
    for (const auto& more : {kiss_of(encode_frame(frame_of("SP5QQQ", "SP5ABC", 0x3F))),  // SABM
                             kiss_of(ui_bytes("SP5RRR", "CQ", "late"))}) {
        read.insert(read.end(), more.begin(), more.end());
    }
    wires_[0]->to_station.push_back(read);
    poll();

    EXPECT_FALSE(main().connection);
    EXPECT_TRUE(monitor_has(*station_, "error", "TNC main: out of memory"));
    EXPECT_EQ(station_->rx_frames, 1u) << "only the frame before the loss";
    EXPECT_EQ(monitor_count(*station_, "SP5QQQ"), 0u);
    EXPECT_EQ(monitor_count(*station_, "SP5RRR"), 0u);
    for (const auto& slot : station_->terminal_sessions.slots) EXPECT_FALSE(slot.has_value()) << "no phantom session";
    for (const auto& entry : station_->mheard) EXPECT_EQ(entry.call, call("SP5XYZ"));
}

}  // namespace
}  // namespace xrn

// The transmit path: what reaches the TNC queue, the PROXY clients and the
// monitor, the ticket that holds the owning engine's timer until the TNC has
// written the frame, and a full queue taken as the loss of the TNC.
#include "xrn-runtime/station/frame_transmit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xrn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A transport that takes nothing: frames stay queued for inspection.
class StuckTransport : public TncTransport {
public:
    TncTransportKind kind() const override { return TncTransportKind::Tcp; }
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
        return std::unexpected(io_error(IoErrorKind::WouldBlock));
    }
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t>) override {
        return std::unexpected(io_error(IoErrorKind::WouldBlock));
    }
};

struct Recorder {
    std::vector<std::string> lost, logged;
    std::vector<Bytes> proxied;
    TransmitHooks hooks() {
        return {[this](const std::string& e) { lost.push_back(e); },
                [this](std::span<const std::uint8_t> f) { proxied.emplace_back(f.begin(), f.end()); },
                [this](const std::string& t) { logged.push_back(t); }};
    }
};

Callsign cs(const char* text) { return *parse_callsign(text); }

Ax25Frame beacon() {
    Ax25Frame f;
    f.destination = cs("BEACON");
    f.source = cs("N0CALL");
    f.destination_c = true;
    f.control = 0x03;
    f.pid_present = true;
    f.pid = 0xF0;
    f.information = {'h', 'i'};
    return f;
}

TEST(FrameTransmit, QueuesForTheKissPortThenCopiesToProxyAndMonitor) {
    TncLink link = tnc_link_new(std::make_unique<StuckTransport>());
    Recorder r;
    const Ax25Frame f = beacon();
    EXPECT_EQ(station_transmit_frame({&link, 3, nullptr}, 0, f, r.hooks()), TransmitOutcome::Sent);
    ASSERT_EQ(link.send_queue.size(), 1u);
    const Bytes& kiss = link.send_queue.front();
    const Bytes ax25 = encode_frame(f);
    ASSERT_EQ(kiss.size(), ax25.size() + 3);  // no byte here needs escaping
    EXPECT_EQ(kiss[0], 0xC0);
    EXPECT_EQ(kiss[1], 0x30);
    EXPECT_EQ(Bytes(kiss.begin() + 2, kiss.end() - 1), ax25);
    EXPECT_EQ(r.proxied, (std::vector<Bytes>{ax25}));
    EXPECT_EQ(r.logged, (std::vector<std::string>{"N0CALL > BEACON [UI C P/F=0] 2 bytes"}));
    EXPECT_TRUE(r.lost.empty());
}

TEST(FrameTransmit, WithoutConnectionTheFrameIsDroppedSilently) {
    Recorder r;
    EXPECT_EQ(station_transmit_frame({nullptr, 0, nullptr}, 0, beacon(), r.hooks()),
              TransmitOutcome::Dropped);
    EXPECT_TRUE(r.lost.empty() && r.proxied.empty() && r.logged.empty());
}

TEST(FrameTransmit, AFullQueueIsALossOfTheTnc) {
    TncLink link = tnc_link_new(std::make_unique<StuckTransport>());
    Recorder r;
    for (std::size_t i = 0; i < kTncMaxQueuedFrames; ++i) {
        ASSERT_EQ(station_transmit_frame({&link, 0, nullptr}, 0, beacon(), {}), TransmitOutcome::Sent);
    }
    EXPECT_EQ(station_transmit_frame({&link, 0, nullptr}, 0, beacon(), r.hooks()),
              TransmitOutcome::Lost);
    EXPECT_EQ(r.lost, (std::vector<std::string>{"out of memory"}));
    EXPECT_TRUE(r.proxied.empty() && r.logged.empty());
    EXPECT_EQ(link.send_queue.size(), kTncMaxQueuedFrames);
}

// The owning engine counts T1 of a SABM only from when the TNC wrote it.
TEST(FrameTransmit, TicketHoldsTheEngineTimerUntilWritten) {
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        auto table = session_table_new(cs("N0CALL"));
        ASSERT_TRUE(table.has_value());
        TncLink link = tnc_link_new(std::make_unique<StuckTransport>());
        auto c = link_connect(*table, 0, cs("SP5ABC"), {}, 0, 0);
        ASSERT_TRUE(c.has_value());
        ASSERT_EQ(c->events[0].kind, LinkEventKind::Transmit);
        station_transmit_frame({&link, 0, owned ? &*table : nullptr}, 0, c->events[0].frame, {});
        // Long past T1: an unowned frame is retried, an owned one still waits.
        const auto late = link_poll_timers(*table, 60000);
        EXPECT_EQ(late.empty(), owned);
        if (!owned) continue;
        link_frames_sent(*table, 0, tnc_frames_submitted(link), 60000);
        EXPECT_TRUE(link_poll_timers(*table, 60000 + 4999).empty());
        const auto retry = link_poll_timers(*table, 60000 + 5000);
        ASSERT_EQ(retry.size(), 1u);
        EXPECT_EQ(retry[0].frame.control, 0x3F);  // SABM again
    }
}

}  // namespace
}  // namespace xrn

// The TNC connection worker: its retry and back-off schedule driven by a fake
// opener and a clock of the test's own, stale outcomes, a worker that dies
// without answering, and the reading of open links.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <thread>

#include "xrn-runtime/station/tnc_connector.h"
#include "xrn-runtime/tests/station_test_util.h"

namespace xrn {
namespace {

using namespace station_test;
using namespace std::chrono_literals;

// Runs each attempt at once on the calling thread, so the next poll sees
// its outcome.
std::expected<void, std::string> run_inline(std::string_view, std::function<void()> body) {
    // The body finishes before the starter returns, so the outcome is already waiting when the
    // poll that began the attempt still answers Pending. The empty success value means only that
    // the thread started.
    body();
    return {};
}

// Each step is one poll at a given time, and the expected fields describe the connector after that
// call. An attempt takes two polls: one starts it and answers Pending, a later one collects the
// outcome and sets the next time.
TEST(TncConnector, RetryAndBackoffSchedule) {
    struct Step {
        std::uint64_t now;
        TncPollKind kind;
        std::uint64_t next_attempt;  // after the call
        std::uint32_t failures;      // after the call
        int attempts;                // opener calls so far
        bool rescan;                 // of the latest attempt
    };
    struct Case {
        const char* name;
        TncTransportKind transport;
        std::vector<Step> steps;
    };
    // The TCP delay counts from the poll that collects the failure: 10 + 1000 = 1010, so the poll
    // at 500 starts nothing. For BLE the delay doubles with each failure, from 1000 up to 16000
    // after the fifth (15000 + 16000 = 31000); the sixth would be 32000 and is capped at 30000,
    // giving 61000.
    const std::vector<Case> cases = {
        {"tcp refused: every second, failures stay 0",
         TncTransportKind::Tcp,
         {{0, TncPollKind::Pending, 0, 0, 1, false},
          {10, TncPollKind::Failed, 1010, 0, 1, false},
          {500, TncPollKind::Pending, 1010, 0, 1, false},
          {1010, TncPollKind::Pending, 1010, 0, 2, false},
          {1020, TncPollKind::Failed, 2020, 0, 2, false}}},
        {"ble: 1, 2, 4, 8, 16, 30, 30 s; rescan after odd failure counts",
         TncTransportKind::Ble,
         {{0, TncPollKind::Pending, 0, 0, 1, false},
          {0, TncPollKind::Failed, 1000, 1, 1, false},
          {1000, TncPollKind::Pending, 1000, 1, 2, true},
          {1000, TncPollKind::Failed, 3000, 2, 2, true},
          {3000, TncPollKind::Pending, 3000, 2, 3, false},
          {3000, TncPollKind::Failed, 7000, 3, 3, false},
          {7000, TncPollKind::Pending, 7000, 3, 4, true},
          {7000, TncPollKind::Failed, 15000, 4, 4, true},
          {15000, TncPollKind::Pending, 15000, 4, 5, false},
          {15000, TncPollKind::Failed, 31000, 5, 5, false},
          {31000, TncPollKind::Pending, 31000, 5, 6, true},
          {31000, TncPollKind::Failed, 61000, 6, 6, true},
          {61000, TncPollKind::Pending, 61000, 6, 7, false},
          {61000, TncPollKind::Failed, 91000, 7, 7, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int attempts = 0;
        bool last_rescan = false;
        // A fresh connector per case keeps the failure count and next attempt time of one schedule
        // out of the next.
        TncConnector connector;
        connector.start_thread = run_inline;
        connector.opener = [&](const TncEndpoint&, bool rescan) -> std::expected<TncLink, IoError> {
            ++attempts;
            last_rescan = rescan;
            return std::unexpected(io_error(IoErrorKind::ConnectionRefused, "Connection refused"));
        };
        TncEndpoint endpoint{c.transport, "x", 9600};
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.now);
            TncPoll poll = poll_tnc_connector(connector, endpoint, step.now);
            EXPECT_EQ(poll.kind, step.kind);
            if (poll.kind == TncPollKind::Failed) {
                EXPECT_EQ(poll.error, "Connection refused");
            }
            EXPECT_EQ(connector.next_attempt_ms, step.next_attempt);
            EXPECT_EQ(connector.failures, step.failures);
            EXPECT_EQ(attempts, step.attempts);
            // The opener is not called on a step that collects a failure, so the flag still shows
            // what the latest attempt was given. An attempt started with 1 failure rescans, one
            // started with 2 does not.
            EXPECT_EQ(last_rescan, step.rescan);
        }
    }
}

TEST(TncConnector, SuccessResetsTheBleBackoff) {
    auto wire = std::make_shared<FakeWire>();
    bool fail = true;
    TncConnector connector;
    connector.start_thread = run_inline;
    connector.opener = [&](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        if (fail) return std::unexpected(io_error(IoErrorKind::TimedOut));
        return fake_link(wire);
    };
    TncEndpoint endpoint{TncTransportKind::Ble, "/p.json", 9600};
    // The first poll starts the attempt and the second collects its failure, leaving one failure
    // and the next attempt due at 1000.
    poll_tnc_connector(connector, endpoint, 0);
    poll_tnc_connector(connector, endpoint, 0);
    ASSERT_EQ(connector.failures, 1u);
    fail = false;
    poll_tnc_connector(connector, endpoint, 1000);
    TncPoll poll = poll_tnc_connector(connector, endpoint, 1000);
    ASSERT_EQ(poll.kind, TncPollKind::Connected);
    EXPECT_TRUE(poll.link.has_value());
    EXPECT_EQ(connector.failures, 0u);
    // Success sets the next attempt time as well: 1000 + 1000 = 2000. If the link drops straight
    // away, reconnecting therefore still waits out the second.
    EXPECT_EQ(connector.next_attempt_ms, 2000u);
}

TEST(TncConnector, StaleOutcomeIsClosedAndANewAttemptStarts) {
    std::vector<std::function<void()>> parked;
    std::vector<std::shared_ptr<FakeWire>> wires;
    TncConnector connector;
    connector.start_thread = [&](std::string_view, std::function<void()> body) -> std::expected<void, std::string> {
        // The body is kept instead of run, which lets the test decide when the old attempt
        // finishes, here after the generation has changed.
        parked.push_back(std::move(body));
        return {};
    };
    connector.opener = [&](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        // Every attempt gets a wire of its own, so the test can tell which of the links was
        // dropped.
        wires.push_back(std::make_shared<FakeWire>());
        return fake_link(wires.back());
    };
    TncEndpoint endpoint{TncTransportKind::Tcp, "127.0.0.1:1", 9600};
    EXPECT_EQ(poll_tnc_connector(connector, endpoint, 0).kind, TncPollKind::Pending);
    ASSERT_EQ(parked.size(), 1u);
    // Raising the generation marks the running attempt as outdated without stopping it. Its worker
    // can still open a link, and that link is now owned by an outcome nobody wants.
    ++connector.generation;  // the interface was restarted meanwhile
    parked[0]();             // the old attempt opens its link only now
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_FALSE(wires[0]->dropped);

    // One poll does two things: it discards the outdated outcome, which drops its link, and starts
    // a new attempt at once. Time 5 shows that a stale result costs no one-second wait. Keeping
    // the old link would leave the interface on its former configuration.
    TncPoll poll = poll_tnc_connector(connector, endpoint, 5);
    EXPECT_EQ(poll.kind, TncPollKind::Pending);
    EXPECT_TRUE(wires[0]->dropped) << "a link of the old configuration must be closed";
    EXPECT_EQ(parked.size(), 2u) << "a new attempt starts for the current generation";
    EXPECT_EQ(connector.attempt_generation, connector.generation);
    parked[1]();
    poll = poll_tnc_connector(connector, endpoint, 6);
    EXPECT_EQ(poll.kind, TncPollKind::Connected);
    EXPECT_FALSE(wires[1]->dropped);
}

TEST(TncConnector, WorkerThatDiesWithoutAnswerIsReported) {
    TncConnector connector;  // a real named thread
    std::string thread_name;
    connector.opener = [&](const TncEndpoint&, bool) -> std::expected<TncLink, IoError> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        // An exception that leaves a thread's function ends the whole process through
        // std::terminate, so the worker has to contain it. The poller must then notice that no
        // answer will come, or the interface would stay Pending for good.
        throw std::runtime_error("opener failed");
    };
    TncEndpoint endpoint{TncTransportKind::Tcp, "127.0.0.1:1", 9600};
    ASSERT_EQ(poll_tnc_connector(connector, endpoint, 0).kind, TncPollKind::Pending);
    TncPoll poll;
    // The worker runs in real time, so the loop needs a limit; a poller that misses the worker's
    // end fails the test after 20 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The station time passed in stays at 1 however long the loop takes, which makes the next
        // attempt exactly 1 + 1000 = 1001.
        poll = poll_tnc_connector(connector, endpoint, 1);
        if (poll.kind != TncPollKind::Pending) break;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(poll.kind, TncPollKind::Failed);
    EXPECT_EQ(poll.error, kTncWorkerStopped);
    // Linux keeps at most 15 characters of a thread name, and "kiss-transport-" is exactly 15, so
    // whatever follows the prefix is not visible here.
    EXPECT_EQ(thread_name, "kiss-transport-");
    EXPECT_EQ(connector.next_attempt_ms, 1001u);
}

TEST(TncConnector, ThreadThatCannotStartIsRetriedAfterASecond) {
    TncConnector connector;
    connector.start_thread = [](std::string_view, std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    // With no thread there is nothing to wait for, so the failure comes from the very poll that
    // tried to start it. The result must stay empty, since a later poll would otherwise wait for
    // an answer that cannot arrive; the retry is due at 40 + 1000.
    TncPoll poll = poll_tnc_connector(connector, TncEndpoint{}, 40);
    EXPECT_EQ(poll.kind, TncPollKind::Failed);
    EXPECT_EQ(poll.error, "Resource temporarily unavailable");
    EXPECT_EQ(connector.next_attempt_ms, 1040u);
    EXPECT_FALSE(connector.result.has_value());
}

TEST(TncConnector, InvalidBleProfileIsRefusedBeforeTheBridge) {
    // The endpoint is opened directly, without a connector, and "gatt:zz" must be turned down as
    // invalid input.
    auto refused = tnc_open_endpoint(TncEndpoint{TncTransportKind::Ble, "gatt:zz", 9600}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().text, "invalid input parameter");
}

TEST(TncRead, FramesErrorsAndEndOfStream) {
    auto wire = std::make_shared<FakeWire>();
    TncLink link = fake_link(wire);
    const auto frame = ui_bytes("SP5XYZ", "CQ", "hi");
    auto bytes = kiss_of(frame, 0);
    // In KISS, 0xDB starts an escape and only 0xDC or 0xDD may follow it; 0x42 is neither. The bad
    // frame is put in the same chunk as the good one, so the good one must survive its neighbour.
    const std::vector<std::uint8_t> bad_escape = {0xC0, 0x00, 0x01, 0xDB, 0x42, 0xC0};
    bytes.insert(bytes.end(), bad_escape.begin(), bad_escape.end());
    wire->to_station.push_back(bytes);
    // Sending only queues the frame; the read below writes it out. Port 2 differs from the port 0
    // of the incoming frame, so an echo of the input could not pass for it.
    ASSERT_TRUE(transport_send_frame(link, 2, frame));

    std::vector<KissFrame> frames;
    std::uint64_t invalid = 0;
    ASSERT_TRUE(read_tnc_input(link, frames, invalid));
    // What the decoder makes of the rest of a badly escaped frame is its own
    // business; the bad escape is counted.
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, frame);
    EXPECT_EQ(invalid, 1u);
    EXPECT_EQ(wire->from_station, kiss_of(frame, 2)) << "queued frames are written first";

    wire->closed = true;
    // A closed peer is reported as an error, not as an empty read, so the caller can tell a lost
    // link from a quiet one.
    auto ended = read_tnc_input(link, frames, invalid);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text, "unexpected end of file");
}

TEST(TncRead, ProxyClientKeepsPortZeroFramesOfFifteenBytes) {
    auto wire = std::make_shared<FakeWire>();
    TncLink client = fake_link(wire);
    const std::vector<std::uint8_t> fourteen(14, 0x40), fifteen(15, 0x40);
    // Two 7-byte AX.25 addresses make 14 bytes, and a control byte brings the shortest frame to
    // 15. The first frame is one byte short, the second is long enough but on port 1, and the
    // third passes both tests. The good one comes last to show that rejected frames do not stop
    // the reading.
    std::vector<std::uint8_t> bytes = kiss_of(fourteen, 0);
    for (auto b : kiss_of(fifteen, 1)) bytes.push_back(b);
    for (auto b : kiss_of(fifteen, 0)) bytes.push_back(b);
    wire->to_station.push_back(bytes);
    std::vector<KissFrame> frames;
    ASSERT_TRUE(read_proxy_client(client, frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, fifteen);
    EXPECT_EQ(frames[0].port, 0);
}

}  // namespace
}  // namespace xrn
